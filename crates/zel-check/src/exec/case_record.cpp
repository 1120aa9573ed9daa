/*
 * Encodes and decodes the record of how a case ended: 8-byte host-order numbers, then a kind byte
 * and, for a failure or skip, line, column and size-prefixed message and file. `append_record`
 * writes a zero size first and patches it once the body is known. `decode_record` accepts the
 * bytes only when that size matches what follows exactly. A local reader walks the bytes front to
 * back and yields nothing rather than reading past the end, so short input fails to decode.
 */
#include "exec/case_record.hpp"

#include <cstring>

namespace zel_check::detail {
namespace {

// Reads what a record holds, front to back; every read is empty once one ran out of bytes.
class RecordReader {
 public:
  explicit RecordReader(std::string_view record) noexcept : rest_(record) {}

  std::optional<std::string_view> take(std::size_t size) noexcept {
    // A failed read consumes nothing; the rest stays as it was.
    if (rest_.size() < size) {
      return std::nullopt;
    }
    const std::string_view part = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return part;
  }
  std::optional<std::uint64_t> number() noexcept {
    const auto bytes = take(NUMBER_BYTES);
    return bytes ? std::optional(number_at(*bytes)) : std::nullopt;
  }
  std::optional<std::string_view> text() noexcept {
    const auto size = number();
    // A size larger than what remains yields nothing: a size of 1000 with 10 bytes left fails.
    return size ? take(*size) : std::nullopt;
  }
  [[nodiscard]] std::string_view rest() const noexcept { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace

void append_number(std::string& bytes, std::uint64_t value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::uint64_t number_at(std::string_view bytes) noexcept {
  std::uint64_t value = 0;
  // `memcpy` reads from any alignment; the caller guarantees at least `NUMBER_BYTES` bytes.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::optional<CaseRecord> decode_record_body(std::string_view bytes) {
  RecordReader reader(bytes);
  const auto sequence = reader.number();
  const auto duration = reader.number();
  const auto in_group = reader.number();
  const auto escaped = reader.number();
  const auto position = reader.number();
  const auto overwritten = reader.number();
  // The failure part is decoded from everything left, and `decode_failure` rejects trailing bytes,
  // so the body must end exactly there.
  auto failure = decode_failure(reader.rest());
  if (!sequence || !duration || !in_group || !escaped || !position || !overwritten || !failure ||
      *overwritten > 1) {
    return std::nullopt;
  }
  return CaseRecord{*sequence,
                    std::move(failure->failure),
                    std::chrono::nanoseconds(static_cast<std::int64_t>(*duration)),
                    LeftProcesses{*in_group, *escaped},
                    *position,
                    *overwritten == 1};
}

void append_failure(std::string& record, const std::optional<Failure>& failure) {
  if (!failure) {
    record += 'P';
    return;
  }
  record += failure->skipped ? 'S' : 'F';
  append_number(record, failure->position.line);
  append_number(record, failure->position.column);
  append_number(record, failure->message.size());
  record += failure->message;
  append_number(record, failure->position.file.size());
  record += failure->position.file;
}

std::optional<FailureRecord> decode_failure(std::string_view record) {
  RecordReader reader(record);
  const auto kind = reader.take(1);
  // "P" followed by any bytes is not a success; it then fails the 'F'/'S' check below.
  if (kind == "P" && reader.rest().empty()) {
    return FailureRecord{};
  }
  if (kind != "F" && kind != "S") {
    return std::nullopt;
  }
  const auto line = reader.number();
  const auto column = reader.number();
  const auto message = reader.text();
  const auto file = reader.text();
  if (!line || !column || !message || !file || !reader.rest().empty()) {
    return std::nullopt;
  }
  return FailureRecord{
      Failure{std::string(*message), {std::string(*file), *line, *column}, kind == "S"}};
}

void append_record(std::string& bytes, const CaseRecord& record) {
  const std::size_t size_at = bytes.size();
  // Placeholder for the body's size, patched once the body is written.
  append_number(bytes, 0);
  append_number(bytes, record.sequence);
  append_number(bytes, static_cast<std::uint64_t>(record.duration.count()));
  append_number(bytes, record.left_processes.in_group);
  append_number(bytes, record.left_processes.escaped);
  append_number(bytes, record.position);
  append_number(bytes, record.page_overwritten ? 1 : 0);
  append_failure(bytes, record.failure);
  // The size excludes its own 8 bytes: a passing record has 6 numbers plus 'P', 49 bytes, so 49 is
  // stored.
  const std::uint64_t size = bytes.size() - size_at - NUMBER_BYTES;
  std::memcpy(bytes.data() + size_at, &size, sizeof size);
}

std::optional<CaseRecord> decode_record(std::string_view bytes) {
  // Requiring an exact match rejects a cut record as well as bytes that hold more than one.
  if (bytes.size() < NUMBER_BYTES || bytes.size() - NUMBER_BYTES != number_at(bytes)) {
    return std::nullopt;
  }
  return decode_record_body(bytes.substr(NUMBER_BYTES));
}

}  // namespace zel_check::detail
