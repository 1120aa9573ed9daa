// A worker's output, as the runner reads it. A worker's standard output and error go to one
// pipe, which the case and whatever it started write to. After each case the worker writes to
// that pipe a marker: the worker's nonce (random bytes that no case can know) and the case's
// record, which says how it ended, in one write, so that no other writer can split it (a pipe
// keeps writes of up to PIPE_BUF bytes whole). What the pipe carried since the previous marker
// is that case's output, whatever bytes the case wrote, in the order it wrote them. A record too
// large for one such write goes first on the worker's channel, which only the worker writes to,
// and the marker then holds only the case's sequence number; the runner pairs them by it.
//
//   stream.feed_output(child.output());
//   stream.feed_records(child.messages());
//   while (auto report = stream.next()) { ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "exec/case_record.hpp"

namespace zel_check::detail {

/// Bytes that mark the end of a case in a worker's output: random, drawn for each worker.
using Nonce = std::array<char, 16>;
[[nodiscard]] Nonce make_nonce() noexcept;
/// The most bytes a marker takes: what a pipe keeps whole in one write.
inline constexpr std::size_t MARKER_MAX_BYTES = 4096;

/// Makes `bytes` the marker that ends the output of the case `record` tells of: the nonce and the
/// record, its size first. When they do not fit in `MARKER_MAX_BYTES`, returns false and leaves
/// in `bytes` the nonce and the record; the record (`bytes` past the nonce) is to be sent on the
/// channel, and then `bytes` cut to the marker that holds the sequence number alone
/// (`cut_to_sequence_marker`).
[[nodiscard]] bool make_marker(std::string& bytes, const Nonce& nonce, const CaseRecord& record);
/// Cuts a marker that `make_marker` found too large to the nonce and the sequence number.
void cut_to_sequence_marker(std::string& bytes, std::uint64_t sequence);

/// A case the worker finished: its record and what it wrote.
struct WorkerReport {
  CaseRecord record;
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
    std::optional<CaseRecord> record;  ///< the record the marker held; none when malformed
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

}  // namespace zel_check::detail
