/*
 * Tests for the text reporter's closing summary of slowest cases, its interrupt report, its
 * escaping of control characters, the status line drawn under it, and the notice for long-running
 * cases. Each test feeds reporter events in run order (run_started, then case_started, case_ended
 * or case_returned, progress, then run_ended or run_stopped) and compares what is written to an
 * ostringstream. Times are passed in explicitly from the fixed point T0, so no test depends on the
 * real clock. Rows come from the shared ROWS table, whose cases differ only by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "reporter.hpp"

namespace zel_check::detail {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Builds eight default cases named t::a to t::h, so tests can pick a case by index and recognise
// it in the output by its name.
constexpr auto make_rows() {
  std::array<Case, 8> rows{};
  const std::array<std::string_view, 8> names{"t::a", "t::b", "t::c", "t::d",
                                              "t::e", "t::f", "t::g", "t::h"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = names[i];
  }
  return rows;
}

constexpr auto ROWS = make_rows();

TEST(SlowestCases, TheSlowestAboveTheThresholdSlowestFirst) {
  // Indexed like ROWS: t::b and t::d tie at 300ms, t::g sits exactly at 100ms, t::e exactly at 1s,
  // and t::h and t::a lie at or below 0s and 100ms.
  const std::vector<std::chrono::duration<double>> durations = {50ms, 300ms, 200ms, 300ms,
                                                                1s,   101ms, 100ms, 0s};
  struct Row {
    std::size_t count;
    std::chrono::duration<double> threshold;
    std::vector<std::string_view> expected;
  };
  // Each row traces the rules: ties keep the order of adding, a duration equal to the threshold is
  // left out (t::g at 100ms, t::e at 1s, t::h at 0s), `count` caps the list, and a count of 0
  // lists nothing.
  const std::vector<Row> rows = {
      {3, 100ms, {"t::e", "t::b", "t::d"}},                   // of equal ones, the first
      {10, 100ms, {"t::e", "t::b", "t::d", "t::c", "t::f"}},  // the threshold is not above
      {10, 0s, {"t::e", "t::b", "t::d", "t::c", "t::f", "t::g", "t::a"}},
      {3, 1s, {}},
      {0, 0s, {}},
  };
  for (const auto& [count, threshold, expected] : rows) {
    // A fresh SlowestCases per row, so the entries of one row do not carry into the next.
    SlowestCases slowest(count, threshold);
    for (std::size_t i = 0; i < durations.size(); ++i) {
      slowest.add(ROWS[i], durations[i]);
    }
    std::vector<std::string_view> names;
    for (const SlowestCases::Entry& entry : slowest.entries()) {
      names.push_back(entry.row->name);
    }
    EXPECT_EQ(names, expected) << count << " over " << threshold.count() << " s";
  }
}

// The closing part of a report of the first ROWS that took `durations`.
std::string summary(const std::vector<std::chrono::duration<double>>& durations, bool terse) {
  std::ostringstream out;
  const std::unique_ptr<Reporter> reporter = text_reporter(out, {.terse = terse, .color = false});
  reporter->run_started({durations.size(), 0, std::nullopt, 0, std::nullopt});
  Counts counts;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    Outcome outcome;
    outcome.duration = durations[i];
    counts.add(outcome);
    reporter->case_ended(ROWS[i], outcome);
  }
  // The output size before run_ended marks where the closing part starts, so the header and
  // per-case lines are cut away.
  const std::size_t start = out.str().size();
  reporter->run_ended({counts, 0, 3s});
  return out.str().substr(start);
}

TEST(SlowestCases, PrettySummaryNamesThemWithTheirDurations) {
  // Durations are printed with two decimals (250ms as 0.25s), slowest first; the 1ms and 120ms
  // cases are not listed.
  EXPECT_EQ(summary({1ms, 250ms, 1.5s, 12.5s, 120ms}, false),
            "\nslowest cases:\n"
            "    12.50s t::d\n"
            "    1.50s t::c\n"
            "    0.25s t::b\n"
            "\nresult: ok. 5 passed; 0 failed; 0 ignored; 0 filtered out; finished in 3.00s\n\n");
  // Nothing above the threshold: no list.
  EXPECT_EQ(summary({1ms, 2ms, 100ms, 0s, 0s}, false),
            "\nresult: ok. 5 passed; 0 failed; 0 ignored; 0 filtered out; finished in 3.00s\n\n");
  // The terse report stays terse.
  EXPECT_THAT(summary({1s, 2s, 3s, 4s, 5s}, true), testing::Not(HasSubstr("slowest")));
}

TEST(TextReport, AnInterruptNamesTheStoppedCasesAndTenOfThoseNotRun) {
  // 2000 entries of the same case, so only the cap on listed names can keep the report short: ten
  // are named and the other 1990 are counted.
  std::vector<const Case*> not_run(2000, &ROWS[1]);
  const std::array<const Case*, 1> stopped{ROWS.data()};
  std::ostringstream out;
  const std::unique_ptr<Reporter> reporter = text_reporter(out, {.terse = false, .color = false});
  reporter->run_stopped({.signal = 2, .error = {}, .after_failure = false}, stopped, not_run);
  std::string expected =
      "\nrun interrupted by SIGINT\nstopped while running:\n    t::a\nnot run:\n";
  for (int i = 0; i < 10; ++i) {
    expected += "    t::b\n";
  }
  expected += "    and 1990 more (the JSON and JUnit reports name every case not run)\n";
  EXPECT_EQ(out.str(), expected);
}

// Builds a failed outcome carrying `message`, which the report prints under the case's name.
Outcome failed(std::string message) {
  Outcome outcome;
  outcome.status = Status::Failed;
  outcome.message = std::move(message);
  return outcome;
}

TEST(TextReport, OnATerminalControlCharactersInNamesAndMessagesAreEscaped) {
  Case evil = ROWS[0];
  evil.name = "t::over\rwritten";
  const Outcome outcome = failed("first line\n\x1b[2Jcleared");
  // The same input is checked with escaping off and on, so each assertion shows exactly which
  // characters change.
  for (const bool escape : {false, true}) {
    std::ostringstream out;
    const auto reporter = text_reporter(out, {.terse = false, .color = false, .escape = escape});
    reporter->run_started({1, 0, std::nullopt, 0, std::nullopt});
    reporter->case_ended(evil, outcome);
    reporter->run_ended({{.passed = 0, .failed = 1, .errors = 0, .ignored = 0}, 0, 1s});
    // With escaping, the carriage return becomes the two characters backslash and r, and ESC
    // becomes the text \x1b, while the message's newline is still written as a line break.
    const std::string_view name = escape ? R"(t::over\rwritten)" : "t::over\rwritten";
    const std::string message =
        escape ? "first line\n\\x1b[2Jcleared" : "first line\n\x1b[2Jcleared";
    // The name must come out the same way in all three places it appears: the case line, the
    // failure header and the closing failures list.
    EXPECT_THAT(out.str(), HasSubstr("case " + std::string(name) + " ... FAILED\n")) << escape;
    EXPECT_THAT(out.str(), HasSubstr("---- " + std::string(name) + " ----\n" + message + "\n"))
        << escape;
    EXPECT_THAT(out.str(), HasSubstr("\nfailures:\n    " + std::string(name) + "\n")) << escape;
  }
}

using Clock = Reporter::Clock;
// A fixed point one hour past the clock's epoch, so times can be given as offsets from it.
constexpr Clock::time_point T0{1h};
// Carriage return followed by the ANSI erase-to-end-of-line sequence: it removes a drawn status
// line before the report writes.
constexpr std::string_view ERASE = "\r\x1b[K";

// The status line under a text report, on a terminal `width` columns wide.
struct StatusLineFixture {
  // The status line wraps a text reporter that shares the same stream, so the output shows how the
  // two interleave.
  explicit StatusLineFixture(TextStyle style, std::size_t width = 80)
      : reporter(status_line(text_reporter(out, style), out, style, width)) {}

  // What was written since the last call.
  std::string written() {
    // Returns only the text written since the previous call, by remembering how much of the stream
    // has been seen.
    const std::string all = out.str();
    std::string recent = all.substr(seen);
    seen = all.size();
    return recent;
  }

  std::ostringstream out;
  std::unique_ptr<Reporter> reporter;
  std::size_t seen = 0;
};

TEST(StatusLine, SaysWhereTheRunStandsAtMostTenTimesASecondAndGoesWheneverTheReportWrites) {
  StatusLineFixture line({.terse = false, .color = false, .escape = true});
  Reporter& status = *line.reporter;
  status.run_started({3, 0, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(line.written(), "\nrunning 3 cases\n");
  // Before anything is drawn, the status line asks to be woken at once.
  EXPECT_LE(status.wake_at(), T0);  // at once
  status.case_started(ROWS[0], T0);
  status.case_started(ROWS[1], T0 + 10ms);
  status.progress(T0 + 20ms);
  // Running times are shown as whole seconds: 20ms and 10ms both show as 0s.
  EXPECT_EQ(line.written(), "0/3 finished, 0 failed; running: t::a (0s), t::b (0s)");
  // 100ms after the line was drawn at T0 + 20ms, which limits redrawing to ten times a second.
  EXPECT_EQ(status.wake_at(), T0 + 120ms);

  status.case_ended(ROWS[0], failed("boom"));
  // A case result first erases the status line, which is then not redrawn until the next progress
  // call.
  EXPECT_EQ(line.written(), std::string(ERASE) + "case t::a ... FAILED\n");
  status.progress(T0 + 60ms);  // too soon: the line stays away
  EXPECT_EQ(line.written(), "");
  status.progress(T0 + 2100ms);
  // t::b has run for 2.09s and shows as 2s; the counts now include the failed t::a.
  EXPECT_EQ(line.written(), "1/3 finished, 1 failed; running: t::b (2s)");
  status.progress(T0 + 2300ms);  // the same line is not drawn again
  EXPECT_EQ(line.written(), "");

  status.case_ended(ROWS[1], {});
  status.run_ended({{.passed = 1, .failed = 1, .errors = 0, .ignored = 0}, 0, 3s});
  const std::string end = line.written();
  // The closing output erases the status line first and never draws it again.
  EXPECT_TRUE(end.starts_with(std::string(ERASE) + "case t::b ... ok\n")) << end;
  EXPECT_THAT(end, testing::Not(HasSubstr("finished, "))) << end;
  EXPECT_EQ(status.wake_at(), std::nullopt);  // the run is over
}

TEST(StatusLine, FitsTheTerminalAndKeepsTheTerseCharactersOnTheirLine) {
  // A line never wraps: one column short of the width, cut with "...".
  StatusLineFixture narrow({.terse = false, .color = false, .escape = true}, 20);
  narrow.reporter->run_started({3, 0, std::nullopt, 0, std::nullopt});
  narrow.reporter->case_started(ROWS[0], T0);
  narrow.written();
  narrow.reporter->progress(T0);
  // 19 characters in all, one column short of the width of 20, with the cut text ending in "...".
  EXPECT_EQ(narrow.written(), "0/3 finished, 0 ...");

  // The terse characters go on along their line; the status line is under them, and after it
  // is erased the cursor goes back up to the end of the characters, except when they filled
  // their line (6 columns here): then the next one starts where the status line was.
  constexpr std::size_t WIDTH = 6;
  StatusLineFixture terse({.terse = true, .color = false, .escape = true}, WIDTH);
  Reporter& status = *terse.reporter;
  status.run_started({7, 0, std::nullopt, 0, std::nullopt});
  terse.written();
  status.progress(T0);
  // "0/..." fills five of the six columns.
  EXPECT_EQ(terse.written(), "0/...");  // no character yet: on their line
  for (std::size_t i = 0; i < 7; ++i) {
    status.case_ended(ROWS[i], {});
    status.progress(T0 + (i + 1) * 1s);
    const std::size_t column = i % WIDTH;  // where the character goes
    // For column 3 this is ESC[A then ESC[3C: up one line and right three columns, to just past
    // the third dot; column 0 needs no move.
    const std::string up = column != 0 ? "\x1b[A\x1b[" + std::to_string(column) + "C" : "";
    EXPECT_EQ(terse.written(), std::string(ERASE) + up + ".\n" + std::to_string(i + 1) + "/...")
        << i;
  }
}

TEST(LongCaseNotice, NamesACaseOnceWhenItHasRunLongerThanTheThreshold) {
  // The notice reads the threshold when it is created: setting 60s right after does not change it,
  // as the last assertion shows.
  set_long_case_threshold(5s);
  std::ostringstream err;
  const auto notice = long_case_notice(err, true);
  set_long_case_threshold(60s);
  notice->run_started({2, 0, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(notice->wake_at(), std::nullopt);
  Case odd = ROWS[1];
  odd.name = "t::b\x1b";
  notice->case_started(ROWS[0], T0);
  notice->case_started(odd, T0 + 1s);
  // The earliest deadline of the running cases: t::a started at T0, plus the 5s threshold.
  EXPECT_EQ(notice->wake_at(), T0 + 5s);
  notice->progress(T0 + 5s);
  EXPECT_EQ(err.str(), "case t::a has been running for over 5 s\n");
  // t::a is not woken for again; the next deadline is t::b's, started at T0 + 1s.
  EXPECT_EQ(notice->wake_at(), T0 + 6s);  // once for t::a
  notice->case_ended(odd, {});            // ended in time
  // No running case is left unnamed, so there is nothing to wake for.
  EXPECT_EQ(notice->wake_at(), std::nullopt);
  notice->progress(T0 + 60s);
  EXPECT_EQ(err.str(), "case t::a has been running for over 5 s\n");
  EXPECT_EQ(long_case_threshold(), 60s);
}

TEST(LongCaseNotice, ACaseHandedBackCountsFromItsNextStart) {
  set_long_case_threshold(5s);
  std::ostringstream err;
  const auto notice = long_case_notice(err, true);
  set_long_case_threshold(60s);
  notice->run_started({1, 0, std::nullopt, 0, std::nullopt});
  notice->case_started(ROWS[0], T0);
  notice->case_returned(ROWS[0]);  // its worker was stopped as it began it
  EXPECT_EQ(notice->wake_at(), std::nullopt);
  notice->case_started(ROWS[0], T0 + 4s);
  // The count restarts from the new start at T0 + 4s, so 6s, which is past the first start plus
  // 5s, writes no notice.
  EXPECT_EQ(notice->wake_at(), T0 + 9s);
  notice->progress(T0 + 6s);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace zel_check::detail
