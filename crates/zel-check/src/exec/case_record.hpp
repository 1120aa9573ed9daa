// The record of how a case ended, as a case's process sends it to the runner, in both forking
// modes: a process-mode child sends it on its channel, a worker in the marker that ends the
// case's output (worker_stream.hpp). Every number is 8 bytes in host order: both ends are the
// same program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/outcome.hpp"
#include "os/reaping.hpp"

namespace zel_check::detail {

/// Appends the record of how a case ended to `record`: "P" when it succeeded, or 'F' and its
/// failure ('S' and its skip): the line, the column, and the message's and the file's size and
/// bytes, each number 8 bytes in host order.
void append_failure(std::string& record, const std::optional<Failure>& failure);

/// A decoded record: success, or the failure it holds.
struct FailureRecord {
  std::optional<Failure> failure;
};
/// The record in `record`, or nothing when it is cut short or malformed.
[[nodiscard]] std::optional<FailureRecord> decode_failure(std::string_view record);

/// What a worker tells of one case besides its output.
struct CaseRecord {
  std::uint64_t sequence = 0;  ///< the case's number in its worker, from 0
  std::optional<Failure> failure;
  std::chrono::nanoseconds duration{};
  LeftProcesses left_processes;  ///< processes the case left running; the worker ends after it
  std::uint64_t position = 0;    ///< which case it is: its position in the run's selection
  /// The worker found the memory it shares with the runner overwritten by the case (or found a
  /// position there that is no case): nothing it took from there can be trusted, and it ends.
  bool page_overwritten = false;
};

/// Appends a record, its size first, to `bytes`.
void append_record(std::string& bytes, const CaseRecord& record);
/// The one record that `bytes` hold, its size first; none when they hold anything else.
[[nodiscard]] std::optional<CaseRecord> decode_record(std::string_view bytes);

/// The size of each number in a record.
inline constexpr std::size_t NUMBER_BYTES = sizeof(std::uint64_t);
/// Appends `value` as a record's number.
void append_number(std::string& bytes, std::uint64_t value);
/// The number at the start of `bytes`, which hold at least `NUMBER_BYTES`.
[[nodiscard]] std::uint64_t number_at(std::string_view bytes) noexcept;
/// The record in `bytes`, without its size; none when it cannot be read.
[[nodiscard]] std::optional<CaseRecord> decode_record_body(std::string_view bytes);

}  // namespace zel_check::detail
