#include "worker_protocol.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zel_check::detail {
namespace {

constexpr std::size_t NUMBER_BYTES = sizeof(std::uint64_t);
constexpr std::uint8_t LEFT_PROCESSES_FLAG = 1;
constexpr std::uint8_t NOT_STARTED_FLAG = 2;

void append_number(std::string& record, std::uint64_t value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads what a record holds, front to back; every read is empty once one ran out of bytes.
class RecordReader {
 public:
  explicit RecordReader(std::string_view record) noexcept : rest_(record) {}

  std::optional<std::string_view> take(std::size_t size) noexcept {
    if (rest_.size() < size) {
      return std::nullopt;
    }
    const std::string_view part = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return part;
  }
  std::optional<std::uint64_t> number() noexcept {
    const auto bytes = take(NUMBER_BYTES);
    if (!bytes) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  }
  std::optional<std::string_view> text() noexcept {
    const auto size = number();
    return size ? take(*size) : std::nullopt;
  }
  [[nodiscard]] std::string_view rest() const noexcept { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace

void append_failure(std::string& record, const std::optional<Failure>& failure) {
  if (!failure) {
    record += 'P';
    return;
  }
  record += 'F';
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
  if (kind == "P" && reader.rest().empty()) {
    return FailureRecord{};
  }
  if (kind != "F") {
    return std::nullopt;
  }
  const auto line = reader.number();
  const auto column = reader.number();
  const auto message = reader.text();
  const auto file = reader.text();
  if (!line || !column || !message || !file || !reader.rest().empty()) {
    return std::nullopt;
  }
  return FailureRecord{Failure{std::string(*message), {std::string(*file), *line, *column}}};
}

Nonce make_nonce() noexcept {
  Nonce nonce{};
  if (::getrandom(nonce.data(), nonce.size(), GRND_NONBLOCK) ==
      static_cast<ssize_t>(nonce.size())) {
    return nonce;
  }
  // No entropy yet (early at boot): the time, the process and an address still differ between
  // runs, and no case reads them to forge a marker.
  const std::uint64_t parts[] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&nonce)};
  std::memcpy(nonce.data(), parts, nonce.size());
  return nonce;
}

void append_worker_record(std::string& marker, const Nonce& nonce, const WorkerRecord& record) {
  marker.append(nonce.data(), nonce.size());
  const std::size_t size_at = marker.size();
  append_number(marker, 0);
  marker += static_cast<char>((record.left_processes ? LEFT_PROCESSES_FLAG : 0) |
                              (record.not_started ? NOT_STARTED_FLAG : 0));
  append_number(marker, static_cast<std::uint64_t>(record.duration.count()));
  append_failure(marker, record.failure);
  const std::uint64_t size = marker.size() - size_at - NUMBER_BYTES;
  std::memcpy(marker.data() + size_at, &size, sizeof size);
}

void WorkerStream::feed(std::string_view bytes) {
  const std::string_view nonce(nonce_.data(), nonce_.size());
  // Each byte is looked at once: the bytes held back from the last call join the new ones, and
  // the markers are read in place.
  std::string_view rest = bytes;
  if (!held_.empty()) {
    joined_.assign(held_).append(bytes);
    held_.clear();
    rest = joined_;
  }
  while (!rest.empty()) {
    if (in_record_) {
      const std::size_t taken = std::min(record_missing(), rest.size());
      record_.append(rest.substr(0, taken));
      rest.remove_prefix(taken);
      if (record_missing() == 0) {
        end_case();
      }
      continue;
    }
    const std::size_t marker = rest.find(nonce);
    if (marker == std::string_view::npos) {
      // The last bytes may begin a marker that the next bytes complete.
      const std::size_t settled = rest.size() - std::min(rest.size(), nonce.size() - 1);
      keep(rest.substr(0, settled));
      held_.assign(rest.substr(settled));
      return;
    }
    keep(rest.substr(0, marker));
    rest.remove_prefix(marker + nonce.size());
    in_record_ = true;
  }
}

std::size_t WorkerStream::record_missing() const noexcept {
  if (record_.size() < NUMBER_BYTES) {
    return NUMBER_BYTES - record_.size();
  }
  std::uint64_t size = 0;
  std::memcpy(&size, record_.data(), sizeof size);
  return static_cast<std::size_t>(size) - (record_.size() - NUMBER_BYTES);
}

void WorkerStream::keep(std::string_view output) {
  const std::size_t kept = std::min(output.size(), limit_ - std::min(limit_, output_.size()));
  output_.append(output.substr(0, kept));
  cut_ = cut_ || kept < output.size();
}

void WorkerStream::end_case() {
  WorkerReport report;
  RecordReader reader(std::string_view(record_).substr(NUMBER_BYTES));
  const auto flags = reader.take(1);
  const auto duration = reader.number();
  auto failure = decode_failure(reader.rest());
  if (flags && duration && failure) {
    report.record = {std::move(failure->failure),
                     std::chrono::nanoseconds(static_cast<std::int64_t>(*duration)),
                     (static_cast<std::uint8_t>(flags->front()) & LEFT_PROCESSES_FLAG) != 0,
                     (static_cast<std::uint8_t>(flags->front()) & NOT_STARTED_FLAG) != 0};
  } else {
    report.malformed = true;
  }
  report.output = std::exchange(output_, {});
  report.output_cut = std::exchange(cut_, false);
  record_.clear();
  in_record_ = false;
  reports_.push_back(std::move(report));
}

WorkerReport WorkerStream::take_unfinished() {
  keep(held_);  // held back in case they began a marker, they were the case's after all
  WorkerReport report;
  report.output = std::exchange(output_, {});
  report.output_cut = std::exchange(cut_, false);
  held_.clear();
  record_.clear();
  in_record_ = false;
  return report;
}

}  // namespace zel_check::detail
