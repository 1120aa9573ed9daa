// The worker protocol, both sides: what the runner sends a worker process, what the worker runs,
// and how it tells the runner where each case's output ends and how the case ended.
//
// A worker's standard output and error go to one pipe, which the case and whatever it started
// write to. After each case the worker writes to that pipe a marker: the worker's nonce (random
// bytes that no case can know) and the case's sequence number, 24 bytes, one write, so that no
// other writer can split it (a pipe keeps writes of up to PIPE_BUF bytes whole). What the pipe
// carried since the previous marker is that case's output, whatever bytes the case wrote, in the
// order it wrote them. The record of how the case ended, of any size, goes before the marker on
// the worker's channel, which only the worker writes to; the runner pairs markers and records by
// their sequence numbers.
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
  LeftChildren left;         ///< processes the case left running; the worker ends after it
  bool not_started = false;  ///< the run stopped before the case started; the worker ends
};

/// Appends a record, its size first, to `bytes`.
void append_worker_record(std::string& bytes, const WorkerRecord& record);
/// The one record that `bytes` hold, its size first; none when they hold anything else.
[[nodiscard]] std::optional<WorkerRecord> decode_record(std::string_view bytes);

/// The marker that ends the output of the case `sequence`.
using Marker = std::array<char, sizeof(Nonce) + sizeof(std::uint64_t)>;
[[nodiscard]] Marker make_marker(const Nonce& nonce, std::uint64_t sequence) noexcept;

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
  /// The next case the worker finished, once both the end of its output and its record came; a
  /// record of a case not started comes alone.
  [[nodiscard]] std::optional<WorkerReport> next();
  /// Whether a case's output ended and its record is neither here nor on its way: read once the
  /// channel was read to its end, this means the case closed or replaced the channel.
  [[nodiscard]] bool record_lost() const noexcept;
  /// The output of the case whose record was lost (`record_lost`), marked malformed.
  [[nodiscard]] WorkerReport take_lost();
  /// What the case now running wrote so far, for when its worker ended without its marker: its
  /// output and whether it was cut. Resets the stream.
  [[nodiscard]] WorkerReport take_unfinished();

 private:
  struct CaseOutput {
    std::uint64_t sequence = 0;
    std::string output;
    bool cut = false;
  };

  void keep(std::string_view output);

  Nonce nonce_;
  std::size_t limit_;
  std::string output_;  ///< the running case's output, up to the limit
  bool cut_ = false;
  std::string held_;                ///< the stream's last bytes, while they may start a marker
  std::string joined_;              ///< the held bytes and the next ones, together
  std::size_t marker_missing_ = 0;  ///< bytes of a marker's sequence number still to come
  std::string marker_;              ///< the sequence number read so far
  std::deque<CaseOutput> outputs_;  ///< cases whose output ended, waiting for their records
  std::string records_;             ///< channel bytes not yet made into records
  std::deque<WorkerReport> records_ready_;  ///< records, waiting for the end of their output
};

// ---- The worker's side ----

/// A command to a worker: the position of a case in the run's selection, or `STOP`.
using Command = std::uint64_t;
inline constexpr Command STOP = UINT64_MAX;

/// A flag that the runner raises and its workers see: a page shared with the processes it forks.
class SharedFlag {
 public:
  SharedFlag() noexcept;
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  ~SharedFlag();

  /// Raises it; when no page could be shared, nobody sees it.
  void raise() noexcept;
  [[nodiscard]] bool raised() const noexcept;

 private:
  void* page_;
  std::atomic<bool>* flag_ = nullptr;
};

/// What a worker is started with.
struct WorkerSetup {
  std::span<const Case* const> cases;  ///< the run's selection, which commands index
  const Options* options = nullptr;
  SharedFlag* stop = nullptr;  ///< raised when no case is to start any more
  Nonce nonce{};
};

/// The body of a worker process (`context` is its `WorkerSetup`): runs the cases it is sent (on the
/// command socket, `kept[0]`) until it is told to stop, sending each one's record on `channel` and
/// its marker on its output (`kept[1]`). It ends after a case that left processes running, so that
/// they are stopped and said to be that case's.
void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept;

}  // namespace zel_check::detail
