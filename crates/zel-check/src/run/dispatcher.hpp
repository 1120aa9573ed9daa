// The dispatcher: the one loop of a run, whatever the isolation mode. It decides which case runs
// next and how many run at once, watches the time limits and the interrupts, stops starting cases
// after a failure under --fail-fast, runs the repetitions, and hands each event on to the
// reporter. The cases themselves run in an executor (executor.hpp).
//
//   const Verdict verdict = dispatch({selection.cases, selection.filtered_out, seed}, options,
//                                    reporter, interrupt);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "check/outcome.hpp"
#include "os/interruption.hpp"
#include "plan/options.hpp"
#include "report/reporter.hpp"

namespace zel_check::detail {

/// What a run runs.
struct RunPlan {
  std::span<const Case* const> cases;  ///< the selection, in table order
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;  ///< the first repetition's, when shuffled
};

/// How a run went.
struct Verdict {
  std::vector<std::size_t> failed_repetitions;  ///< from 1; {1} for a failed run that does not
                                                ///< repeat
  std::optional<Stop> stop;                     ///< why it stopped early, if it did
  bool only_ignored = false;  ///< the cases of its last repetition ended ignored, each of them
};

/// Runs `plan` as `options` ask, telling `reporter` everything (but `finish`).
[[nodiscard]] Verdict dispatch(const RunPlan& plan, const Options& options, Reporter& reporter,
                               InterruptScope& interrupt);

/// The seed of the repetition after one shuffled with `seed`: SplitMix64's step, so that each
/// repetition has an order of its own, and a repetition's printed seed gives its order alone.
[[nodiscard]] constexpr std::uint64_t next_seed(std::uint64_t seed) noexcept {
  std::uint64_t mixed = seed + 0x9e3779b97f4a7c15U;
  mixed = (mixed ^ (mixed >> 30U)) * 0xbf58476d1ce4e5b9U;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94d049bb133111ebU;
  return mixed ^ (mixed >> 31U);
}

}  // namespace zel_check::detail
