// How a case ended: running its function, judging the result against its expectation, and the
// outcomes of a case whose process ended early, ran out of time or was not run at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "os/reaping.hpp"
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
  bool skipped = false;  ///< it ended by `skip`, and `message` is the reason
};

enum class Status : std::uint8_t { Passed, Failed, Ignored };

struct Outcome {
  Status status = Status::Passed;
  std::string message;  ///< failure message, or the reason an ignored case was not run
  Position position;    ///< where a failure was raised; the case's own position otherwise
  std::string output;   ///< what the case's process wrote to standard output and error
  std::chrono::duration<double> duration{};
  LeftProcesses left_processes;  ///< those in its group were stopped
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

/// Writes what a case left in the buffers of this process's standard output streams (C's and
/// C++'s), where its process writes its output; costs nothing when they are empty.
void flush_standard_streams() noexcept;

/// The outcome of a case that ended with `failure` (none when it succeeded), after its
/// expected failure.
[[nodiscard]] Outcome judge(const Case& row, std::optional<Failure> failure);

/// The outcome of a case that is not run (ignored, unless the run takes ignored cases too; or
/// marked not to run), if it is one.
[[nodiscard]] std::optional<Outcome> not_run(const Case& row, bool run_ignored);

/// How a case ended, as the runner learned it.
namespace ending {
/// The case's own account: how its function ended, how long it ran, what it left running.
struct Reported {
  std::optional<Failure> failure;
  std::chrono::nanoseconds duration{};
  LeftProcesses left_processes;
};
/// Its process ended before it told how the case ended.
struct ProcessEnded {
  int wait_status = 0;       ///< as `waitpid` gives it
  bool status_lost = false;  ///< another waiter reaped it: `wait_status` says nothing
};
/// It ran out of the time limit of `seconds` and was stopped.
struct TimedOut {
  double seconds = 0;
};
/// It closed or replaced the descriptor its process reports on.
struct ReportLost {};
/// Its process sent a record that cannot be read.
struct ReportUnreadable {};
/// Its process overwrote the memory that its worker shares with the runner.
struct MemoryOverwritten {};
/// Its worker process ended `tries` times in a row before it took the case.
struct NeverStarted {
  std::size_t tries = 0;
};
}  // namespace ending
using CaseEnd =
    std::variant<ending::Reported, ending::ProcessEnded, ending::TimedOut, ending::ReportLost,
                 ending::ReportUnreadable, ending::MemoryOverwritten, ending::NeverStarted>;

/// What the runner saw of a case besides how it ended.
struct CaseTrace {
  std::string output;       ///< what its process wrote to standard output and error
  bool output_cut = false;  ///< it wrote more than `output` holds
  std::size_t output_limit = 0;
  bool left_in_group = false;  ///< processes were left in its group, which the runner killed
  std::chrono::duration<double> elapsed{};  ///< how long it ran as the runner saw it
};

/// The outcome of a case that ended as `end` says: the one place that judges how a case ended.
[[nodiscard]] Outcome outcome_of(const Case& row, CaseEnd end, CaseTrace trace);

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

/// Whether a run starts no new case once a case ended with `outcome`: when it stops on a failure
/// (`--fail-fast`), after a failed case. The cases running then still end and are reported. The
/// dispatcher decides by it; an executor whose cases start beyond the dispatcher's sight (a
/// worker, a thread) applies it too, only to start none after the failure.
[[nodiscard]] constexpr bool stops_run(bool stop_on_failure, const Outcome& outcome) noexcept {
  return stop_on_failure && outcome.status == Status::Failed;
}

}  // namespace zel_check::detail
