// What a case's process tells the runner about how the case ended, and how a worker process that
// runs many cases marks, in its one output stream, where each case's output ends.
//
// A worker's standard output and error go to one pipe, and after each case the worker writes a
// marker there: the run's nonce (random bytes that no case can know), then the record's size and
// the record. What the pipe carried since the previous marker is that case's output, whatever
// bytes the case wrote, in the order it wrote them; no second pipe, whose order against the first
// the runner could not know, is involved.
//
//   std::string marker;
//   append_worker_record(marker, nonce, {failure, duration, left_processes});  // in the worker
//   stream.feed(bytes);                                                          // in the runner
//   for (WorkerReport& report : stream.reports()) { ... }
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner_detail.hpp"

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

/// Bytes that mark the end of a case in a worker's output: random, drawn once per run.
using Nonce = std::array<char, 16>;
[[nodiscard]] Nonce make_nonce() noexcept;

/// What a worker tells of one case besides its output.
struct WorkerRecord {
  std::optional<Failure> failure;
  std::chrono::nanoseconds duration{};
  bool left_processes = false;  ///< the case left processes running; the worker ends after it
  bool not_started = false;     ///< the run stopped before the case started; the worker ends
};

/// Appends the marker that ends a case's output: the nonce, the record's size, the record.
void append_worker_record(std::string& marker, const Nonce& nonce, const WorkerRecord& record);

/// A case the worker finished: its record and what it wrote.
struct WorkerReport {
  WorkerRecord record;
  std::string output;       ///< the first `limit` bytes of what the case wrote
  bool output_cut = false;  ///< it wrote more
  bool malformed = false;   ///< the record could not be read; `record` says nothing
};

/// Splits a worker's output stream into the cases it finished. Memory stays bounded by the
/// output limit whatever a case writes.
class WorkerStream {
 public:
  WorkerStream(const Nonce& nonce, std::size_t output_limit) noexcept
      : nonce_(nonce), limit_(output_limit) {}

  /// Takes the next bytes of the stream.
  void feed(std::string_view bytes);
  /// The cases finished in the bytes fed so far, in order; taking them empties the list.
  [[nodiscard]] std::vector<WorkerReport> take_reports() noexcept {
    return std::exchange(reports_, {});
  }
  /// What the case now running wrote so far, for when its worker ended without its marker: its
  /// output and whether it was cut. Resets the stream.
  [[nodiscard]] WorkerReport take_unfinished();

 private:
  /// How many bytes the record being read still lacks: first of its size, then of itself.
  [[nodiscard]] std::size_t record_missing() const noexcept;
  void keep(std::string_view output);
  void end_case();

  Nonce nonce_;
  std::size_t limit_;
  std::string output_;  ///< the running case's output, up to the limit
  bool cut_ = false;
  std::string held_;    ///< the stream's last bytes, while they may start a marker
  std::string joined_;  ///< the held bytes and the next ones, together
  std::string record_;  ///< the record being read, after a marker's nonce
  bool in_record_ = false;
  std::vector<WorkerReport> reports_;
};

}  // namespace zel_check::detail
