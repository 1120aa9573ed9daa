#include "zel_check/runner.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "report/reporter.hpp"
#include "run/dispatcher.hpp"
#include "zel_check_testing/crash_cases.hpp"
#include "zel_check_testing/fixture_cases.hpp"
#include "zel_check_testing/many_cases.hpp"
#include "zel_check_testing/run_process.hpp"
#include "zel_check_testing/text_report.hpp"

namespace zel_check {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using zel_check_testing::run_process;

constexpr std::string_view ISOLATIONS[] = {"--isolation=process", "--isolation=worker",
                                           "--isolation=none"};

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

  [[nodiscard]] std::string failure(std::string_view name) const {
    return zel_check_testing::failure_in(out, name);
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
              "case threw an exception: std::runtime_error with what() \"disk on fire\"\n"
              "  at crates/zel-check/testing/fixture_cases.cpp:23:6");
    EXPECT_EQ(result.failure("fixture::throws_other"),
              "case threw an exception that is not a std::exception: int\n"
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

TEST(Runner, CasesRunByExactNameThatAreAllIgnoredEndWithAStatusOfTheirOwn) {
  const std::vector<std::pair<std::vector<std::string_view>, int>> runs = {
      {{"--exact", "fixture::ignored"}, EXIT_IGNORED},
      {{"--exact", "--format=json", "fixture::ignored"}, EXIT_IGNORED},
      {{"--exact", "fixture::ignored", "fixture::passes"}, EXIT_PASSED},
      {{"--exact", "fixture::ignored", "fixture::fails_twice"}, EXIT_CASE_FAILED},
      {{"--exact", "--include-ignored", "fixture::ignored"}, EXIT_CASE_FAILED},
      {{"fixture::ignored"}, EXIT_PASSED},  // not by exact name: a run of what matched
      {{"--exact", "fixture::no_such_case"}, EXIT_PASSED},
  };
  for (const auto& [args, status] : runs) {
    EXPECT_EQ(run_fixture(args).status, status) << testing::PrintToString(args);
  }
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
      {{"--bogus=1"}, "error: unknown option '--bogus'\n"},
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
       "error: option '--timeout' needs '--isolation=process' or 'worker'"},
      {{"--isolation=thread"},
       "error: invalid value 'thread' for '--isolation': expected process, "
       "worker or none\n"},
      {{"--format", "xml"},
       "error: invalid value 'xml' for '--format': expected pretty, terse or "
       "json\n"},
      {{"--color=yes"}, "error: invalid value 'yes' for '--color': expected auto, always or never"},
      {{"--shuffle-seed=-1"}, "error: invalid value '-1' for '--shuffle-seed'"},
      {{"--durations="}, "error: invalid value '' for '--durations': expected a file, or none\n"},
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

TEST(Runner, HelpPrintsUsageWithinEightyColumnsAndEveryExitStatus) {
  const RunOutput result = run_fixture({"--help"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_THAT(result.out, StartsWith("usage: fixture [OPTIONS] [FILTERS...]\n"));
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80U) << line;
  }
  for (const std::string_view status :
       {"\n  0    ", "\n  1    ", "\n  2    ", "\n  3    ", "\n  4    ", "killed by signal N"}) {
    EXPECT_THAT(result.out, HasSubstr(status));
  }
  EXPECT_THAT(result.out, HasSubstr("a case name twice in the table"));
}

TEST(Runner, TheUsageIsTheCheckedInText) {
  // testing/usage.txt is what `--help` prints for the program "fixture".
  std::ifstream file(ZEL_USAGE);
  const std::string usage{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_THAT(usage, StartsWith("usage: fixture "));
  const RunOutput help = run_fixture({"--help"});
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
  const RunOutput bad = run_fixture({"--bogus"});
  EXPECT_EQ(bad.err, "error: unknown option '--bogus'\n\n" + usage);
}

constexpr Case TWICE[] = {
    {.name = "twice::a", .source_file = "t.cpp", .start_line = 1, .start_column = 2},
    {.name = "twice::b", .source_file = "t.cpp", .start_line = 3, .start_column = 4},
    {.name = "twice::a", .source_file = "t.cpp", .start_line = 5, .start_column = 6},
};

TEST(Runner, ACaseNameTwiceInTheTableIsRefusedBeforeAnyCaseRuns) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{}, std::vector<std::string_view>{"--list"}}) {
    const RunOutput result = run_table(TWICE, args);
    EXPECT_EQ(result.status, EXIT_USAGE);
    EXPECT_EQ(result.err,
              "error: the case name 'twice::a' stands twice in the table, row 1 (t.cpp:1:2) and "
              "row 3 (t.cpp:5:6)\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Runner, DoubleDashEndsOptions) {
  const RunOutput result = run_fixture({"--list", "--", "--exact"});
  EXPECT_EQ(result.out, "");
}

TEST(Runner, ShuffleSeedGivesARepeatableOrderAndIsPrinted) {
  const RunOutput first = run_fixture({"--shuffle-seed", "42", "--test-threads", "1"});
  EXPECT_THAT(first.out,
              testing::StartsWith("running 11 cases, shuffled with --shuffle-seed 42\n"));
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

const Case& crash_case(std::string_view name) {
  for (const Case& row : zel_check_testing::crash_cases()) {
    if (row.name == name) {
      return row;
    }
  }
  throw std::logic_error("no crash case " + std::string(name));
}

// "  at FILE:LINE:COLUMN", where the crash case `name` stands: the position its failure has when
// its process ends or it runs out of time.
std::string at(std::string_view name) {
  const Case& row = crash_case(name);
  return "  at " + std::string(row.source_file) + ':' + std::to_string(row.start_line) + ':' +
         std::to_string(row.start_column);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string LEFT_NOTE = " (left processes running; the runner stopped them)";

// The cases that end on their own get a time limit far beyond what they need: under the
// sanitizers a crash is reported with a symbolised stack (over a second for this program on a
// loaded machine) and under valgrind every fork is slow. Only the cases that hang get 1 s.
// The modes that isolate cases from each other, which report every crash alike.
constexpr std::string_view CRASH_ISOLATIONS[] = {"--isolation=process", "--isolation=worker"};

// Runs the crash fixture with each of `runs` as its arguments, the programs side by side: a run
// of cases that hang takes their time limit for each, and several such runs take together what
// the longest takes.
std::vector<RunOutput> run_crash_programs(const std::vector<std::vector<std::string>>& runs) {
  std::vector<std::future<zel_check_testing::ProcessResult>> started;
  started.reserve(runs.size());
  for (const std::vector<std::string>& args : runs) {
    std::vector<std::string> argv{ZEL_CRASH_FIXTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    started.push_back(std::async(std::launch::async, [argv] { return run_process(argv); }));
  }
  std::vector<RunOutput> results;
  results.reserve(started.size());
  for (auto& each : started) {
    const zel_check_testing::ProcessResult run = each.get();
    results.push_back({run.exit_status, run.out, run.err});
  }
  return results;
}

TEST(Isolation, EachCrashFailsOnlyItsOwnCaseWithTheReason) {
  constexpr std::array RUNS{
      std::pair{CRASH_ISOLATIONS[0], "1"}, std::pair{CRASH_ISOLATIONS[0], "4"},
      std::pair{CRASH_ISOLATIONS[1], "1"}, std::pair{CRASH_ISOLATIONS[1], "4"}};
  for (const auto& [isolation, threads] : RUNS) {
    SCOPED_TRACE(std::string(isolation) + " " + threads);
    const RunOutput result = run_crashes({isolation, "--timeout", "120", "--skip", "hangs",
                                          "--skip", "escapes", "--test-threads", threads});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{
                                     {"crash::aborts", "FAILED"},
                                     {"crash::aborts_as_expected", "ok"},
                                     {"crash::closes_descriptors", "FAILED"},
                                     {"crash::exits_early", "FAILED"},
                                     {"crash::fails_long_beside_a_writer", "FAILED" + LEFT_NOTE},
                                     {"crash::fails_with_odd_bytes", "FAILED"},
                                     {"crash::floods_output", "FAILED"},
                                     {"crash::replays_the_last_marker", "FAILED"},
                                     {"crash::grandchild_returns", "ok"},
                                     {"crash::leaves_background_process", "ok" + LEFT_NOTE},
                                     {"crash::passes", "ok"},
                                     {"crash::quick_exits", "FAILED"},
                                     {"crash::reads_standard_input", "ok"},
                                     {"crash::segfaults", "FAILED"},
                                     {"crash::throws_through_noexcept", "FAILED"},
                                     {"crash::writes_64_kib_then_fails", "FAILED"},
                                     {"crash::writes_output_then_fails", "FAILED"},
                                     {"crash::writes_to_stale_descriptors", "ok"},
                                 }));
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 6 passed; 12 failed; 0 ignored; "
                                      "6 filtered out; finished in "));

    EXPECT_THAT(result.failure("crash::aborts"),
                StartsWith("case process was ended by SIGABRT (Aborted)\n" + at("crash::aborts")));
    EXPECT_THAT(result.failure("crash::exits_early"),
                StartsWith("case process exited with status 0 before the case ended\n" +
                           at("crash::exits_early")));
    EXPECT_THAT(result.failure("crash::closes_descriptors"),
                StartsWith("case closed or replaced the descriptor on which its process reports "
                           "to the runner, so how it ended is unknown\n" +
                           at("crash::closes_descriptors")));
    // Under AddressSanitizer the sanitizer reports the fault and ends the process itself.
    EXPECT_THAT(first_line(result.failure("crash::segfaults")),
                testing::MatchesRegex("case process was ended by SIGSEGV \\(Segmentation fault\\)|"
                                      "case process exited with status [1-9][0-9]* before the "
                                      "case ended"));
    const std::string terminated = result.failure("crash::throws_through_noexcept");
    EXPECT_THAT(terminated, StartsWith("case process was ended by SIGABRT (Aborted)\n" +
                                       at("crash::throws_through_noexcept") + "\n  output:\n"));
    EXPECT_THAT(terminated, HasSubstr("std::runtime_error"));
    EXPECT_THAT(terminated, HasSubstr("thrown too far"));
  }

  // A quarter of a second is the shortest limit that gives these verdicts on a loaded machine
  // and under the sanitizers: the cases that hang never end on their own.
  std::vector<std::vector<std::string>> hanging;
  hanging.reserve(RUNS.size());
  for (const auto& [isolation, threads] : RUNS) {
    hanging.push_back(
        {std::string(isolation), "--timeout", "0.25", "--test-threads", threads, "hangs"});
  }
  const std::vector<RunOutput> hung_runs = run_crash_programs(hanging);
  for (std::size_t run = 0; run < RUNS.size(); ++run) {
    SCOPED_TRACE(std::string(RUNS[run].first) + " " + RUNS[run].second);
    const RunOutput& hung = hung_runs[run];
    EXPECT_EQ(hung.status, EXIT_CASE_FAILED);
    EXPECT_EQ(hung.statuses(), (std::map<std::string, std::string>{
                                   {"crash::closes_descriptors_then_hangs", "FAILED"},
                                   {"crash::hangs", "FAILED"},
                                   {"crash::hangs_as_expected", "FAILED"},
                                   {"crash::hangs_with_helper", "FAILED"},
                                   {"crash::writes_over_64_kib_then_hangs", "FAILED"},
                               }));
    EXPECT_THAT(hung.out, HasSubstr("\nresult: FAILED. 0 passed; 5 failed; 0 ignored; "
                                    "19 filtered out; finished in "));
    EXPECT_THAT(hung.failure("crash::hangs"),
                StartsWith("case timed out after 0.25 s\n" + at("crash::hangs")));
    // A case expected to fail still fails when it runs out of time.
    EXPECT_THAT(hung.failure("crash::hangs_as_expected"),
                StartsWith("case timed out after 0.25 s\n" + at("crash::hangs_as_expected")));
  }
}

// ---- Worker isolation, on the crash table ---------------------------------------------------

// The JSON lines of the cases a run reported, by case name, without their durations. A
// sanitizer's report of a crash names process ids and the frames of the process it ran in, so
// such an output only counts as one.
std::map<std::string, std::string> json_cases(const RunOutput& result) {
  // Replaces the text between `lead` and the next `end`, if both are in `line`.
  const auto replace = [](std::string& line, std::string_view lead, std::string_view end,
                          const auto& by) {
    const std::size_t start = line.find(lead);
    const std::size_t stop = line.find(end, start + lead.size());
    if (start != std::string::npos && stop != std::string::npos) {
      const std::size_t from = start + lead.size();
      line.replace(from, stop - from, by(std::string_view(line).substr(from, stop - from)));
    }
  };
  std::map<std::string, std::string> cases;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view LEAD = R"({"type":"case","name":")";
    if (line.starts_with(LEAD)) {
      replace(line, R"("duration":)", ",", [](std::string_view) { return std::string("-"); });
      replace(line, R"("output":")", R"(","left_processes")", [](std::string_view output) {
        return std::string(
            output.find("Sanitizer") != std::string_view::npos ? "<a sanitizer's report>" : output);
      });
      const std::size_t name_end = line.find('"', LEAD.size());
      cases[line.substr(LEAD.size(), name_end - LEAD.size())] = line;
    }
  }
  return cases;
}

TEST(Workers, EachReportIsTheOneProcessIsolationGives) {
  // Each case with its own outcome, message, position, output and left processes; several cases
  // run in each worker, and each crash ends one.
  struct Run {
    std::vector<std::string_view> args;
    std::size_t cases;
  };
  // Not the case that looks for the marker of the case before: in a process of its own it finds
  // none, and in a worker what it finds and writes depends on what ran before (its own test
  // reads that).
  for (Run run : {Run{{"--timeout=120", "--skip=hangs", "--skip=escapes", "--skip=replays",
                       "--test-threads=1"},
                      17},
                  Run{{"--timeout=120", "--skip=hangs", "--skip=escapes", "--skip=replays",
                       "--test-threads=2"},
                      17}}) {
    SCOPED_TRACE(testing::PrintToString(run.args));
    run.args.emplace_back("--format=json");
    run.args.emplace_back("--isolation=process");
    const RunOutput process = run_crashes(run.args);
    run.args.back() = "--isolation=worker";
    const RunOutput worker = run_crashes(run.args);
    EXPECT_EQ(worker.status, process.status);
    EXPECT_EQ(json_cases(worker), json_cases(process));
    EXPECT_EQ(json_cases(worker).size(), run.cases);
  }
  // The cases that hang, each mode a program of its own, side by side: each takes its time limit.
  const std::vector<std::string> hanging{"--timeout=0.25", "--test-threads=4", "hangs",
                                         "--format=json"};
  std::vector<std::vector<std::string>> runs(2, hanging);
  runs[0].emplace_back("--isolation=process");
  runs[1].emplace_back("--isolation=worker");
  const std::vector<RunOutput> hung = run_crash_programs(runs);
  EXPECT_EQ(hung[1].status, hung[0].status);
  EXPECT_EQ(json_cases(hung[1]), json_cases(hung[0]));
  EXPECT_EQ(json_cases(hung[1]).size(), 5U);
}

TEST(Workers, AfterEachCrashANewWorkerRunsTheRest) {
  // One worker at a time: the first two cases each end theirs, a third runs the rest.
  const RunOutput result = run_crashes({"--isolation=worker", "--test-threads=1", "--timeout=120",
                                        "--exact", "crash::aborts", "crash::exits_early",
                                        "crash::passes", "crash::writes_output_then_fails"});
  EXPECT_EQ(result.order(),
            (std::vector<std::string>{"crash::aborts", "crash::exits_early", "crash::passes",
                                      "crash::writes_output_then_fails"}));
  EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{
                                   {"crash::aborts", "FAILED"},
                                   {"crash::exits_early", "FAILED"},
                                   {"crash::passes", "ok"},
                                   {"crash::writes_output_then_fails", "FAILED"},
                               }));
  EXPECT_EQ(result.failure("crash::aborts"),
            "case process was ended by SIGABRT (Aborted)\n" + at("crash::aborts"));
  EXPECT_EQ(result.failure("crash::exits_early"),
            "case process exited with status 0 before the case ended\n" + at("crash::exits_early"));
  EXPECT_THAT(result.failure("crash::writes_output_then_fails"),
              testing::EndsWith("  output:\n    to standard output\n    to standard error"));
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
                         "\n  at crates/zel-check/testing/crash_cases.cpp:"));
}

using zel_check_testing::living_processes_with;
using zel_check_testing::ProcessOptions;

// A "NAME=value" entry that marks the processes one test starts, and only those: programs
// started while it lives carry it in their environment.
class Marker {
 public:
  Marker()
      : entry_(NAME + std::string("=") + std::to_string(::getpid()) + "-" +
               std::to_string(next_++)) {
    ::setenv(NAME, entry_.c_str() + std::string_view(NAME).size() + 1, 1);
  }
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;
  ~Marker() {
    ::unsetenv(NAME);
    // What a failed test left behind must not outlive it.
    for (const pid_t pid : living_processes_with(entry_)) {
      ::kill(pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  [[nodiscard]] const std::string& entry() const { return entry_; }
  // The marked processes still running once those that were killed had time to end.
  [[nodiscard]] std::vector<pid_t> living() const {
    std::vector<pid_t> found = living_processes_with(entry_);
    for (int i = 0; i < 500 && !found.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = living_processes_with(entry_);
    }
    return found;
  }
  // The marked processes other than `runner`.
  [[nodiscard]] std::vector<pid_t> others(pid_t runner) const {
    std::vector<pid_t> found = living_processes_with(entry_);
    std::erase(found, runner);
    return found;
  }
  // Waits until `count` marked processes other than `runner` run; false if they do not within
  // 10 s.
  [[nodiscard]] bool wait_for(pid_t runner, std::size_t count = 1) const {
    for (int i = 0; i < 1000; ++i) {
      if (others(runner).size() >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static constexpr const char* NAME = "ZEL_CHECK_TEST_MARK";
  static inline int next_ = 0;
  std::string entry_;
};

// ---- What a case does to its process, in both modes that fork ----------------------------------

TEST(Isolation, ALongFailureBesideAnotherWriterIsItsOwnAndTheNextCaseRuns) {
  // The helper writes to the output the case's process shares with it while the case's long
  // failure is sent; no write of the helper may split how the case ended.
  const std::string message(zel_check_testing::LONG_MESSAGE_BYTES, 'm');
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(std::string(isolation) + " run " + std::to_string(run));
      const RunOutput result =
          run_crashes({isolation, "--test-threads=1", "--timeout=120", "--exact",
                       "crash::fails_long_beside_a_writer", "crash::passes"});
      EXPECT_EQ(result.statuses(), (std::map<std::string, std::string>{
                                       {"crash::fails_long_beside_a_writer", "FAILED" + LEFT_NOTE},
                                       {"crash::passes", "ok"}}));
      EXPECT_EQ(first_line(result.failure("crash::fails_long_beside_a_writer")), message);
    }
  }
}

TEST(Isolation, ACaseThatReadsStandardInputReadsNothing) {
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    const RunOutput result = run_crashes({isolation, "--exact", "crash::reads_standard_input"});
    EXPECT_EQ(result.status, EXIT_PASSED) << result.out;
  }
}

TEST(Isolation, StaleDescriptorsOfACaseReachNoReport) {
  // The run's JSON lines and its JUnit file stay whole: the case's writes to the numbers a
  // program opens first reach none of the runner's descriptors.
  const std::filesystem::path junit =
      std::filesystem::temp_directory_path() / ("zel_check_stale_" + std::to_string(::getpid()));
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    const auto run =
        run_process({ZEL_CRASH_FIXTURE, std::string(isolation), "--format=json", "--junit", junit,
                     "--exact", "crash::writes_to_stale_descriptors", "crash::passes"});
    std::ifstream file(junit);
    const std::string report{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(run.exit_status, EXIT_PASSED) << isolation << '\n' << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr("forged")));
    EXPECT_THAT(report, Not(HasSubstr("forged")));
    EXPECT_THAT(report, testing::EndsWith("</testsuites>\n"));
  }
  std::filesystem::remove(junit);
}

TEST(Isolation, AProcessThatEscapedItsGroupIsSaidSoAndHoldsNoneOfTheRunnersOutput) {
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const Marker marker;
    // Standard output is a pipe read to its end: a process holding it would hold up the run.
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_process({ZEL_CRASH_FIXTURE, std::string(isolation), "--format=json",
                                  "--exact", "crash::escapes_its_group"},
                                 {.environment = {marker.entry()}, .on_output = {}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_status, EXIT_PASSED);
    EXPECT_THAT(run.out, HasSubstr(R"("left_processes":false,"escaped_processes":1})"));
    // It is still there: the runner cannot reach it, and does not say it stopped it.
    EXPECT_EQ(marker.others(0).size(), 1U);
  }
  const Marker marker;
  const auto pretty = run_process({ZEL_CRASH_FIXTURE, "--exact", "crash::escapes_its_group"},
                                  {.environment = {marker.entry()}, .on_output = {}});
  EXPECT_THAT(pretty.out, HasSubstr("case crash::escapes_its_group ... ok (left 1 process running "
                                    "outside its process group, which the runner cannot stop)\n"));
}

TEST(Isolation, ACaseCannotPassOffTheMarkerOfTheCaseBefore) {
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    for (int run = 0; run < 5; ++run) {
      const RunOutput result = run_crashes({isolation, "--test-threads=1", "--exact",
                                            "crash::passes", "crash::replays_the_last_marker"});
      EXPECT_EQ(result.statuses(),
                (std::map<std::string, std::string>{{"crash::replays_the_last_marker", "FAILED"},
                                                    {"crash::passes", "ok"}}))
          << isolation;
    }
  }
}

TEST(RunnerProcess, WhatTheProgramDidToSigchldChangesNoOutcome) {
  // A program that ignores SIGCHLD, or reaps every child in a handler, before its run.
  for (const std::string_view sigchld : {"ignore", "reap"}) {
    for (const std::string_view isolation : CRASH_ISOLATIONS) {
      SCOPED_TRACE(std::string(sigchld) + " " + std::string(isolation));
      const auto run = run_process(
          {ZEL_CRASH_FIXTURE, std::string(isolation), "--timeout=60", "--repeat=10", "--exact",
           "crash::aborts", "crash::exits_early", "crash::passes"},
          {.environment = {"ZEL_CRASH_FIXTURE_SIGCHLD=" + std::string(sigchld)}, .on_output = {}});
      EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
      EXPECT_THAT(run.out, HasSubstr("repetitions: 10 run, 10 failed"));
      EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
      EXPECT_THAT(run.out, Not(HasSubstr("case process exited with status 0 before the case "
                                         "ended\n" +
                                         at("crash::aborts"))));
      EXPECT_THAT(run.out,
                  HasSubstr("\n---- crash::aborts ----\ncase process was ended by SIGABRT"));
    }
  }
}

TEST(RunnerProcess, AThreadStartedBeforeTheRunIsSaidBeforeAnyCaseRuns) {
  for (const std::string_view isolation : CRASH_ISOLATIONS) {
    const auto run =
        run_process({ZEL_CRASH_FIXTURE, std::string(isolation), "--exact", "crash::passes"},
                    {.environment = {"ZEL_CRASH_FIXTURE_THREAD=1"}, .on_output = {}});
    EXPECT_EQ(run.exit_status, EXIT_PASSED);
    EXPECT_THAT(run.err, StartsWith("warning: 1 other thread runs in this process; the cases' "
                                    "processes are forked with this thread only"));
  }
  // Without isolation nothing is forked, and nothing to say.
  const auto none = run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--exact", "crash::passes"},
                                {.environment = {"ZEL_CRASH_FIXTURE_THREAD=1"}, .on_output = {}});
  EXPECT_EQ(none.err, "");
}

TEST(RunnerProcess, WithoutIsolationACaseThatEndsTheProcessFailsTheRun) {
  for (const std::string_view name : {"crash::exits_early", "crash::quick_exits"}) {
    const auto run = run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--test-threads=1",
                                  "--exact", "crash::passes", std::string(name)});
    EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED) << name;
    EXPECT_THAT(run.err,
                testing::EndsWith("error: the process exited while case " + std::string(name) +
                                  " was running; the run ends without its report\n"));
  }
}

TEST(RunnerProcess, WithoutIsolationTheCaseThatEndsTheProcessIsTheOneNamed) {
  // `crash::hangs` comes first in the table, so it runs in the first slot while the second
  // slot's case ends the process.
  for (int run_number = 0; run_number < 3; ++run_number) {
    const auto run =
        run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--test-threads=2", "--exact",
                     "crash::hangs", "crash::quick_exits"},
                    {.environment = {}, .on_output = {}, .time_limit = std::chrono::seconds(60)});
    EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
    EXPECT_THAT(run.err, testing::EndsWith("error: the process exited while case "
                                           "crash::quick_exits was running; the run ends "
                                           "without its report\n"));
  }
}

TEST(RunnerProcess, WithoutIsolationWhatWasReportedBeforeACaseEndedTheProcessIsWritten) {
  // Into a pipe the report's lines wait before they are written; the process's end must not
  // lose them. `crash::passes` comes first in the table.
  const auto run = run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--test-threads=1",
                                "--exact", "crash::passes", "crash::quick_exits"});
  EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
  EXPECT_THAT(run.out, testing::HasSubstr("\ncase crash::passes ... ok\n"));
}

// Runs `argv` (the program first) in the foreground of a new terminal, with the environment
// entries `environment` added, and calls `on_read` with all that the terminal showed so far each
// time it receives more; what it showed, and the wait status. The terminal passes on what the
// program writes as it stands (a line feed stays a line feed). The program starts with the
// default action of the signals that end a process; should it run past
// `zel_check_testing::LONGEST_RUN`, it is killed and the test fails.
std::pair<std::string, int> run_program_on_a_terminal(
    const std::vector<std::string>& args, const std::vector<std::string>& environment,
    const std::function<void(std::string_view)>& on_read = {}) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));  // exec takes them non-const
  }
  argv.push_back(nullptr);
  int terminal = -1;
  int other_end = -1;
  termios settings{};
  if (::openpty(&terminal, &other_end, nullptr, nullptr, nullptr) != 0 ||
      ::tcgetattr(other_end, &settings) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {"", -1};
  }
  settings.c_oflag &= ~tcflag_t{OPOST};
  ::tcsetattr(other_end, TCSANOW, &settings);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(terminal);
    if (::login_tty(other_end) != 0) {
      ::_exit(127);
    }
    ::putenv(const_cast<char*>(zel_check_testing::NO_DURATIONS_CACHE.data()));
    for (const std::string& entry : environment) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    zel_check_testing::default_signals_for_exec();
    ::execv(argv.front(), argv.data());
    ::_exit(127);
  }
  // The terminal's other end stays open here until the program has ended: were it closed, a read
  // of this end could fail before handing over what the program wrote last. A read that finds
  // nothing first takes in what the terminal still holds, so once the program has ended, reading
  // until nothing is left gets every byte.
  std::string shown;
  const auto read_what_is_there = [&] {
    std::array<char, 4096> bytes{};
    for (ssize_t count = 0; (count = ::read(terminal, bytes.data(), bytes.size())) > 0;) {
      shown.append(bytes.data(), static_cast<std::size_t>(count));
      if (on_read) {
        on_read(shown);
      }
    }
  };
  ::fcntl(terminal, F_SETFL, O_NONBLOCK);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + zel_check_testing::LONGEST_RUN;
  while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << args.front() << " still ran after " << zel_check_testing::LONGEST_RUN.count()
                    << " s on the terminal: killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    ::poll(&ready, 1, 10);
    read_what_is_there();
  }
  read_what_is_there();
  ::close(other_end);
  ::close(terminal);
  return {shown, status};
}

// Runs the crash fixture with `args` on a new terminal (see above).
std::pair<std::string, int> run_on_a_terminal(const std::vector<std::string>& args,
                                              const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{ZEL_CRASH_FIXTURE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program_on_a_terminal(argv, environment);
}

TEST(RunnerProcess, OnATerminalTheReportIsColouredUnlessNoColorIsSet) {
  const auto [coloured, status] = run_on_a_terminal({"--exact", "crash::passes"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_PASSED) << coloured;
  EXPECT_THAT(coloured, HasSubstr("case crash::passes ... \x1b[32mok\x1b[0m"));
  const auto plain = run_on_a_terminal({"--exact", "crash::passes"}, {"NO_COLOR=1"}).first;
  EXPECT_THAT(plain, HasSubstr("case crash::passes ... ok"));
  EXPECT_THAT(plain, Not(testing::ContainsRegex("\x1b\\[[0-9;]*m")));
}

TEST(RunnerProcess, OnATerminalAStatusLineSaysWhereTheRunStandsAndGoesAtTheEnd) {
  const std::vector<std::string> args = {"--timeout=0.25", "--exact", "crash::hangs"};
  const std::string_view line = "0/1 finished, 0 failed; running: crash::hangs (0s)";
  // The three runs side by side: each takes the time limit of its case.
  std::vector<std::string> json = args;
  json.emplace_back("--format=json");
  auto json_run = std::async(std::launch::async, [&json] { return run_on_a_terminal(json); });
  auto piped_run = std::async(std::launch::async, [] {
    return run_process({ZEL_CRASH_FIXTURE, "--timeout=0.25", "--exact", "crash::hangs"});
  });
  const auto [shown, status] = run_on_a_terminal(args, {"NO_COLOR=1"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_CASE_FAILED) << shown;
  const std::size_t drawn = shown.find(line);
  ASSERT_NE(drawn, std::string::npos) << shown;
  // Erased before the report goes on, and not drawn again once the run ended.
  EXPECT_EQ(shown.substr(drawn + line.size(), 4), "\r\x1b[K") << shown;
  EXPECT_THAT(shown.substr(shown.rfind("\r\x1b[K")), Not(HasSubstr("finished, "))) << shown;
  EXPECT_THAT(shown, HasSubstr("case crash::hangs ... FAILED"));

  // Not in the JSON report, and never where the output is not a terminal.
  EXPECT_THAT(json_run.get().first, Not(HasSubstr("finished, ")));
  const auto piped = piped_run.get();
  EXPECT_THAT(piped.out, HasSubstr("case crash::hangs ... FAILED"));
  EXPECT_THAT(piped.out, Not(HasSubstr("finished, ")));
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
}

TEST(RunnerProcess, OnATerminalTheStatusLineIsUnderTheReportEachTimeTheTerminalReceivesIt) {
  // Quick cases, one after another, each in a process of its own: the report's writes come
  // apart, and each time the terminal receives more during the run, its last line is the status
  // line. A read can still end inside a write (the terminal passes it on in parts, now and
  // then): nine reads in ten are asked for, as a person watching it would see it.
  const std::string cases = "300";
  const std::regex status_line("[0-9]+/" + cases + " finished, 0 failed(; running: .*)?");
  std::size_t received = 0;
  std::vector<std::string> without;  // the last lines shown without the status line
  const auto [shown, status] = run_program_on_a_terminal(
      {ZEL_TRIVIAL_PROGRAM, "--isolation=process", "--test-threads=1"},
      {"ZEL_TRIVIAL_CASES=" + cases, "NO_COLOR=1"}, [&](std::string_view so_far) {
        if (so_far.find("\nresult: ") != std::string_view::npos) {
          return;  // the run is over
        }
        ++received;
        // The last line: after the last line feed, and after what erased that line.
        std::string_view last = so_far.substr(so_far.rfind('\n') + 1);
        if (const std::size_t erased = last.rfind("\x1b[K"); erased != std::string_view::npos) {
          last.remove_prefix(erased + 3);
        }
        if (!std::regex_match(last.begin(), last.end(), status_line)) {
          without.emplace_back(last);
        }
      });
  EXPECT_THAT(shown, HasSubstr("\nresult: ok. " + cases + " passed;"));
  EXPECT_GE(received, 10U);
  EXPECT_LE(without.size() * 10, received) << testing::PrintToString(without);
}

TEST(RunnerProcess, WithoutATemporaryFileForItsFailuresTheTextReportIsAUsageError) {
  // The text report keeps its failed cases' reports in a temporary file; the JSON report needs
  // none.
  for (const auto& [format, status] :
       {std::pair{"--format=pretty", EXIT_USAGE}, std::pair{"--format=terse", EXIT_USAGE},
        std::pair{"--format=json", EXIT_PASSED}}) {
    const auto run = run_process({ZEL_FIXTURE, format, "--exact", "fixture::passes"},
                                 {.environment = {"TMPDIR=/nonexistent"}, .on_output = {}});
    EXPECT_EQ(run.exit_status, status) << format;
    if (status == EXIT_USAGE) {
      EXPECT_EQ(run.err,
                "error: cannot make a temporary file for the report's failures: No such file or "
                "directory\n");
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(RunnerProcess, ASignalTheRunnerWasStartedIgnoringStaysIgnored) {
  // Under nohup SIGHUP is ignored: the run goes on to its end, where the hanging case's time
  // limit fails it.
  bool sent = false;
  const auto run = run_process(
      {"/bin/sh", "-c", R"(trap '' HUP && exec "$0" --timeout=0.25 --exact crash::hangs)",
       ZEL_CRASH_FIXTURE},
      {.environment = {}, .on_output = [&](pid_t pid, std::string_view out) {
         if (!sent && out.find("running 1 case\n") != std::string_view::npos) {
           ::kill(pid, SIGHUP);
           sent = true;
         }
       }});
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED) << run.out;
  EXPECT_THAT(run.out, HasSubstr("case timed out after 0.25 s"));
  EXPECT_THAT(run.out, Not(HasSubstr("interrupted")));
}

TEST(RunnerProcess, ACaseThatReadsStandardInputOnATerminalIsNotStopped) {
  // The runner in the foreground of a terminal, as a person runs it.
  const auto [shown, status] =
      run_on_a_terminal({"--timeout=20", "--exact", "crash::reads_standard_input"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_PASSED) << shown;
  EXPECT_THAT(shown, HasSubstr("case crash::reads_standard_input ... "));
  EXPECT_THAT(shown, Not(HasSubstr("timed out")));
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

// ---- Process supervision --------------------------------------------------------------------

TEST(Supervision, ACaseEndsWithItsProcessAndWhatItLeftRunningIsStoppedAndSaid) {
  const Marker marker;
  // In-process runner: the pretty report notes it, and the case is no longer timed out.
  const auto started = std::chrono::steady_clock::now();
  const RunOutput result =
      run_crashes({"--timeout=5", "--exact", "crash::leaves_background_process"});
  EXPECT_EQ(result.status, EXIT_PASSED) << result.out;
  EXPECT_EQ(
      result.statuses(),
      (std::map<std::string, std::string>{{"crash::leaves_background_process", "ok" + LEFT_NOTE}}));
  EXPECT_THAT(result.out, HasSubstr("\ncases that left processes running:\n"
                                    "    crash::leaves_background_process\n"));
  // Well before the background process's 30 s or the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_THAT(marker.living(), testing::IsEmpty());

  // The self-check program, with no time limit: the same in its JSON lines.
  const auto run = run_process(
      {ZEL_CRASH_FIXTURE, "--format=json", "--exact", "crash::leaves_background_process"},
      {.environment = {marker.entry()}, .on_output = {}});
  EXPECT_EQ(run.exit_status, EXIT_PASSED);
  EXPECT_THAT(run.out, HasSubstr(R"("outcome":"passed")"));
  EXPECT_THAT(run.out, HasSubstr(R"(,"left_processes":true,"escaped_processes":0})"));
  EXPECT_THAT(marker.living(), testing::IsEmpty());
}

TEST(Supervision, ATimeoutStopsEveryProcessOfTheCase) {
  const Marker marker;
  // One case leaves a helper running; the other closes every descriptor, pipes included.
  const RunOutput result = run_crashes({"--timeout=0.5", "--exact", "crash::hangs_with_helper",
                                        "crash::closes_descriptors_then_hangs"});
  EXPECT_EQ(result.statuses(),
            (std::map<std::string, std::string>{{"crash::closes_descriptors_then_hangs", "FAILED"},
                                                {"crash::hangs_with_helper", "FAILED"}}));
  EXPECT_THAT(result.failure("crash::hangs_with_helper"),
              StartsWith("case timed out after 0.5 s\n"));
  EXPECT_THAT(result.failure("crash::closes_descriptors_then_hangs"),
              StartsWith("case timed out after 0.5 s\n"));
  EXPECT_THAT(marker.living(), testing::IsEmpty());
}

// A reporter that notes each case's outcome and ignores the rest.
class RecordingReporter : public detail::Reporter {
 public:
  void run_started(const detail::RunStart& /*start*/) override {}
  void case_ended(const Case& row, const detail::Outcome& outcome) override {
    ended.emplace_back(row.name, outcome.status);
  }
  void run_stopped(const detail::Stop& /*stop*/, std::span<const Case* const> /*stopped*/,
                   std::span<const Case* const> /*not_run*/) override {}
  void run_ended(const detail::RunEnd& /*end*/) override {}

  std::vector<std::pair<std::string_view, detail::Status>> ended;
};

// A reporter that fails as a full disk would, once a helper of the running case is there.
class ThrowingReporter final : public RecordingReporter {
 public:
  explicit ThrowingReporter(const Marker& marker) : marker_(marker) {}
  void case_ended(const Case& /*row*/, const detail::Outcome& /*outcome*/) override {
    EXPECT_TRUE(marker_.wait_for(::getpid()));
    throw std::runtime_error("no space left on the report's disk");
  }

 private:
  const Marker& marker_;
};

// Runs `cases` with `options` through the dispatcher, reporting to `reporter`.
detail::Verdict dispatch(std::span<const Case* const> cases, const detail::Options& options,
                         detail::Reporter& reporter) {
  detail::InterruptScope interrupt(2 * options.threads);
  return detail::dispatch(
      {cases, 0, std::nullopt}, options, reporter, interrupt,
      detail::execution_of(detail::execution_mode(options.isolation), cases, interrupt));
}

TEST(Supervision, AReporterThatThrowsLeavesNoProcessBehind) {
  const Marker marker;
  const std::array cases{&crash_case("crash::hangs_with_helper"), &crash_case("crash::passes")};
  detail::Options options;
  options.threads = 2;
  options.isolation = detail::Isolation::Process;
  ThrowingReporter reporter(marker);
  EXPECT_THROW((void)dispatch(cases, options, reporter), std::runtime_error);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child, running or unreaped
  EXPECT_EQ(errno, ECHILD);
  EXPECT_THAT(marker.living(), testing::IsEmpty());
}

TEST(Supervision, EveryAcceptedTimeoutWorks) {
  // Limits beyond what the clock can add mean no limit.
  for (const std::string_view timeout : {"--timeout=9.3e9", "--timeout=1e10", "--timeout=1e300"}) {
    const RunOutput result = run_crashes({timeout, "--exact", "crash::passes"});
    EXPECT_EQ(result.status, EXIT_PASSED) << timeout << '\n' << result.out;
  }
  const RunOutput tiny = run_crashes({"--timeout=1e-300", "--exact", "crash::hangs"});
  EXPECT_THAT(tiny.failure("crash::hangs"), StartsWith("case timed out after 1e-300 s\n"));
  // 10^9 s is the longest limit; above it there is none.
  for (const auto& [seconds, limited] : {std::pair{1e9, true}, std::pair{1.000001e9, false}}) {
    detail::Options options;
    options.timeout_seconds = seconds;
    EXPECT_EQ(detail::time_limit(options).has_value(), limited) << seconds;
  }
}

void sleeps() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
constexpr std::array SLOW{make_case<sleeps>("slow::sleeps")};

TEST(Supervision, ACaseRunningLongIsNamedOnceOnStandardErrorInEveryModeAndFormat) {
  // The threshold is 60 s; only tests shorten it.
  struct Restore {
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    explicit Restore(std::chrono::milliseconds threshold) {
      detail::set_long_case_threshold(threshold);
    }
    ~Restore() { detail::set_long_case_threshold(std::chrono::seconds(60)); }
  } const restore(std::chrono::milliseconds(50));
  // Without isolation, one case at a time runs on the runner's own thread; more run on others.
  for (const std::vector<std::string_view>& args : {
           std::vector<std::string_view>{"--isolation=worker"},
           std::vector<std::string_view>{"--isolation=process", "--format=json"},
           std::vector<std::string_view>{"--isolation=none", "--test-threads=1", "--quiet"},
           std::vector<std::string_view>{"--isolation=none", "--test-threads=2", "--format=json"},
       }) {
    const RunOutput result = run_table(SLOW, args);
    EXPECT_EQ(result.status, EXIT_PASSED) << testing::PrintToString(args);
    EXPECT_EQ(result.err, "case slow::sleeps has been running for over 0.05 s\n")
        << testing::PrintToString(args);
  }
}

// Many trivial passing cases.
void trivial() {}
constexpr zel_check_testing::ManyCases<200> MANY_CASES(case_function<trivial>);
constexpr std::span<const Case> MANY = MANY_CASES.table;

// Lowers this process's limit of open files while it lives.
class OpenFilesLimit {
 public:
  explicit OpenFilesLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
  ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(Supervision, MoreThreadsThanDescriptorsAllowAreLoweredAndSaid) {
  const OpenFilesLimit limit(64);
  const RunOutput result = run_table(MANY, {"--test-threads", "1000"});
  EXPECT_EQ(result.status, EXIT_PASSED);
  EXPECT_THAT(result.out, HasSubstr("result: ok. 200 passed; 0 failed;"));
  EXPECT_THAT(result.err, testing::MatchesRegex("note: running up to [0-9]+ cases at once instead "
                                                "of 1000: the limit of 64 open files allows no "
                                                "more\n"));
}

// A reporter that takes every free descriptor once `running` cases started, as another part of
// the program might, and gives them back at its end.
class DescriptorEater final : public RecordingReporter {
 public:
  explicit DescriptorEater(std::size_t running) : running_(running) {}
  DescriptorEater(const DescriptorEater&) = delete;
  DescriptorEater& operator=(const DescriptorEater&) = delete;
  ~DescriptorEater() override {
    for (const int fd : eaten_) {
      ::close(fd);
    }
  }
  void case_started(const Case& /*row*/, Clock::time_point /*started*/) override {
    if (--running_ == 0) {
      for (int fd = 0; (fd = ::dup(STDERR_FILENO)) >= 0;) {
        eaten_.push_back(fd);
      }
    }
  }

 private:
  std::size_t running_;
  std::vector<int> eaten_;
};

TEST(Supervision, TheRunnersShortageOfDescriptorsFailsNoCase) {
  const OpenFilesLimit limit(128);
  std::vector<const Case*> cases;
  for (const Case& row : MANY.first(24)) {
    cases.push_back(&row);
  }
  detail::Options options;
  options.isolation = detail::Isolation::Process;
  {
    // Other cases still run: each start waits for one of them to end, and then succeeds.
    options.threads = 4;
    DescriptorEater reporter(options.threads);
    const detail::Verdict verdict = dispatch(cases, options, reporter);
    EXPECT_FALSE(verdict.stop) << verdict.stop.value_or(detail::Stop{}).error;
    EXPECT_EQ(reporter.ended.size(), cases.size());
    EXPECT_TRUE(std::ranges::all_of(
        reporter.ended, [](const auto& ended) { return ended.second == detail::Status::Passed; }));
  }
  {
    // Nothing runs any more: the run stops, and says why.
    options.threads = 1;
    DescriptorEater reporter(options.threads);
    const detail::Verdict verdict = dispatch(cases, options, reporter);
    EXPECT_EQ(verdict.stop.value_or(detail::Stop{}).error,
              "could not start a case's process: pipe: Too many open files");
    EXPECT_EQ(reporter.ended.size(), 1U);
  }
  // The program: a clear message and exit status 2, with nothing failed. Of its 10 descriptors
  // the standard ones, the report, its temporary file for failures and the interrupt pipe hold
  // seven: a case's process needs four more, a worker five. (Two stay free between starts,
  // which a sanitizer's own checks use.)
  for (const auto& [isolation, error] :
       {std::pair{"process", "could not start a case's process: pipe: Too many open files"},
        std::pair{"worker", "could not start a worker process: pipe: Too many open files"}}) {
    const auto run = run_process(
        {"/bin/sh", "-c", R"(ulimit -n 10 && exec "$0" --isolation="$1" --exact crash::passes)",
         ZEL_CRASH_FIXTURE, isolation});
    EXPECT_EQ(run.exit_status, EXIT_USAGE) << isolation;
    EXPECT_THAT(run.err, testing::EndsWith("error: " + std::string(error) + "\n"));
    EXPECT_THAT(run.out,
                HasSubstr("\nrun " + std::string(error) + "\nnot run:\n    crash::passes\n"));
  }
}

TEST(Supervision, AnInterruptStopsTheRunAndReportsWhatFinished) {
  for (const auto& [isolation, signal] :
       {std::pair{CRASH_ISOLATIONS[0], SIGINT}, std::pair{CRASH_ISOLATIONS[0], SIGTERM},
        std::pair{CRASH_ISOLATIONS[0], SIGHUP}, std::pair{CRASH_ISOLATIONS[1], SIGINT}}) {
    SCOPED_TRACE(std::string(isolation) + " " + ::sigabbrev_np(signal));
    const Marker marker;
    const std::filesystem::path junit =
        std::filesystem::temp_directory_path() /
        ("zel_check_interrupt_" + std::to_string(::getpid()) + ".xml");
    bool sent = false;
    const ProcessOptions watch{
        .environment = {marker.entry()}, .on_output = [&](pid_t pid, std::string_view out) {
          if (!sent && out.find("case crash::aborts ... FAILED\n") != std::string_view::npos) {
            // The next case and its helper run: its process, and the helper it started.
            EXPECT_TRUE(marker.wait_for(pid, 2));
            ::kill(pid, signal);
            sent = true;
          }
        }};
    const auto run = run_process(
        {ZEL_CRASH_FIXTURE, std::string(isolation), "--test-threads=1", "--junit", junit, "--exact",
         "crash::aborts", "crash::hangs_with_helper", "crash::passes"},
        watch);
    // After its report the runner ends by the signal, so that a shell stops a loop over it.
    EXPECT_EQ(run.signal, signal);
    const std::string name = "SIG" + std::string(::sigabbrev_np(signal));
    EXPECT_THAT(run.out, HasSubstr("case crash::aborts ... FAILED\n\nrun interrupted by " + name +
                                   "\nstopped while running:\n    crash::hangs_with_helper\n"
                                   "not run:\n    crash::passes\n"));
    EXPECT_THAT(run.out, HasSubstr("\n---- crash::aborts ----\n"));
    EXPECT_THAT(run.out, HasSubstr("\nresult: interrupted by " + name +
                                   ". 0 passed; 1 failed; 0 ignored; 21 filtered out;"));
    std::ifstream file(junit);
    const std::string report{std::istreambuf_iterator<char>(file), {}};
    std::filesystem::remove(junit);
    // The crash and the case stopped while it ran are errors, never green.
    EXPECT_THAT(report, HasSubstr(R"(tests="3" failures="0" errors="2" skipped="1")"));
    EXPECT_THAT(report,
                HasSubstr(R"(<error message="stopped while running: interrupted by )" + name));
    EXPECT_THAT(report, HasSubstr(R"(<skipped message="not run: interrupted by )" + name));
    EXPECT_THAT(marker.living(), testing::IsEmpty());
  }
}

TEST(Supervision, ASecondInterruptEndsTheRunAtOnce) {
  // Without isolation the running case is waited for after a first interrupt; here it hangs.
  const Marker marker;
  const auto run =
      run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--exact", "crash::hangs_with_helper"},
                  {.environment = {marker.entry()},
                   .on_output = [&marker, sent = false](pid_t pid, std::string_view out) mutable {
                     if (!sent && out.find("running 1 case\n") != std::string_view::npos) {
                       EXPECT_TRUE(marker.wait_for(pid));  // the case runs
                       ::kill(pid, SIGINT);
                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                       ::kill(pid, SIGINT);
                       // Without isolation nothing stops the helper, which holds standard error.
                       for (const pid_t helper : marker.others(pid)) {
                         ::kill(helper, SIGKILL);
                       }
                       sent = true;
                     }
                   }});
  EXPECT_EQ(run.signal, SIGINT) << run.exit_status << '\n' << run.out << run.err;
}

TEST(Supervision, WithoutIsolationWhatCasesWriteStaysOutOfTheReport) {
  const auto run = run_process({ZEL_CRASH_FIXTURE, "--isolation=none", "--format=json", "--exact",
                                "crash::writes_output_then_fails"});
  EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with('{') && line.ends_with('}')) << line;
  }
  EXPECT_EQ(run.err, "to standard output\nto standard error\n");
}

TEST(Supervision, AProcessForkedByTheCaseSendsNoOutcome) {
  const RunOutput result = run_crashes({"--exact", "crash::grandchild_returns"});
  EXPECT_EQ(result.status, EXIT_PASSED) << result.failure("crash::grandchild_returns");
}

TEST(Supervision, OutputIsKeptUpTo64KiBAndACutIsSaid) {
  const RunOutput result =
      run_crashes({"--timeout=0.5", "--exact", "crash::writes_64_kib_then_fails",
                   "crash::writes_over_64_kib_then_hangs"});
  const std::string kept(zel_check_testing::OUTPUT_LIMIT_BYTES, 'x');
  EXPECT_THAT(result.failure("crash::writes_64_kib_then_fails"),
              testing::EndsWith("\n  output:\n    " + kept));
  const std::string over = result.failure("crash::writes_over_64_kib_then_hangs");
  EXPECT_THAT(over, StartsWith("case timed out after 0.5 s\n"));
  EXPECT_THAT(over,
              testing::EndsWith("\n  output:\n    " + kept + "\n    [output cut at 65536 bytes]"));
}

#if defined(__x86_64__)
// Makes dup2 and dup3 fail with EBADF in this process and every process it forks.
bool forbid_dup2() {
  std::array filter{
      sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_dup2, 2, 0),
      sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_dup3, 1, 0),
      sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EBADF),
  };
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(Supervision, ACaseWhoseOutputCannotBeRedirectedDoesNotRun) {
  // The runner runs in a child of this test, where dup2 fails, and sends its report back.
  std::array<int, 2> report{};
  ASSERT_EQ(::pipe(report.data()), 0);
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    ::close(report[0]);
    if (!forbid_dup2()) {
      ::_exit(99);
    }
    const std::array<std::string_view, 3> args{"fixture", "--exact", "crash::passes"};
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(zel_check_testing::crash_cases(), args, out, err);
    const std::string text = out.str();
    [[maybe_unused]] const ssize_t written = ::write(report[1], text.data(), text.size());
    ::_exit(status);
  }
  ::close(report[1]);
  RunOutput result;
  const bool read =
      zel_check_testing::read_to_end(report[0], result.out, zel_check_testing::LONGEST_RUN);
  ::close(report[0]);
  const std::optional<int> ended = zel_check_testing::wait_or_kill(
      runner, read ? zel_check_testing::LONGEST_RUN : std::chrono::seconds(0));
  if (!read || !ended) {
    FAIL() << "the run did not end within " << zel_check_testing::LONGEST_RUN.count()
           << " s: killed";
  }
  const int status = *ended;
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CASE_FAILED);
  EXPECT_EQ(result.failure("crash::passes"),
            "case process exited with status 125 before the case ended\n" + at("crash::passes") +
                "\n  output:\n"
                "    zel_check: cannot set up the case's descriptors: Bad file descriptor");
}
#endif

}  // namespace
}  // namespace zel_check
