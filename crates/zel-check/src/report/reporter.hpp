// Reporters: they receive what a run does as it happens and write it for people (text) or
// machines (JSON lines, JUnit XML), keeping only what their closing part needs.
//
//   Reporters reporters;
//   reporters.add(paced_flush(json_reporter(out, isolation), out, /*terminal=*/false));
//   reporters.run_started(...); reporters.case_ended(row, outcome); ... reporters.run_ended(...);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/outcome.hpp"
#include "plan/options.hpp"
#include "zel_check/case.hpp"

namespace zel_check::detail {

/// A run (one repetition of a repeated run) is about to start.
struct RunStart {
  std::size_t cases = 0;  ///< selected, ignored ones included
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;
  std::size_t repetition = 0;  ///< from 1 in a repeated run; 0 in a run that does not repeat
  std::optional<std::size_t> repetitions;  ///< a repeated run's most; none: until one fails
};

/// How many cases ended how.
struct Counts {
  std::size_t passed = 0;
  std::size_t failed = 0;  ///< failed checks and errors alike
  std::size_t errors = 0;  ///< of the failed, those whose process ended or ran out of time
  std::size_t ignored = 0;

  void add(const Outcome& outcome) noexcept;
};

/// A run (or repetition) ended.
struct RunEnd {
  Counts counts;  ///< of the cases that ended
  std::size_t filtered_out = 0;
  std::chrono::duration<double> elapsed{};
};

/// Receives what a run does, in order: per repetition `run_started`, each case's
/// `case_started` and `case_ended` (never two calls at the same time), `run_stopped` when the
/// run stopped early, `run_ended`; in a repeated run `repeated` after the last repetition; and
/// `finish` once, last. Between them, `progress` whenever the time `wake_at` gives has come.
class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  using Clock = std::chrono::steady_clock;

  virtual void run_started(const RunStart& start) = 0;
  virtual void case_started(const Case& /*row*/, Clock::time_point /*started*/) {}
  /// A case said to have started was stopped through no fault of its own: it starts again later.
  virtual void case_returned(const Case& /*row*/) {}
  virtual void case_ended(const Case& row, const Outcome& outcome) = 0;
  /// The run stopped early: `stopped` were stopped while they ran, `not_run` never started.
  virtual void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                           std::span<const Case* const> not_run) = 0;
  virtual void run_ended(const RunEnd& end) = 0;
  /// A repeated run ended after `run` repetitions; `failed` are those (from 1) with a failed
  /// case.
  virtual void repeated(std::size_t /*run*/, std::span<const std::size_t> /*failed*/) {}
  /// Everything was reported; an error when the report could not be written.
  [[nodiscard]] virtual std::optional<std::string> finish() { return std::nullopt; }

  /// When it next wants to hear where the run stands (`progress`), if it does.
  [[nodiscard]] virtual std::optional<Clock::time_point> wake_at() const { return std::nullopt; }
  /// The time `wake_at` gave has come: it is `now`.
  virtual void progress(Clock::time_point /*now*/) {}
  /// The process ends now, amid the run (a case ended it): what waits to be written is written.
  virtual void process_ending() {}
  /// `stop` came while `running` ran, which cannot be stopped: the run waits for them to end.
  virtual void interrupt_waits(const Stop& /*stop*/, std::span<const Case* const> /*running*/) {}
};

/// Several reporters as one, each told everything in the order they were added.
class Reporters final : public Reporter {
 public:
  void add(std::unique_ptr<Reporter> reporter) { reporters_.push_back(std::move(reporter)); }

  void run_started(const RunStart& start) override;
  void case_started(const Case& row, Clock::time_point started) override;
  void case_returned(const Case& row) override;
  void case_ended(const Case& row, const Outcome& outcome) override;
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override;
  void run_ended(const RunEnd& end) override;
  void repeated(std::size_t run, std::span<const std::size_t> failed) override;
  [[nodiscard]] std::optional<std::string> finish() override;
  [[nodiscard]] std::optional<Clock::time_point> wake_at() const override;
  void progress(Clock::time_point now) override;
  void process_ending() override;
  void interrupt_waits(const Stop& stop, std::span<const Case* const> running) override;

 private:
  std::vector<std::unique_ptr<Reporter>> reporters_;
};

struct TextStyle {
  bool terse = false;  ///< one character per case
  bool color = false;
  bool escape = false;  ///< control characters in names and messages shown escaped (a terminal)
  bool blank_first = false;  ///< an empty line before the first, which sets the report off from
                             ///< what a terminal shows above it
};

/// One line per case (or one character), then the failures and a closing count. It flushes
/// nothing (see `paced_flush` and `status_line`). The failed cases' reports wait in a temporary
/// file until the closing part, so that memory does not grow with what they wrote. None, with
/// the reason, when no temporary file can be made.
[[nodiscard]] std::expected<std::unique_ptr<Reporter>, std::string> text_reporter(std::ostream& out,
                                                                                  TextStyle style);

/// How long a report written to a file or a pipe holds a case's line before it flushes it, at
/// most: a write per case would cost more than a quick case does.
inline constexpr std::chrono::milliseconds FLUSH_DELAY{100};

/// `inner`, which writes to `out` and flushes nothing, with `out` flushed after each event that
/// may have written, and before the inner reporters' `progress` (so that what they say elsewhere,
/// such as the long-case notice on standard error, follows what the report holds). Only away
/// from a `terminal`, a case's line waits, at most `FLUSH_DELAY` from the first line that waits.
[[nodiscard]] std::unique_ptr<Reporter> paced_flush(std::unique_ptr<Reporter> inner,
                                                    std::ostream& out, bool terminal);

/// On a terminal: `inner` (the text report, which flushes nothing), with one line under it
/// during the run that says where the run stands (cases finished of all, failed so far, the
/// running cases and how long each has run). Each time the report writes, the line is erased
/// and drawn again under it before `out` is flushed, so that it stays on the terminal; its text
/// is worked out at most ten times a second. It goes at the end. `width` gives the terminal's
/// columns as they are now: the line is fitted to them each time it is drawn.
[[nodiscard]] std::unique_ptr<Reporter> status_line(std::unique_ptr<Reporter> inner,
                                                    std::ostream& out, TextStyle style,
                                                    std::function<std::size_t()> width);

/// Names on `err`, once, each case that has run longer than `long_case_threshold()`; and
/// answers there an interrupt that waits for cases that cannot be stopped.
[[nodiscard]] std::unique_ptr<Reporter> long_case_notice(std::ostream& err, bool escape);

/// How long a case runs before the run names it: 60 s. Tests shorten it.
[[nodiscard]] std::chrono::steady_clock::duration long_case_threshold() noexcept;
void set_long_case_threshold(std::chrono::steady_clock::duration threshold) noexcept;

/// One JSON object per line. It flushes nothing (see `paced_flush`).
[[nodiscard]] std::unique_ptr<Reporter> json_reporter(std::ostream& out, Isolation isolation);

/// A JUnit XML document, written to `fd` (which it owns and closes) when the run is over; `suite`
/// names its test suites. The cases' entries wait in a temporary file meanwhile, so memory does
/// not grow with the run. None, with the reason, when no temporary file can be made.
[[nodiscard]] std::expected<std::unique_ptr<Reporter>, std::string> junit_reporter(
    int fd, std::string_view suite);

/// Lists `cases`, one per line: the name, or with `json` an object with the name, the ignore
/// mark and the case's position.
void write_case_list(std::ostream& out, std::span<const Case* const> cases, bool json);

/// How many of the slowest cases the pretty report names, and how long a case must have taken
/// to be named: far above what a trivial case costs even in a process of its own (a few ms).
inline constexpr std::size_t SLOWEST_CASES_SHOWN = 3;
inline constexpr std::chrono::milliseconds SLOW_CASE_THRESHOLD{100};

/// The slowest cases of a run, as they end: up to `count` that took longer than `threshold`,
/// slowest first; of equal durations, the one that ended first.
class SlowestCases {
 public:
  struct Entry {
    const Case* row = nullptr;
    std::chrono::duration<double> duration{};
  };

  SlowestCases(std::size_t count, std::chrono::duration<double> threshold) noexcept
      : count_(count), threshold_(threshold) {}

  void add(const Case& row, std::chrono::duration<double> duration);
  [[nodiscard]] std::span<const Entry> entries() const noexcept { return entries_; }
  void clear() noexcept { entries_.clear(); }

 private:
  std::size_t count_;
  std::chrono::duration<double> threshold_;
  std::vector<Entry> entries_;
};

/// Seconds with `decimals` digits after the point.
[[nodiscard]] std::string seconds_text(std::chrono::duration<double> duration, int decimals);

/// "file:line:column"
[[nodiscard]] std::string position_text(const Position& position);

/// What the reports say of a case that left processes running.
[[nodiscard]] std::string left_processes_text(const LeftProcesses& left);

}  // namespace zel_check::detail
