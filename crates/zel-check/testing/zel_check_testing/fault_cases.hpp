// Test support: a case table of cases that do to their process what libraries and tests do and
// that a runner must take in its stride (a forked child that exits, `std::cout` out of step with
// C stdio, a child killed and not waited for, non-blocking output, a child that leaves the
// process group, descriptors replaced or closed), and of slow cases that log when they run, to
// count how many run at once. Each row's position is where it is written in the table.
//
//   ZEL_FAULT_LOG=/tmp/log zel_check_fault_fixture --test-threads=2 at_once::
//   zel_check_testing::most_at_once(zel_check_testing::read_case_log("/tmp/log"))  // 2
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check/case.hpp"

namespace zel_check_testing {

/// The fault table, in byte order of its names.
[[nodiscard]] std::span<const zel_check::Case> fault_cases() noexcept;

/// The environment variable naming the file that the table's cases log to: each `at_once::` case
/// its start and end, `fault::child_escapes_at_once` the process id of its child. Unset, nothing
/// is logged.
inline constexpr const char* CASE_LOG_VARIABLE = "ZEL_FAULT_LOG";

/// What `fault::unsynced_cout_then_fails` writes through `std::cout` after
/// `std::ios::sync_with_stdio(false)`, with no flush.
inline constexpr std::string_view UNSYNCED_LINE =
    "written through std::cout out of step with C stdio\n";
/// What `fault::written_cout_then_fails`, run after it, writes through `std::cout` and flushes.
inline constexpr std::string_view FLUSHED_LINE = "written through std::cout and flushed\n";

/// One line of the case log.
struct CaseLogEntry {
  enum class Kind : std::uint8_t {
    Start,  ///< a case started, in process `pid`
    End,    ///< a case ended (a case that crashes logs it just before)
    Child,  ///< a case forked the process `pid`
  };
  Kind kind = Kind::Start;
  pid_t pid = 0;
  std::int64_t nanoseconds = 0;  ///< when, on CLOCK_MONOTONIC
};

/// The entries of the case log at `path`, in the order they were written; none when there is no
/// such file. Throws std::runtime_error on a line that is not an entry.
[[nodiscard]] std::vector<CaseLogEntry> read_case_log(const std::string& path);

/// The most cases that ran at once by the log's starts and ends. A start and an end at the same
/// instant count as the end first: the case that ended made room for the one that started.
[[nodiscard]] std::size_t most_at_once(std::span<const CaseLogEntry> log);

}  // namespace zel_check_testing
