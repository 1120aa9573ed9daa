// The case runner: selects the cases of a table by its command line, runs them and reports.
//
//   int main() {
//     zel_check::run_static(CASES);  // returns only when every selected case passed
//   }
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

#include "zel_check/case.hpp"
#include "zel_debug/api.hpp"

namespace zel_check {

/// Exit statuses of a run.
inline constexpr int EXIT_PASSED = 0;       ///< every selected case passed
inline constexpr int EXIT_CASE_FAILED = 1;  ///< at least one case failed
/// The command line was not understood, an environment variable of the runner's has a bad
/// value, a case name stands twice in the table, the JUnit report or the shard status file could
/// not be written, or no case's process could be started.
inline constexpr int EXIT_USAGE = 2;
/// With `--fail-if-no-cases`: the filters selected no case.
inline constexpr int EXIT_NO_CASES = 3;
/// Every case that `--exact` selected is ignored or skipped itself (`skip`), so none ran through:
/// a test driver that runs one case by name (CTest's `SKIP_RETURN_CODE`) counts it as skipped,
/// whatever its output says.
inline constexpr int EXIT_IGNORED = 4;

/// Looks up an environment variable: its value, or none when it is not set.
using Environment = std::function<std::optional<std::string_view>(std::string_view name)>;

/// Keeps the process's arguments for `run_static`; call once at process start. Optional on
/// Linux, where `run_static` reads them itself.
ZEL_API void startup(int argc, char** argv) noexcept;

/// Runs `table` with the arguments given to `startup` (without it, those that
/// `/proc/self/cmdline` holds: where that cannot be read, it says so and ends the process with
/// `EXIT_USAGE` before any case runs) and the process's environment, reporting
/// on standard output and standard error. Returns when every selected case passed; otherwise ends
/// the process with the exit status of the run (`EXIT_CASE_FAILED`, `EXIT_USAGE`,
/// `EXIT_NO_CASES`, `EXIT_IGNORED`), or, when a signal interrupted the run, by that signal.
///
/// By default each case runs in a child process forked from this one, so call it before this
/// process starts any thread of its own (the child has only the forking thread).
ZEL_API void run_static(std::span<const Case> table);

/// Runs `table` with `args` (the program name first), reporting to `out` and `err`, and returns
/// the exit status. `auto_colors` is what `--color auto` means: whether `out` is a terminal that
/// may be coloured. The run sees no environment variable set.
[[nodiscard]] ZEL_API int run(std::span<const Case> table, std::span<const std::string_view> args,
                              std::ostream& out, std::ostream& err, bool auto_colors = false);

/// The same, reading the environment variables the runner heeds (shards, the JUnit report's
/// path) through `environment`; a null `environment` has none set.
[[nodiscard]] ZEL_API int run(std::span<const Case> table, std::span<const std::string_view> args,
                              const Environment& environment, std::ostream& out, std::ostream& err,
                              bool auto_colors = false);

}  // namespace zel_check
