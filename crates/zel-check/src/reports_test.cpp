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
  const std::vector<std::chrono::duration<double>> durations = {50ms, 300ms, 200ms, 300ms,
                                                                1s,   101ms, 100ms, 0s};
  struct Row {
    std::size_t count;
    std::chrono::duration<double> threshold;
    std::vector<std::string_view> expected;
  };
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
  const std::unique_ptr<Reporter> reporter = text_reporter(out, {.terse = terse, .color = false});
  reporter->run_started({durations.size(), 0, std::nullopt, 0, std::nullopt});
  Counts counts;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    Outcome outcome;
    outcome.duration = durations[i];
    counts.add(outcome);
    reporter->case_ended(ROWS[i], outcome);
  }
  const std::size_t start = out.str().size();
  reporter->run_ended({counts, 0, 3s});
  return out.str().substr(start);
}

TEST(SlowestCases, PrettySummaryNamesThemWithTheirDurations) {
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
  std::vector<const Case*> not_run(2000, &ROWS[1]);
  const std::array<const Case*, 1> stopped{&ROWS[0]};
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

}  // namespace
}  // namespace zel_check::detail
