// The worker protocol, both sides: how the runner hands a worker process its cases, what the
// worker runs, and how it tells the runner where each case's output ends and how the case ended.
//
// The runner queues each worker's cases in a page they share (`CaseQueue`): the worker takes
// them from its head, the runner adds them at its tail and can take back those not started.
// A worker's standard output and error go to one pipe, which the case and whatever it started
// write to. After each case the worker writes to that pipe a marker: the worker's nonce (random
// bytes that no case can know) and the case's record, which says how it ended, in one write, so
// that no other writer can split it (a pipe keeps writes of up to PIPE_BUF bytes whole). What the
// pipe carried since the previous marker is that case's output, whatever bytes the case wrote, in
// the order it wrote them. A record too large for one such write goes first on the worker's
// channel, which only the worker writes to, and the marker then holds only the case's sequence
// number; the runner pairs them by it.
//
//   // in the worker (a ChildBody):              // in the runner:
//   run_worker(channel, kept, &setup);           stream.feed_output(child.output());
//                                                stream.feed_records(child.messages());
//                                                while (auto report = stream.next()) { ... }
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outcome.hpp"
#include "supervision.hpp"

namespace zel_check::detail {

/// Appends the record of how a case ended to `record`: "P" when it succeeded, or 'F' and its
/// failure: the line, the column, and the message's and the file's size and bytes, each number 8
/// bytes in host order.
void append_failure(std::string& record, const std::optional<Failure>& failure);

/// A decoded record: success, or the failure it holds.
struct FailureRecord {
  std::optional<Failure> failure;
};
/// The record in `record`, or nothing when it is cut short or malformed.
[[nodiscard]] std::optional<FailureRecord> decode_failure(std::string_view record);

/// Bytes that mark the end of a case in a worker's output: random, drawn for each worker.
using Nonce = std::array<char, 16>;
[[nodiscard]] Nonce make_nonce() noexcept;

/// What a worker tells of one case besides its output.
struct WorkerRecord {
  std::uint64_t sequence = 0;  ///< the case's number in its worker, from 0
  std::optional<Failure> failure;
  std::chrono::nanoseconds duration{};
  LeftChildren left;  ///< processes the case left running; the worker ends after it
};

/// Appends a record, its size first, to `bytes`.
void append_worker_record(std::string& bytes, const WorkerRecord& record);
/// The one record that `bytes` hold, its size first; none when they hold anything else.
[[nodiscard]] std::optional<WorkerRecord> decode_record(std::string_view bytes);

/// The most bytes a marker takes: what a pipe keeps whole in one write.
inline constexpr std::size_t MARKER_MAX_BYTES = 4096;

/// Makes `bytes` the marker that ends the output of the case `record` tells of: the nonce and the
/// record, its size first. When they do not fit in `MARKER_MAX_BYTES`, returns false and leaves
/// in `bytes` the nonce and the record; the record (`bytes` past the nonce) is to be sent on the
/// channel, and then `bytes` cut to the marker that holds the sequence number alone
/// (`cut_to_sequence_marker`).
[[nodiscard]] bool make_marker(std::string& bytes, const Nonce& nonce, const WorkerRecord& record);
/// Cuts a marker that `make_marker` found too large to the nonce and the sequence number.
void cut_to_sequence_marker(std::string& bytes, std::uint64_t sequence);

/// A case the worker finished: its record and what it wrote.
struct WorkerReport {
  WorkerRecord record;
  std::string output;       ///< the first `limit` bytes of what the case wrote
  bool output_cut = false;  ///< it wrote more
  bool malformed = false;   ///< the record could not be read; `record` says nothing
};

/// The runner's side: splits a worker's output stream into the cases it finished and pairs each
/// with its record. Memory stays bounded by the output limit whatever a case writes.
class WorkerStream {
 public:
  WorkerStream(const Nonce& nonce, std::size_t output_limit) noexcept
      : nonce_(nonce), limit_(output_limit) {}

  /// Takes the next bytes of the worker's output.
  void feed_output(std::string_view bytes);
  /// Takes the next bytes of the worker's channel.
  void feed_records(std::string_view bytes);
  /// The next case the worker finished, once the end of its output and its record came.
  [[nodiscard]] std::optional<WorkerReport> next();
  /// Whether a case's output ended with a marker that sends its record on the channel, and the
  /// record is neither here nor on its way: read once the channel was read to its end, this
  /// means the case closed or replaced the channel.
  [[nodiscard]] bool record_lost() const noexcept;
  /// The output of the case whose record was lost (`record_lost`), marked malformed.
  [[nodiscard]] WorkerReport take_lost();
  /// What the case now running wrote so far, for when its worker ended without its marker: its
  /// output and whether it was cut. Resets the stream.
  [[nodiscard]] WorkerReport take_unfinished();

 private:
  struct CaseOutput {
    std::string output;
    bool cut = false;
    bool on_channel = false;  ///< the record comes on the channel; `sequence` is its number
    std::uint64_t sequence = 0;
    std::optional<WorkerRecord> record;  ///< the record the marker held; none when malformed
  };

  void keep(std::string_view output);
  void end_case(std::string_view marker_record);

  Nonce nonce_;
  std::size_t limit_;
  std::uint64_t next_sequence_ = 0;  ///< the sequence number of the next case to report
  std::string output_;               ///< the running case's output, up to the limit
  bool cut_ = false;
  std::string held_;    ///< the stream's last bytes, while they may start a marker
  std::string joined_;  ///< the held bytes and the next ones, together
  bool in_marker_ = false;
  std::string marker_;                      ///< the marker's record read so far, its size first
  std::deque<CaseOutput> outputs_;          ///< cases whose output ended, waiting to be reported
  std::string records_;                     ///< channel bytes not yet made into records
  std::deque<WorkerReport> records_ready_;  ///< channel records, waiting for their markers
};

// ---- The cases of a worker ----

/// The cases the runner hands one worker, in memory they share: a ring of case positions that
/// the runner fills at its tail and the worker takes from at its head. Each move is one
/// compare-and-swap of one word that holds the head, the tail and whether the worker sleeps, so
/// that the runner can take back the cases the worker has not started without a system call and
/// without racing the worker as it starts one. A worker with nothing queued sleeps on a read of
/// its command socket, and the runner writes a byte there only when it queues cases for a
/// sleeping worker.
class CaseQueue {
 public:
  static constexpr std::size_t CAPACITY = 1024;
  /// The most cases queued at once: half the ring, so that the runner never writes the slot of
  /// a case the worker is taking.
  static constexpr std::size_t MAX_QUEUED = CAPACITY / 2;

  /// Empties it, for a new worker.
  void reset() noexcept { word_.store(0, std::memory_order_relaxed); }

  // The runner's side.

  /// Adds `positions` at the tail; true when the worker sleeps and is to be woken. Those that
  /// would queue more than `MAX_QUEUED` are left out, so that the ring stays whole: the
  /// dispatcher never holds more than that many cases on a slot, running one included.
  [[nodiscard]] bool append(std::span<const std::uint64_t> positions) noexcept;
  /// Takes back up to `count` of the cases not started, the last first; how many it took.
  [[nodiscard]] std::size_t take_back(std::size_t count) noexcept;
  /// How many cases the worker has taken since `reset`, modulo 2^31.
  [[nodiscard]] std::uint32_t taken() const noexcept;

  // The worker's side.

  /// The next case's position, which counts as taken from now; none when nothing is queued.
  [[nodiscard]] std::optional<std::uint64_t> take() noexcept;
  /// When nothing is queued, marks the worker asleep and returns true: it is to wait for a
  /// wake-up. False when cases came meanwhile.
  [[nodiscard]] bool sleep_if_empty() noexcept;

  /// The distance from `from` to `to` on the queue's counters, which wrap at 2^31.
  [[nodiscard]] static constexpr std::uint32_t distance(std::uint64_t from, std::uint64_t to) {
    return static_cast<std::uint32_t>((to - from) & COUNTER_MASK);
  }

 private:
  static constexpr std::uint64_t COUNTER_MASK = (std::uint64_t{1} << 31U) - 1;
  static constexpr unsigned TAIL_SHIFT = 32;
  static constexpr std::uint64_t ASLEEP = std::uint64_t{1} << 63U;

  static std::uint64_t head(std::uint64_t word) noexcept { return word & COUNTER_MASK; }
  static std::uint64_t tail(std::uint64_t word) noexcept {
    return (word >> TAIL_SHIFT) & COUNTER_MASK;
  }
  static std::uint64_t make_word(std::uint64_t head, std::uint64_t tail) noexcept {
    return (head & COUNTER_MASK) | ((tail & COUNTER_MASK) << TAIL_SHIFT);
  }

  std::atomic<std::uint64_t> word_{0};
  std::array<std::uint64_t, CAPACITY> ring_{};
};

/// A page the runner shares with the workers it forks: the flag that stops them all, and one
/// case queue for each worker slot.
class SharedPage {
 public:
  explicit SharedPage(std::size_t slots) noexcept;
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  ~SharedPage();

  /// Whether the memory could be shared; without it no worker can run.
  [[nodiscard]] bool shared() const noexcept { return stop_ != nullptr; }

  /// From now on no worker starts a case.
  void stop() noexcept;
  [[nodiscard]] bool stopped() const noexcept;
  [[nodiscard]] CaseQueue& queue(std::size_t slot) const noexcept;

 private:
  std::size_t bytes_ = 0;
  std::atomic<bool>* stop_ = nullptr;  ///< the page's start
  CaseQueue* queues_ = nullptr;
};

// ---- The worker's side ----

/// What a worker is started with.
struct WorkerSetup {
  std::span<const Case* const> cases;  ///< the run's selection, which the queue's entries index
  const Options* options = nullptr;
  SharedPage* page = nullptr;
  std::size_t slot = 0;  ///< its queue in `page`
  Nonce nonce{};
};

/// The body of a worker process (`context` is its `WorkerSetup`): runs the cases queued for it
/// until the run stops it or the runner is gone, writing each one's marker on its output
/// (`kept[1]`) and sleeping on its command socket (`kept[0]`) while nothing is queued. It ends
/// after a case that left processes running, so that they are stopped and said to be that case's,
/// and, before it sleeps, when a case closed or replaced one of its descriptors.
void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept;

}  // namespace zel_check::detail
