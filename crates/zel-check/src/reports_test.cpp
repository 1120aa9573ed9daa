#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <vector>

#include "runner_detail.hpp"

namespace zel_check::detail {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

std::vector<Outcome> outcomes_taking(const std::vector<std::chrono::duration<double>>& durations) {
  std::vector<Outcome> outcomes(durations.size());
  for (std::size_t i = 0; i < durations.size(); ++i) {
    outcomes[i].duration = durations[i];
  }
  return outcomes;
}

TEST(SlowestCases, TheSlowestAboveTheThresholdSlowestFirst) {
  const std::vector<Outcome> outcomes =
      outcomes_taking({50ms, 300ms, 200ms, 300ms, 1s, 101ms, 100ms, 0s});
  struct Row {
    std::size_t count;
    std::chrono::duration<double> threshold;
    std::vector<std::size_t> expected;
  };
  const std::vector<Row> rows = {
      {3, 100ms, {4, 1, 3}},         // of equal durations, the earlier first
      {10, 100ms, {4, 1, 3, 2, 5}},  // exactly the threshold is not above it
      {10, 0s, {4, 1, 3, 2, 5, 6, 0}}, {3, 1s, {}}, {0, 0s, {}},
  };
  for (const auto& [count, threshold, expected] : rows) {
    EXPECT_EQ(slowest_cases(outcomes, count, threshold), expected)
        << count << " over " << threshold.count() << " s";
  }
  EXPECT_EQ(slowest_cases({}, 3, 0s), std::vector<std::size_t>{});
}

constexpr auto make_rows() {
  std::array<Case, 5> rows{};
  const std::array<std::string_view, 5> names{"t::quick", "t::slow", "t::slower", "t::slowest",
                                              "t::fourth"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = names[i];
  }
  return rows;
}

constexpr auto ROWS = make_rows();

// The closing part of a report of ROWS that took `durations`.
std::string summary(const std::vector<std::chrono::duration<double>>& durations, bool terse) {
  std::ostringstream out;
  const std::unique_ptr<Reporter> reporter = text_reporter(out, terse, false);
  std::array<const Case*, ROWS.size()> cases{};
  std::ranges::transform(ROWS, cases.begin(), [](const Case& row) { return &row; });
  reporter->ended(cases, outcomes_taking(durations), 0, 3s);
  return out.str();
}

TEST(SlowestCases, PrettySummaryNamesThemWithTheirDurations) {
  EXPECT_EQ(summary({1ms, 250ms, 1.5s, 12.5s, 120ms}, false),
            "\nslowest cases:\n"
            "    12.50s t::slowest\n"
            "    1.50s t::slower\n"
            "    0.25s t::slow\n"
            "\nresult: ok. 5 passed; 0 failed; 0 ignored; 0 filtered out; finished in 3.00s\n\n");
  // Nothing above the threshold: no list.
  EXPECT_EQ(summary({1ms, 2ms, 100ms, 0s, 0s}, false),
            "\nresult: ok. 5 passed; 0 failed; 0 ignored; 0 filtered out; finished in 3.00s\n\n");
  // The terse report stays terse.
  EXPECT_THAT(summary({1s, 2s, 3s, 4s, 5s}, true), testing::Not(HasSubstr("slowest")));
}

}  // namespace
}  // namespace zel_check::detail
