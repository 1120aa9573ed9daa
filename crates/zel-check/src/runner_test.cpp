#include "zel_check/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner_detail.hpp"
#include "zel_check_testing/crash_cases.hpp"
#include "zel_check_testing/fixture_cases.hpp"
#include "zel_check_testing/run_process.hpp"

namespace zel_check {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using zel_check_testing::run_process;

constexpr std::string_view ISOLATIONS[] = {"--isolation=process", "--isolation=none"};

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

  // The reported cases' names, in the order of the report.
  std::vector<std::string> order() const {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("case ") && line.find(" ... ") != std::string::npos) {
        names.push_back(line.substr(5, line.find(" ... ") - 5));
      }
    }
    return names;
  }

  // The report of one failed case: its message and position lines, and its output if any.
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

RunOutput run_table(std::span<const Case> table, std::vector<std::string_view> args,
                    bool auto_colors = false) {
  args.insert(args.begin(), "fixture");
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(table, args, out, err, auto_colors);
  return {status, out.str(), err.str()};
}

RunOutput run_fixture(std::vector<std::string_view> args) {
  return run_table(zel_check_testing::fixture_cases(), std::move(args));
}

std::vector<std::string> table_order() {
  std::vector<std::string> names;
  for (const Case& row : zel_check_testing::fixture_cases()) {
    names.emplace_back(row.name);
  }
  return names;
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
  for (const std::string_view isolation : ISOLATIONS) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(isolation) + " " + threads);
      const RunOutput result = run_fixture({isolation, "--test-threads", threads});
      EXPECT_EQ(result.status, EXIT_CASE_FAILED);
      EXPECT_EQ(result.statuses(), EXPECTED_STATUSES);
      EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 3 passed; 7 failed; 1 ignored; "
                                        "0 filtered out; finished in "));
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(Runner, OneThreadRunsInTableOrder) {
  for (const std::string_view isolation : ISOLATIONS) {
    EXPECT_EQ(run_fixture({isolation, "--test-threads=1"}).order(), table_order()) << isolation;
  }
}

TEST(Runner, ReportsEachFailureWithItsMessageAndPosition) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const RunOutput result = run_fixture({isolation});
    EXPECT_THAT(result.failure("fixture::fails_equality"),
                testing::MatchesRegex("assertion `left == right` failed\n"
                                      "  left: 0\n"
                                      " right: 134217728\n"
                                      "  at crates/zel-check/testing/fixture_cases.cpp:14:[0-9]+"));
    // Only the first of two failing checks is reported.
    EXPECT_THAT(result.failure("fixture::fails_twice"),
                StartsWith("assertion failed: first\n  at "));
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
  for (const std::string_view quiet : {"-q", "--quiet", "--format=terse"}) {
    const RunOutput result = run_fixture({quiet, "--test-threads", "1"});
    EXPECT_THAT(result.out, HasSubstr("\n.F.FFi.FFFF\n")) << quiet;
  }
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
      {{"--shuffle=1"}, "error: option '--shuffle' takes no value\n"},
      {{"--junit"}, "error: option '--junit' needs a value\n"},
      {{"--timeout", "0"},
       "error: invalid value '0' for '--timeout': expected a number of seconds"},
      {{"--timeout=-1"}, "error: invalid value '-1' for '--timeout'"},
      {{"--timeout=inf"}, "error: invalid value 'inf' for '--timeout'"},
      {{"--timeout=1s"}, "error: invalid value '1s' for '--timeout'"},
      {{"--timeout=1", "--isolation=none"},
       "error: option '--timeout' needs '--isolation=process'"},
      {{"--isolation=thread"},
       "error: invalid value 'thread' for '--isolation': expected process "
       "or none\n"},
      {{"--format", "xml"},
       "error: invalid value 'xml' for '--format': expected pretty, terse or "
       "json\n"},
      {{"--color=yes"}, "error: invalid value 'yes' for '--color': expected auto, always or never"},
      {{"--shuffle-seed=-1"}, "error: invalid value '-1' for '--shuffle-seed'"},
      {{"--shuffle-seed", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--shuffle-seed'"},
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

TEST(Runner, ShuffleSeedGivesARepeatableOrderAndIsPrinted) {
  const RunOutput first = run_fixture({"--shuffle-seed", "42", "--test-threads", "1"});
  EXPECT_THAT(first.out, HasSubstr("\nrunning 11 cases, shuffled with --shuffle-seed 42\n"));
  EXPECT_THAT(first.order(), testing::UnorderedElementsAreArray(table_order()));
  EXPECT_NE(first.order(), table_order());
  // The order is the seed's, whatever the isolation.
  const RunOutput again =
      run_fixture({"--shuffle-seed=42", "--test-threads=1", "--isolation=none"});
  EXPECT_EQ(again.order(), first.order());
  EXPECT_NE(run_fixture({"--shuffle-seed=43", "--test-threads=1"}).order(), first.order());
  EXPECT_EQ(first.statuses(), EXPECTED_STATUSES);
}

TEST(Runner, ShuffleWithoutSeedPrintsTheSeedThatRepeatsItsOrder) {
  const RunOutput shuffled = run_fixture({"--shuffle", "--test-threads=1"});
  std::smatch seed;
  ASSERT_TRUE(
      std::regex_search(shuffled.out, seed, std::regex("shuffled with --shuffle-seed ([0-9]+)\n")))
      << shuffled.out;
  const std::string seed_text = seed[1];
  EXPECT_EQ(run_fixture({"--shuffle-seed", seed_text, "--test-threads=1"}).order(),
            shuffled.order());
}

TEST(Runner, ListKeepsTableOrderWhenShuffled) {
  std::string names;
  for (const std::string& name : table_order()) {
    names += name + '\n';
  }
  EXPECT_EQ(run_fixture({"--list", "--shuffle"}).out, names);
}

TEST(Runner, ColorsOnlyWhenAskedOrWhenAutoFindsATerminal) {
  const std::string green_ok = "... \x1b[32mok\x1b[0m\n";
  const std::string red_failed = "... \x1b[31mFAILED\x1b[0m\n";
  struct Row {
    std::vector<std::string_view> args;
    bool auto_colors;
    bool colored;
  };
  const std::vector<Row> rows = {
      {{}, false, false},
      {{}, true, true},
      {{"--color=auto"}, true, true},
      {{"--color=always"}, false, true},
      {{"--color", "never"}, true, false},
      {{"--color=always", "--format=json"}, true, false},
  };
  for (const auto& [args, auto_colors, colored] : rows) {
    SCOPED_TRACE(testing::PrintToString(args) + (auto_colors ? " on a terminal" : ""));
    const RunOutput result = run_table(zel_check_testing::fixture_cases(), args, auto_colors);
    EXPECT_EQ(result.out.find('\x1b') != std::string::npos, colored);
    if (colored) {
      EXPECT_THAT(result.out, HasSubstr("fixture::passes " + green_ok));
      EXPECT_THAT(result.out, HasSubstr("fixture::fails_equality " + red_failed));
      EXPECT_THAT(result.out, HasSubstr("\nresult: \x1b[31mFAILED\x1b[0m. 3 passed"));
    }
  }
  const RunOutput terse = run_fixture({"--color=always", "-q", "--exact", "fixture::passes"});
  EXPECT_THAT(terse.out, HasSubstr("\n\x1b[32m.\x1b[0m\n"));
}

TEST(Runner, AutoColorNeedsATerminalAndNoNoColor) {
  EXPECT_TRUE(detail::auto_color(true, nullptr));
  EXPECT_TRUE(detail::auto_color(true, ""));  // NO_COLOR counts only when it is not empty
  EXPECT_FALSE(detail::auto_color(true, "1"));
  EXPECT_FALSE(detail::auto_color(false, nullptr));
}

TEST(Runner, UnwritableJUnitReportIsAUsageError) {
  const RunOutput result = run_fixture({"--junit", "/nonexistent/report.xml"});
  EXPECT_EQ(result.status, EXIT_USAGE);
  EXPECT_EQ(result.err,
            "error: cannot write the JUnit report '/nonexistent/report.xml': No such file or "
            "directory\n");
  EXPECT_EQ(result.out, "");
}

// ---- Process isolation, on the crash table --------------------------------------------------

RunOutput run_crashes(std::vector<std::string_view> args) {
  return run_table(zel_check_testing::crash_cases(), std::move(args));
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(Isolation, EachCrashFailsOnlyItsOwnCaseWithTheReason) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const RunOutput result = run_crashes({"--timeout", "1", "--test-threads", threads});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{
                                     {"crash::aborts", "FAILED"},
                                     {"crash::aborts_as_expected", "ok"},
                                     {"crash::exits_early", "FAILED"},
                                     {"crash::fails_with_odd_bytes", "FAILED"},
                                     {"crash::floods_output", "FAILED"},
                                     {"crash::hangs", "FAILED"},
                                     {"crash::passes", "ok"},
                                     {"crash::segfaults", "FAILED"},
                                     {"crash::throws_through_noexcept", "FAILED"},
                                     {"crash::writes_output_then_fails", "FAILED"},
                                 }));
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 2 passed; 8 failed; 0 ignored; "
                                      "0 filtered out; finished in "));

    EXPECT_THAT(result.failure("crash::aborts"),
                StartsWith("case process was ended by SIGABRT (Aborted)\n"
                           "  at crates/zel-check/testing/crash_cases.cpp:24:6"));
    EXPECT_THAT(result.failure("crash::exits_early"),
                StartsWith("case process exited with status 0 before the case ended\n"
                           "  at crates/zel-check/testing/crash_cases.cpp:26:6"));
    EXPECT_THAT(result.failure("crash::hangs"),
                StartsWith("case timed out after 1 s\n"
                           "  at crates/zel-check/testing/crash_cases.cpp:35:6"));
    // Under AddressSanitizer the sanitizer reports the fault and ends the process itself.
    EXPECT_THAT(first_line(result.failure("crash::segfaults")),
                testing::MatchesRegex("case process was ended by SIGSEGV \\(Segmentation fault\\)|"
                                      "case process exited with status [1-9][0-9]* before the "
                                      "case ended"));
    const std::string terminated = result.failure("crash::throws_through_noexcept");
    EXPECT_THAT(terminated, StartsWith("case process was ended by SIGABRT (Aborted)\n"
                                       "  at crates/zel-check/testing/crash_cases.cpp:46:6\n"
                                       "  output:\n"));
    EXPECT_THAT(terminated, HasSubstr("std::runtime_error"));
    EXPECT_THAT(terminated, HasSubstr("thrown too far"));
  }
}

TEST(Isolation, FailureShowsWhatTheCaseWrote) {
  const RunOutput result = run_crashes({"output"});
  EXPECT_THAT(result.failure("crash::writes_output_then_fails"),
              testing::EndsWith("  output:\n"
                                "    to standard output\n"
                                "    to standard error"));
  // A flood of output is cut, and says so.
  const std::string flood = result.failure("crash::floods_output");
  EXPECT_THAT(flood, testing::EndsWith("\n    [output cut at 65536 bytes]"));
  EXPECT_LT(flood.size(), 70'000U);
}

TEST(Isolation, MessagesAndPositionsCrossTheProcessBoundaryUnchanged) {
  const RunOutput result = run_crashes({"odd_bytes"});
  EXPECT_THAT(result.failure("crash::fails_with_odd_bytes"),
              StartsWith(std::string(zel_check_testing::ODD_MESSAGE) +
                         "\n  at crates/zel-check/testing/crash_cases.cpp:27:"));
}

TEST(RunnerProcess, ExitStatusesOfTheProcess) {
  EXPECT_EQ(run_process({ZEL_FIXTURE}).exit_status, EXIT_CASE_FAILED);
  EXPECT_EQ(run_process({ZEL_FIXTURE, "--exact", "fixture::passes"}).exit_status, EXIT_PASSED);
  const auto usage = run_process({ZEL_FIXTURE, "--no-such-option"});
  EXPECT_EQ(usage.exit_status, EXIT_USAGE);
  EXPECT_THAT(usage.err, StartsWith("error: unknown option '--no-such-option'\n"));
}

TEST(RunnerProcess, ACrashingCaseDoesNotEndTheRunner) {
  const auto run = run_process({ZEL_CRASH_FIXTURE, "--exact", "crash::aborts", "crash::passes"});
  EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
  EXPECT_THAT(run.out, HasSubstr("case crash::passes ... ok\n"));
  EXPECT_THAT(run.out, HasSubstr("case crash::aborts ... FAILED\n"));
}

TEST(RunnerProcess, ColorsOnlyATerminalOrWhenAsked) {
  // Standard output is a pipe here, so `auto` does not colour.
  const auto plain = run_process({ZEL_FIXTURE, "--exact", "fixture::passes"});
  EXPECT_THAT(plain.out, HasSubstr("case fixture::passes ... ok\n"));
  const auto colored = run_process({ZEL_FIXTURE, "--exact", "fixture::passes", "--color=always"});
  EXPECT_THAT(colored.out, HasSubstr("case fixture::passes ... \x1b[32mok\x1b[0m\n"));
}

}  // namespace
}  // namespace zel_check
