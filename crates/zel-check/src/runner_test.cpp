#include "zel_check/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zel_check_testing/fixture_cases.hpp"
#include "zel_check_testing/run_process.hpp"

namespace zel_check {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;

  // Each reported case's name and status word ("ok", "FAILED", "ignored...").
  std::map<std::string, std::string> statuses() const {
    std::map<std::string, std::string> result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const auto dots = line.find(" ... ");
      if (line.starts_with("case ") && dots != std::string::npos) {
        result[line.substr(5, dots - 5)] = line.substr(dots + 5);
      }
    }
    return result;
  }

  // The report of one failed case: its message and position lines.
  std::string failure(const std::string& name) const {
    const std::string header = "\n---- " + name + " ----\n";
    const auto start = out.find(header);
    if (start == std::string::npos) {
      return "<no failure reported for " + name + ">";
    }
    const auto body = start + header.size();
    return out.substr(body, out.find("\n\n", body) - body);
  }
};

RunOutput run_fixture(std::vector<std::string_view> args) {
  args.insert(args.begin(), "fixture");
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(zel_check_testing::fixture_cases(), args, out, err);
  return {status, out.str(), err.str()};
}

const std::map<std::string, std::string> EXPECTED_STATUSES = {
    {"fixture::expected_message", "ok"},
    {"fixture::expected_message_mismatch", "FAILED"},
    {"fixture::expected_to_fail", "ok"},
    {"fixture::fails_equality", "FAILED"},
    {"fixture::fails_twice", "FAILED"},
    {"fixture::ignored", "ignored, needs a device"},
    {"fixture::passes", "ok"},
    {"fixture::returns_failure", "FAILED"},
    {"fixture::throws_other", "FAILED"},
    {"fixture::throws_std", "FAILED"},
    {"fixture::unexpectedly_passes", "FAILED"},
};

TEST(Runner, EveryCaseRunsAndIsReportedAlthoughSomeFail) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const RunOutput result = run_fixture({"--test-threads", threads});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    EXPECT_EQ(result.statuses(), EXPECTED_STATUSES);
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 3 passed; 7 failed; 1 ignored; "
                                      "0 filtered out; finished in "));
    EXPECT_EQ(result.err, "");
  }
}

TEST(Runner, OneThreadRunsInTableOrder) {
  const RunOutput result = run_fixture({"--test-threads=1"});
  std::vector<std::string> order;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("case ") && line.find(" ... ") != std::string::npos) {
      order.push_back(line.substr(5, line.find(" ... ") - 5));
    }
  }
  std::vector<std::string> table;
  for (const Case& row : zel_check_testing::fixture_cases()) {
    table.emplace_back(row.name);
  }
  EXPECT_EQ(order, table);
}

TEST(Runner, ReportsEachFailureWithItsMessageAndPosition) {
  const RunOutput result = run_fixture({});
  EXPECT_THAT(result.failure("fixture::fails_equality"),
              testing::MatchesRegex("assertion `left == right` failed\n"
                                    "  left: 0\n"
                                    " right: 134217728\n"
                                    "  at crates/zel-check/testing/fixture_cases.cpp:14:[0-9]+"));
  // Only the first of two failing checks is reported.
  EXPECT_THAT(result.failure("fixture::fails_twice"), StartsWith("assertion failed: first\n  at "));
  EXPECT_EQ(result.failure("fixture::throws_std"),
            "case threw an exception: disk on fire\n"
            "  at crates/zel-check/testing/fixture_cases.cpp:23:6");
  EXPECT_EQ(result.failure("fixture::throws_other"),
            "case threw an exception that is not a std::exception\n"
            "  at crates/zel-check/testing/fixture_cases.cpp:22:6");
  EXPECT_THAT(result.failure("fixture::returns_failure"), StartsWith("returned failure\n  at "));
  EXPECT_THAT(result.failure("fixture::unexpectedly_passes"),
              StartsWith("case passed but was expected to fail\n"));
  EXPECT_THAT(result.failure("fixture::expected_message_mismatch"),
              StartsWith("case failed, but its message does not contain the expected \"kaboom\"; "
                         "it was:\nassertion failed: boom\n  at "));
  EXPECT_THAT(result.out, HasSubstr("\nfailures:\n    fixture::expected_message_mismatch\n"
                                    "    fixture::fails_equality\n"));
}

TEST(Runner, FiltersSelectByNameFragment) {
  const RunOutput result = run_fixture({"passes", "fails_eq"});
  EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{
                                   {"fixture::fails_equality", "FAILED"},
                                   {"fixture::passes", "ok"},
                                   {"fixture::unexpectedly_passes", "FAILED"},
                               }));
  EXPECT_THAT(result.out, HasSubstr("1 passed; 2 failed; 0 ignored; 8 filtered out"));
}

TEST(Runner, ExactFiltersMatchWholeNames) {
  const RunOutput result = run_fixture({"--exact", "fixture::passes", "passes"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{{"fixture::passes", "ok"}}));
  EXPECT_THAT(result.out, HasSubstr("result: ok. 1 passed; 0 failed; 0 ignored; 10 filtered out"));
}

TEST(Runner, SkipLeavesOutMatchingCases) {
  const RunOutput result = run_fixture({"--skip", "fail", "--skip=throws", "--skip=expected",
                                        "--skip", "returns", "--skip", "passes"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_EQ(result.statuses(),
            (std::map<std::string, std::string>{{"fixture::ignored", "ignored, needs a device"}}));
}

TEST(Runner, ListPrintsSelectedNamesInTableOrderAndRunsNothing) {
  const RunOutput result = run_fixture({"--list", "expected", "--skip", "mismatch"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_EQ(result.out,
            "fixture::expected_message\nfixture::expected_to_fail\nfixture::unexpectedly_passes\n");
}

TEST(Runner, IgnoredCasesRunOnlyWhenAskedFor) {
  const RunOutput only = run_fixture({"--ignored"});
  EXPECT_EQ(only.statuses(), (std::map<std::string, std::string>{{"fixture::ignored", "FAILED"}}));
  EXPECT_EQ(only.failure("fixture::ignored").substr(0, 38),
            "assertion failed: an ignored case ran\n");

  const RunOutput included = run_fixture({"--include-ignored", "ignored", "passes"});
  EXPECT_EQ(included.statuses(), (std::map<std::string, std::string>{
                                     {"fixture::ignored", "FAILED"},
                                     {"fixture::passes", "ok"},
                                     {"fixture::unexpectedly_passes", "FAILED"},
                                 }));
}

TEST(Runner, QuietPrintsOneCharacterPerCase) {
  const RunOutput result = run_fixture({"-q", "--test-threads", "1"});
  EXPECT_THAT(result.out, HasSubstr("\n.F.FFi.FFFF\n"));
}

TEST(Runner, BadUsageExitsWithTwoAndExplains) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--bogus"}, "error: unknown option '--bogus'\n"},
      {{"-x"}, "error: unknown option '-x'\n"},
      {{"--test-threads", "0"}, "error: invalid value '0' for '--test-threads'"},
      {{"--test-threads=two"}, "error: invalid value 'two' for '--test-threads'"},
      {{"--test-threads", "4x"}, "error: invalid value '4x' for '--test-threads'"},
      {{"--skip"}, "error: option '--skip' needs a value\n"},
      {{"--list=yes"}, "error: option '--list' takes no value\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const RunOutput result = run_fixture(args);
    EXPECT_EQ(result.status, EXIT_USAGE);
    EXPECT_THAT(result.err, StartsWith(message));
    EXPECT_THAT(result.err, HasSubstr("\n\nusage: fixture [OPTIONS] [FILTERS...]\n"));
    EXPECT_EQ(result.out, "");
  }
}

TEST(Runner, HelpPrintsUsage) {
  const RunOutput result = run_fixture({"--help"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_THAT(result.out, StartsWith("usage: fixture [OPTIONS] [FILTERS...]\n"));
}

TEST(Runner, DoubleDashEndsOptions) {
  const RunOutput result = run_fixture({"--list", "--", "--exact"});
  EXPECT_EQ(result.out, "");
}

TEST(RunnerProcess, ExitStatusesOfTheProcess) {
  using zel_check_testing::run_process;
  EXPECT_EQ(run_process({ZEL_FIXTURE}).exit_status, EXIT_CASE_FAILED);
  EXPECT_EQ(run_process({ZEL_FIXTURE, "--exact", "fixture::passes"}).exit_status, EXIT_PASSED);
  const auto usage = run_process({ZEL_FIXTURE, "--no-such-option"});
  EXPECT_EQ(usage.exit_status, EXIT_USAGE);
  EXPECT_THAT(usage.err, StartsWith("error: unknown option '--no-such-option'\n"));
}

}  // namespace
}  // namespace zel_check
