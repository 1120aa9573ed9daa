#include "worker_protocol.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zel_check::detail {
namespace {

constexpr std::size_t NUMBER_BYTES = sizeof(std::uint64_t);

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
  const auto duration = reader.number();
  const auto in_group = reader.number();
  const auto escaped = reader.number();
  auto failure = decode_failure(reader.rest());
  if (!sequence || !duration || !in_group || !escaped || !failure) {
    return std::nullopt;
  }
  return WorkerRecord{*sequence, std::move(failure->failure),
                      std::chrono::nanoseconds(static_cast<std::int64_t>(*duration)),
                      LeftChildren{*in_group, *escaped}};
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

bool make_marker(std::string& bytes, const Nonce& nonce, const WorkerRecord& record) {
  bytes.assign(nonce.data(), nonce.size());
  append_worker_record(bytes, record);
  return bytes.size() <= MARKER_MAX_BYTES;
}

void cut_to_sequence_marker(std::string& bytes, std::uint64_t sequence) {
  bytes.resize(sizeof(Nonce));
  append_number(bytes, NUMBER_BYTES);
  append_number(bytes, sequence);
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
    if (in_marker_) {
      // The record's size first, then as many bytes; a size no marker can have ends the marker
      // at once, as a record that cannot be read.
      std::size_t missing = NUMBER_BYTES - std::min(NUMBER_BYTES, marker_.size());
      if (missing == 0) {
        const std::uint64_t size = number_at(marker_);
        missing = size <= MARKER_MAX_BYTES ? NUMBER_BYTES + size - marker_.size() : 0;
      }
      const std::size_t taken = std::min(missing, rest.size());
      marker_.append(rest.substr(0, taken));
      rest.remove_prefix(taken);
      if (marker_.size() >= NUMBER_BYTES && (number_at(marker_) > MARKER_MAX_BYTES ||
                                             marker_.size() == NUMBER_BYTES + number_at(marker_))) {
        end_case(marker_);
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
    in_marker_ = true;
    marker_.clear();
  }
}

void WorkerStream::end_case(std::string_view marker_record) {
  CaseOutput ended{std::exchange(output_, {}), std::exchange(cut_, false), false, 0, std::nullopt};
  if (marker_record.size() == 2 * NUMBER_BYTES) {
    ended.on_channel = true;
    ended.sequence = number_at(marker_record.substr(NUMBER_BYTES));
  } else {
    ended.record = decode_record(marker_record);
  }
  outputs_.push_back(std::move(ended));
  in_marker_ = false;
  marker_.clear();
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
  if (outputs_.empty()) {
    return std::nullopt;
  }
  CaseOutput& output = outputs_.front();
  WorkerReport report;
  if (output.on_channel) {
    if (records_ready_.empty()) {
      return std::nullopt;
    }
    report = std::move(records_ready_.front());
    records_ready_.pop_front();
    report.malformed = report.malformed || report.record.sequence != output.sequence;
  } else if (output.record) {
    report.record = std::move(*output.record);
  } else {
    report.malformed = true;
  }
  // A marker another case wrote, or a record out of turn: the stream cannot be trusted.
  report.malformed = report.malformed || report.record.sequence != next_sequence_;
  report.output = std::move(output.output);
  report.output_cut = output.cut;
  outputs_.pop_front();
  ++next_sequence_;
  return report;
}

bool WorkerStream::record_lost() const noexcept {
  return !outputs_.empty() && outputs_.front().on_channel && records_ready_.empty() &&
         records_.empty();
}

WorkerReport WorkerStream::take_lost() {
  WorkerReport report;
  report.malformed = true;
  if (!outputs_.empty()) {
    report.output = std::move(outputs_.front().output);
    report.output_cut = outputs_.front().cut;
    outputs_.pop_front();
    ++next_sequence_;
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
  in_marker_ = false;
  return report;
}

// ---- The cases of a worker ----

bool CaseQueue::append(std::span<const std::uint64_t> positions) noexcept {
  std::uint64_t word = word_.load(std::memory_order_relaxed);
  for (;;) {
    // Only the runner moves the tail, so the slots past it are its own to write; the ring's
    // half that is never queued keeps them clear of the slot the worker is reading.
    const std::uint64_t end = tail(word);
    const std::size_t room =
        MAX_QUEUED - std::min<std::size_t>(MAX_QUEUED, distance(head(word), end));
    const std::size_t count = std::min(room, positions.size());
    for (std::size_t i = 0; i < count; ++i) {
      ring_[(end + i) % CAPACITY] = positions[i];
    }
    if (word_.compare_exchange_weak(word, make_word(head(word), end + count),
                                    std::memory_order_release, std::memory_order_relaxed)) {
      return (word & ASLEEP) != 0;
    }
  }
}

std::size_t CaseQueue::take_back(std::size_t count) noexcept {
  std::uint64_t word = word_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t taken = std::min<std::size_t>(count, distance(head(word), tail(word)));
    if (taken == 0 || word_.compare_exchange_weak(
                          word, make_word(head(word), tail(word) - taken) | (word & ASLEEP),
                          std::memory_order_relaxed, std::memory_order_relaxed)) {
      return taken;
    }
  }
}

std::uint32_t CaseQueue::taken() const noexcept {
  return static_cast<std::uint32_t>(head(word_.load(std::memory_order_acquire)));
}

std::optional<std::uint64_t> CaseQueue::take() noexcept {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  while (head(word) != tail(word)) {
    if (word_.compare_exchange_weak(word, make_word(head(word) + 1, tail(word)),
                                    std::memory_order_acquire, std::memory_order_acquire)) {
      // The slot is the worker's now: the runner writes only past the tail, and queues no more
      // than half the ring.
      return ring_[head(word) % CAPACITY];
    }
  }
  return std::nullopt;
}

bool CaseQueue::sleep_if_empty() noexcept {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  while (head(word) == tail(word)) {
    if (word_.compare_exchange_weak(word, word | ASLEEP, std::memory_order_acquire,
                                    std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "processes share the queue's word: it must not need a lock");

// The page: the stop flag, then the queues.
constexpr std::size_t QUEUES_OFFSET = 64;
static_assert(sizeof(std::atomic<bool>) <= QUEUES_OFFSET &&
              QUEUES_OFFSET % alignof(CaseQueue) == 0);

SharedPage::SharedPage(std::size_t slots) noexcept
    : bytes_(QUEUES_OFFSET + (slots * sizeof(CaseQueue))) {
  void* const page =
      ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    return;
  }
  auto* const bytes = static_cast<std::byte*>(page);
  stop_ = std::construct_at(reinterpret_cast<std::atomic<bool>*>(bytes), false);
  queues_ = reinterpret_cast<CaseQueue*>(bytes + QUEUES_OFFSET);
  std::uninitialized_default_construct_n(queues_, slots);
}

SharedPage::~SharedPage() {
  if (stop_ != nullptr) {
    ::munmap(stop_, bytes_);
  }
}

void SharedPage::stop() noexcept {
  if (stop_ != nullptr) {
    stop_->store(true, std::memory_order_relaxed);
  }
}

bool SharedPage::stopped() const noexcept {
  return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
}

CaseQueue& SharedPage::queue(std::size_t slot) const noexcept {
  return queues_[slot];  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
}

// ---- The worker's side ----

namespace {

// Set in a process that a case in a worker forked.
bool forked_by_case = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Sleeps until the runner queues cases; false when the runner is gone or closed the socket.
bool await_cases(int commands) noexcept {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::read(commands, &byte, 1);
    if (count == 1) {
      return true;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    return false;
  }
}

}  // namespace

void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept {
  const auto& setup = *static_cast<const WorkerSetup*>(context);
  const int commands = kept[0];
  const int markers = kept[1];
  // Processes that a case leaves behind become the worker's children, so that it sees them.
  become_subreaper();
  // A process that a case forks and that returns from the case function must not go on as the
  // worker; a fork marks its child, which costs nothing per case, where asking for the process id
  // would cost a system call.
  ::pthread_atfork(nullptr, nullptr, [] { forked_by_case = true; });
  // The files of the worker's own descriptors, to tell when a case closed or replaced one.
  const std::array own{file_identity(channel.fd()), file_identity(commands),
                       file_identity(markers)};
  const auto descriptors_intact = [&] {
    return own ==
           std::array{file_identity(channel.fd()), file_identity(commands), file_identity(markers)};
  };
  CaseQueue& queue = setup.page->queue(setup.slot);
  std::string bytes;
  for (std::uint64_t sequence = 0;;) {
    // Once the run stops, the runner takes back what is queued; this worker is done.
    if (setup.page->stopped()) {
      ::_exit(EXIT_SUCCESS);
    }
    const std::optional<std::uint64_t> position = queue.take();
    if (!position) {
      // Nothing to do: the one moment to look at the worker's descriptors at no cost to a case.
      // A marker written where the runner cannot read it would leave a case unreported.
      if (!descriptors_intact()) {
        ::_exit(CHANNEL_LOST_STATUS);
      }
      if (queue.sleep_if_empty() && !await_cases(commands)) {
        ::_exit(EXIT_SUCCESS);
      }
      continue;
    }
    if (*position >= setup.cases.size()) {
      ::_exit(EXIT_FAILURE);  // the shared page was overwritten: nothing here can be trusted
    }
    const Case& row = *setup.cases[*position];
    const auto started = std::chrono::steady_clock::now();
    std::optional<Failure> failure = run_function(row);
    if (forked_by_case) {
      ::_exit(EXIT_SUCCESS);
    }
    const auto duration = std::chrono::steady_clock::now() - started;
    flush_standard_streams();
    const LeftChildren left = left_children();
    try {
      // Under --fail-fast the worker whose case failed tells the others at once, so that none
      // starts a case after it; the runner would learn of it only later.
      if (setup.options->fail_fast && stops_run(*setup.options, judge(row, failure))) {
        setup.page->stop();
      }
      const WorkerRecord record{sequence, std::move(failure), duration, left};
      if (!make_marker(bytes, setup.nonce, record)) {
        channel.send(std::string_view(bytes).substr(sizeof(Nonce)));
        cut_to_sequence_marker(bytes, sequence);
      }
    } catch (...) {
      ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
    }
    const bool marked = write_all(markers, bytes);
    // What the case could read of it afterwards tells nothing of the next case's.
    ::explicit_bzero(bytes.data(), bytes.size());
    if (!marked) {
      ::_exit(CHANNEL_LOST_STATUS);
    }
    ++sequence;
    if (left.in_group + left.escaped != 0) {
      ::_exit(EXIT_SUCCESS);
    }
  }
}

}  // namespace zel_check::detail
