// The case runner's private parts: its options, the outcome of a case, the two ways of running
// cases and the reporters.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interruption.hpp"
#include "zel_check/case.hpp"

namespace zel_check::detail {

enum class IgnoredCases : std::uint8_t { Skip, Only, Include };
enum class Format : std::uint8_t { Pretty, Terse, Json };
enum class Isolation : std::uint8_t { Process, Worker, None };
enum class ColorChoice : std::uint8_t { Auto, Always, Never };

/// One of `count` disjoint parts of a run, numbered from 0.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;

  friend constexpr bool operator==(const Shard&, const Shard&) = default;
};

struct Options {
  std::vector<std::string_view> filters;
  std::vector<std::string_view> skips;
  bool exact = false;
  bool list = false;
  bool help = false;
  IgnoredCases ignored = IgnoredCases::Skip;
  std::size_t threads = 1;
  Format format = Format::Pretty;
  Isolation isolation = Isolation::Worker;
  std::optional<double> timeout_seconds;  ///< per case; not with `Isolation::None`
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  ColorChoice color = ColorChoice::Auto;
  std::optional<std::string_view> junit_path;
  std::optional<Shard> shard;     ///< from `--shard`; the environment's when not given
  bool fail_if_no_cases = false;  ///< a run whose filters select no case fails

  // Stopping and repeating.
  bool fail_fast = false;             ///< start no case once a case failed (see `stops_run`)
  std::optional<std::size_t> repeat;  ///< how many times to run the selection; with
                                      ///< `until_failure`, at most that many
  bool until_failure = false;         ///< repeat until a repetition has a failed case
};

/// Whether the run runs its selection more than once (`--repeat`, `--until-failure`).
[[nodiscard]] constexpr bool repeats(const Options& options) noexcept {
  return options.until_failure || options.repeat.value_or(1) != 1;
}

/// Reads the command line (the program name first).
[[nodiscard]] std::expected<Options, std::string> parse_options(
    std::span<const std::string_view> args);

void print_usage(std::ostream& out, std::string_view program);

/// "process", "worker" or "none", as `--isolation` takes it.
[[nodiscard]] std::string_view isolation_name(Isolation isolation) noexcept;

/// Whether `--color auto` colours: only a terminal, and not when NO_COLOR is set to a non-empty
/// text (`no_color` is its value, or null when it is not set).
[[nodiscard]] bool auto_color(bool terminal, const char* no_color) noexcept;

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

struct Outcome {
  Status status = Status::Passed;
  std::string message;  ///< failure message, or the reason an ignored case was not run
  Position position;    ///< where a failure was raised; the case's own position otherwise
  std::string output;   ///< what the case's process wrote to standard output and error
  std::chrono::duration<double> duration{};
  bool left_processes = false;  ///< its process left processes running, which were stopped
};

[[nodiscard]] inline Outcome make_outcome(Status status, std::string message, Position position) {
  Outcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  outcome.position = std::move(position);
  return outcome;
}

/// Calls the case function in this process and turns how it ended into a failure, if any.
[[nodiscard]] std::optional<Failure> run_function(const Case& row);

/// The outcome of a case that ended with `failure` (none when it succeeded), after its
/// expected failure.
[[nodiscard]] Outcome judge(const Case& row, std::optional<Failure> failure);

/// The outcome of a case that is not run (ignored, or marked not to run), if it is one.
[[nodiscard]] std::optional<Outcome> not_run(const Case& row, IgnoredCases ignored);

// ---- Cases in child processes ----

/// How long a case in a child process may run: none when there is no limit.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> time_limit(const Options& options);

/// The outcome of a case whose process was stopped at the time limit of `seconds`.
[[nodiscard]] Outcome timed_out(const Case& row, double seconds);
/// The outcome of a case whose process ended, with `wait_status` as `waitpid` gives it, before
/// it told how the case ended.
[[nodiscard]] Outcome ended_early(const Case& row, int wait_status);
/// Gives `outcome` what the case's process wrote, and a line saying so when it was `cut`.
void add_output(Outcome& outcome, std::string output, bool cut);

/// Why a run ended before every selected case had run.
struct Stop {
  int signal = 0;     ///< the signal that interrupted it, or 0
  std::string error;  ///< otherwise, why the runner could not go on
  /// Otherwise, a case failed under `--fail-fast` (see `stops_run`).
  bool after_failure = false;
};

/// Whether a run starts no new case once a case ended with `outcome`: with `--fail-fast`, after
/// a failed case. Every way of running cases asks this of each outcome; the cases running then
/// still end and are reported, and the run's `Stop` is `after_failure`.
[[nodiscard]] inline bool stops_run(const Options& options, const Outcome& outcome) noexcept {
  return options.fail_fast && outcome.status == Status::Failed;
}

/// What running the selected cases gave.
struct RunResult {
  std::vector<std::optional<Outcome>> outcomes;  ///< in case order; none for an unfinished case
  std::vector<std::size_t> stopped;  ///< the cases stopped while they ran, when the run stopped
  std::optional<Stop> stop;
};

/// Receives what a run does. `finished` is called once per case, never at the same time twice.
class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  /// A repeated run (`repeats`): repetition `number` (from 1) of `count` (none: until one
  /// fails) comes next. Called before each repetition's `started`.
  virtual void repetition(std::size_t /*number*/, std::optional<std::size_t> /*count*/) {}
  virtual void started(std::size_t count, std::size_t filtered_out,
                       std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void finished(const Case& row, const Outcome& outcome) = 0;
  /// The run stopped early: `stopped` were stopped while they ran, `not_run` never started.
  /// Called before `ended`, which then gets only the finished cases.
  virtual void interrupted(const Stop& stop, std::span<const Case* const> stopped,
                           std::span<const Case* const> not_run) = 0;
  virtual void ended(std::span<const Case* const> cases, std::span<const Outcome> outcomes,
                     std::size_t filtered_out, std::chrono::duration<double> elapsed) = 0;
  /// A repeated run ended after `run` repetitions; `failed` are those (from 1) in which a case
  /// failed. Called after the last repetition's `ended`.
  virtual void repeated(std::size_t /*run*/, std::span<const std::size_t> /*failed*/) {}
};

/// One line per case (or one character, `terse`), then the failures and a closing count.
[[nodiscard]] std::unique_ptr<Reporter> text_reporter(std::ostream& out, bool terse, bool color);

/// One JSON object per line.
[[nodiscard]] std::unique_ptr<Reporter> json_reporter(std::ostream& out, Isolation isolation);

/// A JUnit XML document of the finished run.
void write_junit(std::ostream& out, std::string_view suite, std::span<const Case* const> cases,
                 std::span<const Outcome> outcomes, std::chrono::duration<double> elapsed);

/// The JUnit report of a repeated run, written as it goes: `write_junit_start`, then a
/// `testsuite` per repetition, in which each case's name ends in " (repetition N)", then
/// `write_junit_end`. The `testsuites` element has no totals; each `testsuite` has its own.
void write_junit_start(std::ostream& out);
void write_junit_repetition(std::ostream& out, std::string_view suite, std::size_t repetition,
                            std::span<const Case* const> cases, std::span<const Outcome> outcomes,
                            std::chrono::duration<double> elapsed);
void write_junit_end(std::ostream& out);

/// Lists `cases`, one per line: the name, or with `json` an object with the name, the ignore
/// mark and the case's position.
void write_case_list(std::ostream& out, std::span<const Case* const> cases, bool json);

/// How many of the slowest cases the pretty report names, and how long a case must have taken
/// to be named: far above what a trivial case costs even in a process of its own (a few ms).
inline constexpr std::size_t SLOWEST_CASES_SHOWN = 3;
inline constexpr std::chrono::milliseconds SLOW_CASE_THRESHOLD{100};

/// The positions in `outcomes` of the (up to) `count` cases that took longer than `threshold`,
/// slowest first; of equal durations, the earlier first.
[[nodiscard]] std::vector<std::size_t> slowest_cases(std::span<const Outcome> outcomes,
                                                     std::size_t count,
                                                     std::chrono::duration<double> threshold);

/// The text of a stop, for people: "interrupted by SIGINT", "stopped after a failed case
/// (--fail-fast)" or the runner's error.
[[nodiscard]] std::string stop_text(const Stop& stop);

/// Runs `cases` on up to `threads` threads of this process; starts no new case once a signal
/// interrupted the run or `stops_run` (the cases already running end first).
[[nodiscard]] RunResult run_in_process(std::span<const Case* const> cases, const Options& options,
                                       Reporter& reporter);

/// Runs each of `cases` in a child process of its own, up to `threads` at once. When `interrupt`
/// catches a signal, or a process cannot be started while none runs, it stops the running
/// cases and starts no more. Once `stops_run`, it starts no more and the running cases end.
[[nodiscard]] RunResult run_isolated(std::span<const Case* const> cases, const Options& options,
                                     Reporter& reporter, InterruptScope& interrupt);

/// Runs `cases` in up to `threads` worker processes, each running many cases one after another;
/// a case that crashes or runs out of time ends only its worker, and a new one goes on. Stops as
/// `run_isolated` does.
[[nodiscard]] RunResult run_in_workers(std::span<const Case* const> cases, const Options& options,
                                       Reporter& reporter, InterruptScope& interrupt);

}  // namespace zel_check::detail
