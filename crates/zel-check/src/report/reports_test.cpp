/*
 * Tests the reporters by feeding them events directly, mostly with fixed time points, and reading
 * what reached their streams. ROWS gives eight cases named t::a to t::h, text() builds a text
 * reporter or throws, and Flushed records each flush as one entry, so a test checks not only what
 * was written but how it was split into writes. Tests that change the long-case threshold set it
 * just before making the notice and set it back to 60 s at once, since the notice reads it only
 * when made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "report/report_output.hpp"
#include "report/reporter.hpp"

namespace zel_check::detail {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Only names are set; every other field keeps its default.
constexpr auto make_rows() {
  std::array<Case, 8> rows{};
  const std::array<std::string_view, 8> names{"t::a", "t::b", "t::c", "t::d",
                                              "t::e", "t::f", "t::g", "t::h"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = names[i];
  }
  return rows;
}

// The long-case notice tells cases apart by address, so the tests pass these same objects, or a
// copy when a name must differ.
constexpr auto ROWS = make_rows();

std::unique_ptr<Reporter> text(std::ostream& out, TextStyle style) {
  auto reporter = text_reporter(out, style);
  // text_reporter fails when no temporary file can be made; throwing ends the test with that
  // reason.
  if (!reporter) {
    throw std::runtime_error(reporter.error());
  }
  return std::move(*reporter);
}

// A stream buffer that hands what it holds on to `log` only when flushed, each flush as one entry
// after `tag`: what the reader of a terminal, a file or a pipe receives, write by write.
class Flushed final : public std::stringbuf {
 public:
  Flushed(std::vector<std::string>& log, std::string_view tag) : log_(log), tag_(tag) {}

 protected:
  int sync() override {
    // An empty flush adds no entry, so each entry stands for a write that carried bytes; str({})
    // then empties the buffer for the next one.
    if (!view().empty()) {
      log_.push_back(tag_ + str());
      str({});
    }
    return 0;
  }

 private:
  std::vector<std::string>& log_;
  std::string tag_;
};

TEST(SlowestCases, TheSlowestAboveTheThresholdSlowestFirst) {
  const std::vector<std::chrono::duration<double>> durations = {50ms, 300ms, 200ms, 300ms,
                                                                1s,   101ms, 100ms, 0s};
  struct Row {
    std::size_t count;
    std::chrono::duration<double> threshold;
    std::vector<std::string_view> expected;
  };
  // With count 3 and 100 ms: t::e (1 s), then t::b and t::d (300 ms each, t::b ended first), while
  // t::c (200 ms) is pushed out. t::g at exactly 100 ms is left out, and with a 0 s threshold only
  // t::h at 0 s is.
  const std::vector<Row> rows = {
      {3, 100ms, {"t::e", "t::b", "t::d"}},                   // of equal ones, the first
      {10, 100ms, {"t::e", "t::b", "t::d", "t::c", "t::f"}},  // the threshold is not above
      {10, 0s, {"t::e", "t::b", "t::d", "t::c", "t::f", "t::g", "t::a"}},
      {3, 1s, {}},
      {0, 0s, {}},
  };
  for (const auto& [count, threshold, expected] : rows) {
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
  const std::unique_ptr<Reporter> reporter = text(out, {.terse = terse, .color = false});
  reporter->run_started({durations.size(), 0, std::nullopt, 0, std::nullopt});
  Counts counts;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    Outcome outcome;
    outcome.duration = durations[i];
    counts.add(outcome);
    reporter->case_ended(ROWS[i], outcome);
  }
  // Marked before run_ended so that only the closing part is returned.
  const std::size_t start = out.str().size();
  reporter->run_ended({counts, 0, 3s});
  return out.str().substr(start);
}

TEST(SlowestCases, PrettySummaryNamesThemWithTheirDurations) {
  // Five durations, three shown with two decimals: 12.5 s, 1.5 s and 0.25 s; 120 ms is above the
  // threshold but comes fourth.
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
  // Two thousand entries for one case: the text report lists ten and counts the other 1990.
  std::vector<const Case*> not_run(2000, &ROWS[1]);
  const std::array<const Case*, 1> stopped{ROWS.data()};
  std::ostringstream out;
  const std::unique_ptr<Reporter> reporter = text(out, {.terse = false, .color = false});
  reporter->run_stopped({.signal = 2, .error = {}, .after_failure = false}, stopped, not_run);
  std::string expected =
      "\nrun interrupted by SIGINT\nstopped while running:\n    t::a\nnot run:\n";
  for (int i = 0; i < 10; ++i) {
    expected += "    t::b\n";
  }
  expected += "    and 1990 more (the JSON and JUnit reports name every case not run)\n";
  EXPECT_EQ(out.str(), expected);
}

Outcome failed(std::string message) {
  Outcome outcome;
  outcome.status = Status::Failed;
  outcome.message = std::move(message);
  return outcome;
}

TEST(TextReport, OnATerminalControlCharactersInNamesAndMessagesAreEscaped) {
  Case evil = ROWS[0];
  evil.name = "t::over\rwritten";
  // A carriage return in the name and an escape sequence in the message; with escape set the
  // escape character is shown as \x1b while the message's newline is kept.
  const Outcome outcome = failed("first line\n\x1b[2Jcleared");
  for (const bool escape : {false, true}) {
    std::ostringstream out;
    const auto reporter = text(out, {.terse = false, .color = false, .escape = escape});
    reporter->run_started({1, 0, std::nullopt, 0, std::nullopt});
    reporter->case_ended(evil, outcome);
    reporter->run_ended({{.passed = 0, .failed = 1, .errors = 0, .ignored = 0}, 0, 1s});
    const std::string_view name = escape ? R"(t::over\rwritten)" : "t::over\rwritten";
    const std::string message =
        escape ? "first line\n\\x1b[2Jcleared" : "first line\n\x1b[2Jcleared";
    EXPECT_THAT(out.str(), HasSubstr("case " + std::string(name) + " ... FAILED\n")) << escape;
    EXPECT_THAT(out.str(), HasSubstr("---- " + std::string(name) + " ----\n" + message + "\n"))
        << escape;
    EXPECT_THAT(out.str(), HasSubstr("\nfailures:\n    " + std::string(name) + "\n")) << escape;
  }
}

TEST(TextReport, FailuresComeBackInTableOrderEachRepetitionWithItsOwn) {
  Outcome a = failed("a failed\non two lines");
  a.position = {"t.cpp", 1, 2};
  Outcome c = failed("c failed");
  c.position = {"t.cpp", 3, 4};
  c.output = "line one\nline two";
  std::ostringstream out;
  const auto reporter = text(out, {.terse = true, .color = false});
  const auto closing = [&](std::span<const std::pair<const Case*, Outcome>> ended,
                           std::size_t repetition) {
    reporter->run_started({3, 0, std::nullopt, repetition, 2});
    Counts counts;
    for (const auto& [row, outcome] : ended) {
      counts.add(outcome);
      reporter->case_ended(*row, outcome);
    }
    const std::size_t start = out.str().size();
    reporter->run_ended({counts, 0, 1s});
    return out.str().substr(start);
  };
  // Cases end as t::c, t::b, t::a, yet the failures come back with t::a first, in table order.
  const std::array first{std::pair{&ROWS[2], c}, std::pair{&ROWS[1], Outcome{}},
                         std::pair{ROWS.data(), a}};
  EXPECT_EQ(closing(first, 1),
            "\n\nfailures:\n"
            "\n---- t::a ----\na failed\non two lines\n  at t.cpp:1:2\n"
            "\n---- t::c ----\nc failed\n  at t.cpp:3:4\n  output:\n    line one\n    line two\n"
            "\nfailures:\n    t::a\n    t::c\n"
            "\nresult: FAILED. 1 passed; 2 failed; 0 ignored; 0 filtered out; finished in "
            "1.00s\n\n");
  // The second repetition lists only t::c: the first repetition's failures are not shown again.
  const std::array second{std::pair{ROWS.data(), Outcome{}}, std::pair{&ROWS[2], c}};
  EXPECT_EQ(closing(second, 2),
            "\n\nfailures:\n"
            "\n---- t::c ----\nc failed\n  at t.cpp:3:4\n  output:\n    line one\n    line two\n"
            "\nfailures:\n    t::c\n"
            "\nresult: FAILED. 1 passed; 1 failed; 0 ignored; 0 filtered out; finished in "
            "1.00s\n\n");
  EXPECT_EQ(reporter->finish(), std::nullopt);
}

TEST(JunitReport, ACaseStoppedWhileRunningTakesItsTimeFromItsStartToTheStop) {
  const Fd file = temporary_file();
  const int fd = file.get();
  ASSERT_GE(fd, 0);
  // A duplicate, since the reporter closes the descriptor it is given, while the test still reads
  // the file through fd.
  auto reporter = junit_reporter(::dup(fd), "suite");
  ASSERT_TRUE(reporter.has_value()) << reporter.error();
  Reporter& junit = **reporter;
  junit.run_started({3, 0, std::nullopt, 0, std::nullopt});
  const auto started = Reporter::Clock::now();
  junit.case_started(ROWS[0], started - 2s);
  junit.case_started(ROWS[1], started - 1s);
  junit.case_returned(ROWS[1]);  // its worker stopped as it began it: it is to start again
  junit.run_stopped({.signal = 2, .error = {}, .after_failure = false},
                    std::array{ROWS.data(), &ROWS[1]}, std::array{&ROWS[2]});
  // Measured before run_ended, it bounds from above the time t::a can be given, counted from its
  // start 2 s before started.
  const std::chrono::duration<double> most = Reporter::Clock::now() - (started - 2s);
  junit.run_ended({{}, 0, 3s});
  ASSERT_EQ(junit.finish(), std::nullopt);

  std::string report(4096, '\0');
  // pread at offset 0 reads the document wherever the reporter left the file's offset; a failed
  // read gives an empty report.
  report.resize(
      static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, report.data(), report.size(), 0))));
  std::map<std::string, double> times;
  // Captures each testcase's name and its time attribute.
  const std::regex entry(R"re(<testcase name="([^"]*)"[^>]* time="([0-9.]+)")re");
  for (auto match = std::sregex_iterator(report.begin(), report.end(), entry);
       match != std::sregex_iterator(); ++match) {
    times[(*match)[1]] = std::stod((*match)[2]);
  }
  ASSERT_EQ(times.size(), 3U) << report;
  EXPECT_GE(times["t::a"], 2.0) << report;
  EXPECT_LE(times["t::a"], most.count() + 1e-6) << report;
  EXPECT_EQ(times["t::b"], 0.0) << report;  // not running when the run stopped
  EXPECT_EQ(times["t::c"], 0.0) << report;  // never started
}

using Clock = Reporter::Clock;
// A fixed time point, one hour past the clock's epoch, so times in the tests do not depend on now.
constexpr Clock::time_point T0{1h};
// A carriage return, then erase to the end of the line: how the status line is removed.
constexpr std::string_view ERASE = "\r\x1b[K";

TEST(PacedFlush, AwayFromATerminalACaseLineWaitsAtMostTheDelayFromTheFirstThatWaits) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::vector<std::string> writes;
    Flushed buffer(writes, "");
    std::ostream out(&buffer);
    const auto report = paced_flush(text(out, {}), out, terminal);
    report->run_started({3, 0, std::nullopt, 0, std::nullopt});
    EXPECT_EQ(writes, std::vector<std::string>{"running 3 cases\n"});  // at once
    EXPECT_EQ(report->wake_at(), std::nullopt);
    const Clock::time_point before = Clock::now();
    report->case_ended(ROWS[0], {});
    const Clock::time_point after = Clock::now();
    if (terminal) {
      EXPECT_EQ(writes, (std::vector<std::string>{"running 3 cases\n", "case t::a ... ok\n"}));
      EXPECT_EQ(report->wake_at(), std::nullopt);
      continue;
    }
    EXPECT_EQ(writes.size(), 1U);
    ASSERT_NE(report->wake_at(), std::nullopt);
    // FLUSH_DELAY counted from when the first line began to wait, which lies between before and
    // after.
    const Clock::time_point due = report->wake_at().value_or(Clock::time_point{});
    EXPECT_GE(due, before + FLUSH_DELAY);
    EXPECT_LE(due, after + FLUSH_DELAY);
    report->case_ended(ROWS[1], {});
    // A second waiting line does not push the flush later.
    EXPECT_EQ(report->wake_at(), due);
    // One millisecond early: nothing is flushed.
    report->progress(due - 1ms);
    EXPECT_EQ(writes.size(), 1U);
    report->progress(due);
    EXPECT_EQ(writes, (std::vector<std::string>{"running 3 cases\n",
                                                "case t::a ... ok\ncase t::b ... ok\n"}));
    EXPECT_EQ(report->wake_at(), std::nullopt);
    // The end of a run goes at once, with what waits.
    report->case_ended(ROWS[2], {});
    report->run_ended({{.passed = 3, .failed = 0, .errors = 0, .ignored = 0}, 0, 1s});
    // The third write holds t::c's line, which still waited, together with the closing part.
    EXPECT_EQ(writes.size(), 3U);
    EXPECT_THAT(writes.back(), testing::StartsWith("case t::c ... ok\n\nresult: ok."));
    EXPECT_EQ(report->wake_at(), std::nullopt);
  }
}

TEST(PacedFlush, WhatWaitsIsFlushedBeforeTheLongCaseNoticeGoesToStandardError) {
  // Set only while the notice is made: it keeps 50 ms, and the global is back at 60 s before the
  // run starts.
  set_long_case_threshold(50ms);
  std::vector<std::string> writes;  // standard output and error, both to one file
  Flushed out_buffer(writes, "out: ");
  Flushed err_buffer(writes, "err: ");
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  auto shown = std::make_unique<Reporters>();
  shown->add(text(out, {}));
  shown->add(long_case_notice(err, false));
  set_long_case_threshold(60s);
  const auto report = paced_flush(std::move(shown), out, false);
  report->run_started({2, 0, std::nullopt, 0, std::nullopt});
  const Clock::time_point now = Clock::now();
  // t::b started 40 ms ago, so with 50 ms it is due in 10 ms, before t::a's line would be flushed
  // at about now plus 100 ms.
  report->case_started(ROWS[1], now - 40ms);
  report->case_started(ROWS[0], now);
  report->case_ended(ROWS[0], {});
  EXPECT_EQ(report->wake_at(), now + 10ms);  // the notice; the line could wait longer
  report->progress(now + 10ms);
  // t::a's line on standard output comes before the notice on standard error, since paced_flush
  // flushes before the inner progress.
  EXPECT_EQ(writes,
            (std::vector<std::string>{"out: running 2 cases\n", "out: case t::a ... ok\n",
                                      "err: case t::b has been running for over 0.05 s\n"}));
}

// The status line under a text report, on a terminal `width` columns wide, which sets its report
// off with an empty line.
struct StatusLineFixture {
  // The same style, with blank_first, goes to the text report and to the status line; the width
  // never changes.
  explicit StatusLineFixture(TextStyle style, std::size_t width = 80)
      : reporter(status_line(text(out, on_terminal(style)), out, on_terminal(style),
                             [width] { return width; })) {}

  static TextStyle on_terminal(TextStyle style) {
    style.blank_first = true;
    return style;
  }

  // What reached the terminal since the last call.
  std::string written() {
    std::string recent;
    for (; seen < writes.size(); ++seen) {
      recent += writes[seen];
    }
    return recent;
  }

  std::vector<std::string> writes;
  Flushed buffer{writes, ""};
  std::ostream out{&buffer};
  std::unique_ptr<Reporter> reporter;
  std::size_t seen = 0;
};

TEST(StatusLine, ErasedOnlyToBeDrawnAgainWithItsTextWorkedOutAtMostTenTimesASecond) {
  StatusLineFixture line({.terse = false, .color = false, .escape = true});
  Reporter& status = *line.reporter;
  status.run_started({3, 0, std::nullopt, 0, std::nullopt});
  // An empty line, the header, then the status line, left without a newline so that the next write
  // erases it.
  EXPECT_EQ(line.written(), "\nrunning 3 cases\n0/3 finished, 0 failed");
  EXPECT_LE(status.wake_at(), T0);  // at once
  status.case_started(ROWS[0], T0);
  status.case_started(ROWS[1], T0 + 10ms);
  // Running times are shown in whole seconds: t::a for 20 ms and t::b for 10 ms both show as "0s".
  status.progress(T0 + 20ms);
  const std::string first = "0/3 finished, 0 failed; running: t::a (0s), t::b (0s)";
  EXPECT_EQ(line.written(), std::string(ERASE) + first);
  // The next text is worked out no sooner than 100 ms after this one: T0 + 20 ms + 100 ms.
  EXPECT_EQ(status.wake_at(), T0 + 120ms);

  // Too soon for new text: the last is drawn again.
  status.case_ended(ROWS[0], failed("boom"));
  // The report's line goes between the erase and the redrawn line, so the status line stays under
  // the report.
  EXPECT_EQ(line.written(), std::string(ERASE) + "case t::a ... FAILED\n" + first);
  status.progress(T0 + 60ms);
  EXPECT_EQ(line.written(), "");
  status.progress(T0 + 2100ms);
  // t::b started at T0 + 10 ms, so at T0 + 2100 ms it has run 2.09 s, shown as "2s".
  EXPECT_EQ(line.written(), std::string(ERASE) + "1/3 finished, 1 failed; running: t::b (2s)");
  status.progress(T0 + 2300ms);  // the same text is not drawn again
  EXPECT_EQ(line.written(), "");

  status.case_ended(ROWS[1], {});
  status.run_ended({{.passed = 1, .failed = 1, .errors = 0, .ignored = 0}, 0, 3s});
  const std::string end = line.written();
  EXPECT_TRUE(end.starts_with(std::string(ERASE) + "case t::b ... ok\n1/3 finished, 1 failed; "))
      << end;
  // After the last erase nothing of the status line is drawn again: it goes at the end.
  EXPECT_THAT(end.substr(end.rfind(ERASE)), testing::Not(HasSubstr("finished, "))) << end;
  EXPECT_EQ(status.wake_at(), std::nullopt);  // the run is over
  // During the run, each write to the terminal left the line under the report.
  for (std::size_t i = 0; i + 1 < line.writes.size(); ++i) {
    EXPECT_THAT(line.writes[i], testing::ContainsRegex("[0-9]/3 finished, [^\n]*$")) << i;
  }
}

TEST(StatusLine, FitsTheTerminalAndKeepsTheTerseCharactersOnTheirLine) {
  // A line never wraps, nor does a "^C" echoed after it: three columns short of the width, cut
  // with "...".
  StatusLineFixture narrow({.terse = false, .color = false, .escape = true}, 20);
  narrow.reporter->run_started({3, 0, std::nullopt, 0, std::nullopt});
  // Width 20 less three columns leaves 17: "0/3 finished, " takes 14 and "..." the rest.
  EXPECT_EQ(narrow.written(), "\nrunning 3 cases\n0/3 finished, ...");

  // The terse characters go on along their line; the status line is under them, and after it
  // is erased the cursor goes back up to the end of the characters, except when they filled
  // their line (8 columns here): then the next one starts where the status line was.
  constexpr std::size_t WIDTH = 8;
  StatusLineFixture terse({.terse = true, .color = false, .escape = true}, WIDTH);
  Reporter& status = *terse.reporter;
  status.run_started({8, 0, std::nullopt, 0, std::nullopt});
  // Width 8 less three leaves 5 columns: "0/" and "...".
  EXPECT_EQ(terse.written(), "\nrunning 8 cases\n0/...");  // no character yet: on their line
  const auto back = [](std::size_t characters) {  // erased, back to the end of the characters
    // The column where the next character goes: with 3 characters written that is "\x1b[A\x1b[3C",
    // up one line and 3 columns right; with 0 or 8 nothing follows the erase.
    const std::size_t column = characters % WIDTH;
    return std::string(ERASE) +
           (column != 0 ? "\x1b[A\x1b[" + std::to_string(column) + "C" : std::string());
  };
  for (std::size_t i = 0; i < 8; ++i) {
    status.case_ended(ROWS[i], {});
    // The status still says i finished, not i + 1: a case's end only draws the last text again.
    EXPECT_EQ(terse.written(), back(i) + ".\n" + std::to_string(i) + "/...") << i;
    // A second apart, so each call works out new text.
    status.progress(T0 + (i + 1) * 1s);
    // After the eighth character the characters fill their line, so no newline is written before
    // the status line.
    const bool after_characters = (i + 1) % WIDTH != 0;
    EXPECT_EQ(terse.written(),
              back(i + 1) + (after_characters ? "\n" : "") + std::to_string(i + 1) + "/...")
        << i;
  }
}

TEST(LongCaseNotice, NamesACaseOnceWhenItHasRunLongerThanTheThreshold) {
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
  // t::a is due at T0 + 5 s and t::b at T0 + 6 s; the earlier one is given.
  EXPECT_EQ(notice->wake_at(), T0 + 5s);
  notice->progress(T0 + 5s);
  EXPECT_EQ(err.str(), "case t::a has been running for over 5 s\n");
  EXPECT_EQ(notice->wake_at(), T0 + 6s);  // once for t::a
  notice->case_ended(odd, {});            // ended in time
  EXPECT_EQ(notice->wake_at(), std::nullopt);
  // Long past every due time, yet t::a was named already and t::b ended: nothing more is written.
  notice->progress(T0 + 60s);
  EXPECT_EQ(err.str(), "case t::a has been running for over 5 s\n");
  // The global was set back after construction, whatever the notice holds.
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
  // Handed back, it no longer runs: there is nothing to wake for.
  EXPECT_EQ(notice->wake_at(), std::nullopt);
  notice->case_started(ROWS[0], T0 + 4s);
  // Counted from the new start: T0 + 4 s plus 5 s.
  EXPECT_EQ(notice->wake_at(), T0 + 9s);
  // Six seconds after the first start but only two after the second: not named.
  notice->progress(T0 + 6s);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace zel_check::detail
