// The dispatcher: the one loop of a run, whatever the isolation mode. It decides which case runs
// next and how many run at once, watches the time limits and the interrupts, stops starting cases
// after a failure under --fail-fast, runs the repetitions, and hands each event on to the
// reporter. The cases themselves run in an executor (exec/executor.hpp), which it makes for each
// repetition and which tells it everything through events.
//
//   const Verdict verdict = dispatch({selection.cases, selection.filtered_out, seed}, options,
//                                    reporter, interrupt, execution);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "check/outcome.hpp"
#include "exec/executor.hpp"
#include "os/interruption.hpp"
#include "plan/options.hpp"
#include "report/reporter.hpp"

namespace zel_check::detail {

/// What a run runs.
struct RunPlan {
  std::span<const Case* const> cases;  ///< the selection, in table order
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;  ///< the first repetition's, when shuffled
  /// By position in the selection, each case's duration in an earlier run, negative when not
  /// known; empty when none is. With more than one thread and no shuffle, the cases known start
  /// longest first, the others after them in table order.
  // NOLINTNEXTLINE(readability-redundant-member-init): g++ warns of a brace list without it
  std::span<const std::chrono::microseconds> durations = {};
};

/// How a run went.
struct Verdict {
  std::vector<std::size_t> failed_repetitions;  ///< from 1; {1} for a failed run that does not
                                                ///< repeat
  std::optional<Stop> stop;                     ///< why it stopped early, if it did
  bool only_ignored = false;  ///< the cases of its last repetition ended ignored, each of them
};

/// How the cases run: the executor of each repetition, and the pause it wants between waits.
struct Execution {
  std::chrono::microseconds gather_pause{0};  ///< see `ExecutionMode::gather_pause`
  std::function<std::unique_ptr<Executor>(const ExecutorConfig&, EventSink&)> make;
};

/// The executor of each isolation mode.
[[nodiscard]] const ExecutionMode& execution_mode(Isolation isolation) noexcept;

/// The execution of `mode` for `cases`.
[[nodiscard]] Execution execution_of(const ExecutionMode& mode, std::span<const Case* const> cases,
                                     InterruptScope& interrupt);

/// How long a case may run: none when there is no limit.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> time_limit(const Options& options);
/// The same for a limit of `seconds`: none when the clock cannot add it.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> time_limit(double seconds);

/// Runs `plan` as `options` ask, telling `reporter` everything (but `finish`); the interrupt
/// scope wakes the wait and says which signal came.
[[nodiscard]] Verdict dispatch(const RunPlan& plan, const Options& options, Reporter& reporter,
                               InterruptScope& interrupt, const Execution& execution);

/// The seed of the repetition after one shuffled with `seed`: SplitMix64's step, so that each
/// repetition has an order of its own, and a repetition's printed seed gives its order alone.
[[nodiscard]] constexpr std::uint64_t next_seed(std::uint64_t seed) noexcept {
  std::uint64_t mixed = seed + 0x9e3779b97f4a7c15U;
  mixed = (mixed ^ (mixed >> 30U)) * 0xbf58476d1ce4e5b9U;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94d049bb133111ebU;
  return mixed ^ (mixed >> 31U);
}

}  // namespace zel_check::detail
