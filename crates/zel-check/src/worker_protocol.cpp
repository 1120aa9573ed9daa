#include "worker_protocol.hpp"

#include <pthread.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zel_check::detail {
namespace {

constexpr std::size_t NUMBER_BYTES = sizeof(std::uint64_t);
constexpr std::uint8_t NOT_STARTED_FLAG = 1;

void append_number(std::string& record, std::uint64_t value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::uint64_t number_at(std::string_view bytes) noexcept {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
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
    return bytes ? std::optional(number_at(*bytes)) : std::nullopt;
  }
  std::optional<std::string_view> text() noexcept {
    const auto size = number();
    return size ? take(*size) : std::nullopt;
  }
  [[nodiscard]] std::string_view rest() const noexcept { return rest_; }

 private:
  std::string_view rest_;
};

// The record in `bytes` (without its size), or none when it cannot be read.
std::optional<WorkerRecord> decode_worker_record(std::string_view bytes) {
  RecordReader reader(bytes);
  const auto sequence = reader.number();
  const auto flags = reader.take(1);
  const auto duration = reader.number();
  const auto in_group = reader.number();
  const auto escaped = reader.number();
  auto failure = decode_failure(reader.rest());
  if (!sequence || !flags || !duration || !in_group || !escaped || !failure) {
    return std::nullopt;
  }
  return WorkerRecord{*sequence, std::move(failure->failure),
                      std::chrono::nanoseconds(static_cast<std::int64_t>(*duration)),
                      LeftChildren{*in_group, *escaped},
                      (static_cast<std::uint8_t>(flags->front()) & NOT_STARTED_FLAG) != 0};
}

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

void append_worker_record(std::string& bytes, const WorkerRecord& record) {
  const std::size_t size_at = bytes.size();
  append_number(bytes, 0);
  append_number(bytes, record.sequence);
  bytes += static_cast<char>(record.not_started ? NOT_STARTED_FLAG : 0);
  append_number(bytes, static_cast<std::uint64_t>(record.duration.count()));
  append_number(bytes, record.left.in_group);
  append_number(bytes, record.left.escaped);
  append_failure(bytes, record.failure);
  const std::uint64_t size = bytes.size() - size_at - NUMBER_BYTES;
  std::memcpy(bytes.data() + size_at, &size, sizeof size);
}

std::optional<WorkerRecord> decode_record(std::string_view bytes) {
  if (bytes.size() < NUMBER_BYTES || bytes.size() - NUMBER_BYTES != number_at(bytes)) {
    return std::nullopt;
  }
  return decode_worker_record(bytes.substr(NUMBER_BYTES));
}

Marker make_marker(const Nonce& nonce, std::uint64_t sequence) noexcept {
  Marker marker{};
  std::memcpy(marker.data(), nonce.data(), nonce.size());
  std::memcpy(marker.data() + nonce.size(), &sequence, sizeof sequence);
  return marker;
}

void WorkerStream::feed_output(std::string_view bytes) {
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
    if (marker_missing_ > 0) {
      const std::size_t taken = std::min(marker_missing_, rest.size());
      marker_.append(rest.substr(0, taken));
      rest.remove_prefix(taken);
      marker_missing_ -= taken;
      if (marker_missing_ == 0) {
        outputs_.push_back(
            {number_at(marker_), std::exchange(output_, {}), std::exchange(cut_, false)});
        marker_.clear();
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
    marker_missing_ = NUMBER_BYTES;
  }
}

void WorkerStream::feed_records(std::string_view bytes) {
  records_.append(bytes);
  std::string_view rest = records_;
  while (rest.size() >= NUMBER_BYTES && rest.size() - NUMBER_BYTES >= number_at(rest)) {
    const auto size = static_cast<std::size_t>(number_at(rest));
    WorkerReport report;
    if (auto record = decode_worker_record(rest.substr(NUMBER_BYTES, size))) {
      report.record = std::move(*record);
    } else {
      report.malformed = true;
    }
    records_ready_.push_back(std::move(report));
    rest.remove_prefix(NUMBER_BYTES + size);
  }
  records_.erase(0, records_.size() - rest.size());
}

std::optional<WorkerReport> WorkerStream::next() {
  if (records_ready_.empty()) {
    return std::nullopt;
  }
  WorkerReport& front = records_ready_.front();
  if (!front.malformed && front.record.not_started) {
    WorkerReport report = std::move(front);
    records_ready_.pop_front();
    return report;
  }
  if (outputs_.empty()) {
    return std::nullopt;
  }
  WorkerReport report = std::move(front);
  records_ready_.pop_front();
  CaseOutput& output = outputs_.front();
  // A marker another case wrote, or a record out of turn: the stream cannot be trusted.
  report.malformed = report.malformed || report.record.sequence != output.sequence;
  report.output = std::move(output.output);
  report.output_cut = output.cut;
  outputs_.pop_front();
  return report;
}

bool WorkerStream::record_lost() const noexcept {
  return !outputs_.empty() && records_ready_.empty() && records_.empty();
}

WorkerReport WorkerStream::take_lost() {
  WorkerReport report;
  report.malformed = true;
  if (!outputs_.empty()) {
    report.output = std::move(outputs_.front().output);
    report.output_cut = outputs_.front().cut;
    outputs_.pop_front();
  }
  return report;
}

void WorkerStream::keep(std::string_view output) {
  const std::size_t kept = std::min(output.size(), limit_ - std::min(limit_, output_.size()));
  output_.append(output.substr(0, kept));
  cut_ = cut_ || kept < output.size();
}

WorkerReport WorkerStream::take_unfinished() {
  keep(held_);  // held back in case they began a marker, they were the case's after all
  WorkerReport report;
  report.output = std::exchange(output_, {});
  report.output_cut = std::exchange(cut_, false);
  held_.clear();
  marker_.clear();
  marker_missing_ = 0;
  return report;
}

// ---- The worker's side ----

SharedFlag::SharedFlag() noexcept
    : page_(::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
  if (page_ != MAP_FAILED) {
    flag_ = new (page_) std::atomic<bool>(false);
  }
}

SharedFlag::~SharedFlag() {
  if (page_ != MAP_FAILED) {
    ::munmap(page_, sizeof(std::atomic<bool>));
  }
}

void SharedFlag::raise() noexcept {
  if (flag_ != nullptr) {
    flag_->store(true, std::memory_order_relaxed);
  }
}

bool SharedFlag::raised() const noexcept {
  return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
}

namespace {

// Reads a worker's commands, many at a time.
class CommandReader {
 public:
  explicit CommandReader(int fd) noexcept : fd_(fd) {}

  // The next command; `STOP` also when the runner is gone.
  Command next() noexcept {
    while (size_ - begin_ < sizeof(Command)) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, size_ - begin_);
      size_ -= begin_;
      begin_ = 0;
      const ssize_t count = ::read(fd_, bytes_.data() + size_, bytes_.size() - size_);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return STOP;
      }
      size_ += static_cast<std::size_t>(count);
    }
    Command command = 0;
    std::memcpy(&command, bytes_.data() + begin_, sizeof command);
    begin_ += sizeof command;
    return command;
  }

 private:
  int fd_;
  std::array<char, 4096> bytes_{};
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// Set in a process that a case in a worker forked.
bool forked_by_case = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Sends `record` on the channel; ends the worker when that is not possible.
void send_record(const ChildChannel& channel, std::string& bytes, const WorkerRecord& record) {
  try {
    bytes.clear();
    append_worker_record(bytes, record);
  } catch (...) {
    ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
  }
  channel.send(bytes);
  // What the case could read of it afterwards tells nothing of the next case's.
  ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept {
  const auto& setup = *static_cast<const WorkerSetup*>(context);
  const int markers = kept[1];
  // Processes that a case leaves behind become the worker's children, so that it sees them.
  become_subreaper();
  // A process that a case forks and that returns from the case function must not go on as the
  // worker; a fork marks its child, which costs nothing per case, where asking for the process id
  // would cost a system call.
  ::pthread_atfork(nullptr, nullptr, [] { forked_by_case = true; });
  CommandReader commands(kept[0]);
  std::string bytes;
  std::uint64_t sequence = 0;
  for (Command position = commands.next(); position < setup.cases.size();
       position = commands.next(), ++sequence) {
    if (setup.stop->raised()) {
      send_record(channel, bytes, {sequence, std::nullopt, {}, {}, true});
      ::_exit(EXIT_SUCCESS);
    }
    const Case& row = *setup.cases[position];
    const auto started = std::chrono::steady_clock::now();
    std::optional<Failure> failure = run_function(row);
    if (forked_by_case) {
      ::_exit(EXIT_SUCCESS);
    }
    const auto duration = std::chrono::steady_clock::now() - started;
    if (::__fpending(stdout) != 0) {
      std::fflush(stdout);
    }
    const LeftChildren left = left_children();
    // Under --fail-fast the worker whose case failed tells the others at once, so that none
    // starts a case after it; the runner would learn of it only later.
    try {
      if (setup.options->fail_fast && stops_run(*setup.options, judge(row, failure))) {
        setup.stop->raise();
      }
    } catch (...) {
      ::_exit(EXIT_FAILURE);
    }
    send_record(channel, bytes, {sequence, std::move(failure), duration, left, false});
    Marker marker = make_marker(setup.nonce, sequence);
    const bool marked = write_all(markers, {marker.data(), marker.size()});
    ::explicit_bzero(marker.data(), marker.size());
    if (!marked) {
      ::_exit(CHANNEL_LOST_STATUS);
    }
    if (left.in_group + left.escaped != 0) {
      ::_exit(EXIT_SUCCESS);
    }
  }
}

}  // namespace zel_check::detail
