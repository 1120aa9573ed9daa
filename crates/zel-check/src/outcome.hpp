// How a case ended: running its function, judging the result against its expectation, and the
// outcomes of a case whose process ended early, ran out of time or was not run at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "options.hpp"
#include "zel_check/case.hpp"

namespace zel_check::detail {

struct Position {
  std::string file;
  std::size_t line = 0;
  std::size_t column = 0;
};

[[nodiscard]] Position position_of(const Case& row);

/// How a case function ended when it did not succeed: the message and where it was raised.
struct Failure {
  std::string message;
  Position position;
};

enum class Status : std::uint8_t { Passed, Failed, Ignored };

/// Processes a case's process left running when the case ended.
struct Leftovers {
  bool stopped = false;     ///< some stayed in its process group; the runner killed them
  std::size_t escaped = 0;  ///< how many had left its process group (`setsid`): out of reach

  friend constexpr bool operator==(const Leftovers&, const Leftovers&) = default;
};

struct Outcome {
  Status status = Status::Passed;
  std::string message;  ///< failure message, or the reason an ignored case was not run
  Position position;    ///< where a failure was raised; the case's own position otherwise
  std::string output;   ///< what the case's process wrote to standard output and error
  std::chrono::duration<double> duration{};
  Leftovers leftovers;
  /// It failed without a failed check: its process ended or it ran out of time.
  bool error = false;
};

[[nodiscard]] inline Outcome make_outcome(Status status, std::string message, Position position) {
  Outcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  outcome.position = std::move(position);
  return outcome;
}

/// Calls the case function in this process and turns how it ended into a failure, if any: the
/// failed checks that let the case go on, in order, then how it ended, each with its position.
[[nodiscard]] std::optional<Failure> run_function(const Case& row);

/// The outcome of a case that ended with `failure` (none when it succeeded), after its
/// expected failure.
[[nodiscard]] Outcome judge(const Case& row, std::optional<Failure> failure);

/// The outcome of a case that is not run (ignored, or marked not to run), if it is one.
[[nodiscard]] std::optional<Outcome> not_run(const Case& row, IgnoredCases ignored);

/// How long a case in a child process may run: none when there is no limit.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> time_limit(const Options& options);

/// The outcome of a case whose process was stopped at the time limit of `seconds`.
[[nodiscard]] Outcome timed_out(const Case& row, double seconds);

/// How a case's process ended before it told how the case ended.
struct EarlyEnd {
  int wait_status = 0;       ///< as `waitpid` gives it
  bool status_lost = false;  ///< another waiter reaped it: `wait_status` says nothing
};
/// The outcome of a case whose process ended early, as `end` says.
[[nodiscard]] Outcome ended_early(const Case& row, EarlyEnd end);

/// The outcome of a case that closed or replaced its process's channel to the runner.
[[nodiscard]] Outcome channel_lost(const Case& row);
/// The outcome of a case whose process sent a record that cannot be read.
[[nodiscard]] Outcome unreadable_record(const Case& row);

/// Gives `outcome` what the case's process wrote, and a line saying so when it was `cut` at
/// `limit` bytes.
void add_output(Outcome& outcome, std::string output, bool cut, std::size_t limit);

/// Why a run ended before every selected case had run.
struct Stop {
  int signal = 0;     ///< the signal that interrupted it, or 0
  std::string error;  ///< otherwise, why the runner could not go on
  /// Otherwise, a case failed under `--fail-fast` (see `stops_run`).
  bool after_failure = false;
};

/// The text of a stop, for people: "interrupted by SIGINT", "stopped after a failed case
/// (--fail-fast)" or the runner's error.
[[nodiscard]] std::string stop_text(const Stop& stop);

/// "SIGSEGV", or "signal 70" for one without a name.
[[nodiscard]] std::string signal_name(int signal);

/// Whether a run starts no new case once a case ended with `outcome`: with `--fail-fast`, after
/// a failed case. The cases running then still end and are reported.
[[nodiscard]] inline bool stops_run(const Options& options, const Outcome& outcome) noexcept {
  return options.fail_fast && outcome.status == Status::Failed;
}

}  // namespace zel_check::detail
