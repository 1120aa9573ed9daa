// Stopping and repeating a run: --fail-fast, --repeat, --until-failure, through `run` with small
// tables, in every isolation mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/reaping.hpp"
#include "zel_check/runner.hpp"
#include "zel_check_testing/crash_cases.hpp"
#include "zel_check_testing/many_cases.hpp"
#include "zel_check_testing/temporary_path.hpp"

namespace zel_check {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view ISOLATIONS[] = {"--isolation=process", "--isolation=worker",
                                           "--isolation=none"};

// ---- Where the cases of a run meet ------------------------------------------------------------
//
// The cases of a run are threads of this process or processes of their own; both see files. Each
// run gets a directory of its own, which the cases find through `Scratch::directory`.

class Scratch {
 public:
  Scratch() {
    directory() = place_.path();
    std::filesystem::create_directories(directory());
    runner() = ::getpid();
  }

  static std::filesystem::path& directory() {
    static std::filesystem::path path;
    return path;
  }
  /// The runner's process: this test's.
  static pid_t& runner() {
    static pid_t pid = 0;
    return pid;
  }

  [[nodiscard]] static std::string read(const std::string& name) {
    std::ifstream file(directory() / name);
    return {std::istreambuf_iterator<char>(file), {}};
  }

 private:
  zel_check_testing::TemporaryPath place_{"zel_stopping_test_"};
};

// How often the case `name` ran in this run, this one included.
std::uintmax_t count_run(const std::string& name) {
  const std::filesystem::path path = Scratch::directory() / name;
  std::ofstream(path, std::ios::app) << '.';
  return std::filesystem::file_size(path);
}

// Waits until `condition` holds, for 10 s at most; whether it came to hold.
template <class Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

CaseResult passes() { return {}; }
CaseResult fails() { return std::unexpected("fails"); }

constexpr Case row(std::string_view name, CaseFunction function, bool ignored = false,
                   FailureExpectation expected = FailureExpectation::None) {
  return {.name = name,
          .ignored = ignored,
          .source_file = "crates/zel-check/src/stopping_test.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .expected_failure = {.kind = expected, .message = {}},
          .function = function};
}

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
  std::string junit;  ///< the JUnit report, when one was asked for
};

// Runs `table` as the program "stopping", with a JUnit report when `junit` is set.
RunOutput run_table(std::span<const Case> table, std::vector<std::string_view> args,
                    bool junit = false) {
  const Scratch scratch;
  const std::string junit_arg = "--junit=" + (Scratch::directory() / "report.xml").string();
  args.insert(args.begin(), "stopping");
  if (junit) {
    args.emplace_back(junit_arg);
  }
  std::ostringstream out;
  std::ostringstream err;
  RunOutput result;
  result.status = run(table, args, out, err);
  result.out = out.str();
  result.err = err.str();
  result.junit = junit ? Scratch::read("report.xml") : "";
  return result;
}

std::string joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (const std::string_view arg : args) {
    text.append(text.empty() ? "" : " ").append(arg);
  }
  return text;
}

// The first line of `text` that holds `fragment`, or nothing.
std::string line_with(const std::string& text, std::string_view fragment) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(fragment) != std::string::npos) {
      return line;
    }
  }
  return {};
}

// ---- --fail-fast --------------------------------------------------------------------------------

// A case expected to fail that fails passes, and an ignored case does not run: neither stops.
constexpr Case LINE[] = {
    row("line::first", passes),
    row("line::fails_as_expected", fails, false, FailureExpectation::Any),
    row("line::ignored", fails, true),
    row("line::second", fails),
    row("line::third", passes),
    row("line::fourth", fails),
};

TEST(FailFast, StartsNoCaseAfterAFailedOneAndNamesTheCasesNotRun) {
  const std::string stopped = "stopped after a failed case (--fail-fast)";
  struct Expected {
    std::vector<std::string_view> args;
    std::vector<std::string> in_report;
  };
  const std::vector<Expected> rows = {
      {{"--format=pretty"},
       {"case line::first ... ok\ncase line::fails_as_expected ... ok\n"
        "case line::ignored ... ignored\ncase line::second ... FAILED\n\nrun " +
            stopped + "\nnot run:\n    line::third\n    line::fourth\n\nfailures:\n",
        "\nresult: FAILED, " + stopped +
            ". 2 passed; 1 failed; 1 ignored; 0 filtered out; finished in "}},
      {{"-q"}, {"..iF\n\nrun " + stopped + "\nnot run:\n    line::third\n"}},
      {{"--format=json"},
       {R"("name":"line::second","outcome":"failed")",
        R"({"type":"interrupted","reason":")" + stopped +
            R"(","stopped":[],"not_run":["line::third","line::fourth"]})" + '\n' +
            R"({"type":"summary","outcome":"failed","passed":2,"failed":1,"ignored":1,)"}},
  };
  for (const std::string_view isolation : ISOLATIONS) {
    for (const auto& [args, in_report] : rows) {
      std::vector<std::string_view> all = args;
      all.insert(all.end(), {isolation, "--test-threads=1", "--fail-fast"});
      SCOPED_TRACE(joined(all));
      const RunOutput result = run_table(LINE, all, true);
      EXPECT_EQ(result.status, EXIT_CASE_FAILED);
      EXPECT_EQ(result.err, "");
      for (const std::string& part : in_report) {
        EXPECT_THAT(result.out, HasSubstr(part));
      }
      EXPECT_THAT(result.out, Not(HasSubstr("line::fourth ...")));
      EXPECT_THAT(result.junit, HasSubstr(R"(tests="6" failures="1" errors="0" skipped="3")"));
      EXPECT_THAT(result.junit, HasSubstr(R"(<testcase name="line::third" classname="line")"));
      EXPECT_THAT(result.junit, HasSubstr("<skipped message=\"not run: " + stopped + "\"/>"));
    }
  }
}

TEST(FailFast, WithoutAFailedCaseEveryCaseRuns) {
  for (const std::string_view isolation : ISOLATIONS) {
    const RunOutput result = run_table(
        LINE, {isolation, "--fail-fast", "--skip=second", "--skip=fourth", "--format=json"});
    EXPECT_EQ(result.status, EXIT_PASSED) << isolation;
    EXPECT_THAT(result.out, Not(HasSubstr(R"("type":"interrupted")"))) << isolation;
    EXPECT_THAT(result.out,
                HasSubstr(R"({"type":"summary","outcome":"ok","passed":3,"failed":0,"ignored":1,)"))
        << isolation;
  }
}

// Without --fail-fast the same table runs to its end: the stop above is the option's doing.
TEST(FailFast, IsOffByDefault) {
  for (const std::string_view isolation : ISOLATIONS) {
    const RunOutput result = run_table(LINE, {isolation, "--test-threads=1"});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED) << isolation;
    EXPECT_THAT(result.out, HasSubstr("case line::fourth ... FAILED\n")) << isolation;
    EXPECT_THAT(result.out, Not(HasSubstr("not run"))) << isolation;
  }
}

// `slow` runs beside `fails_beside_slow` and ends only after that case's failure is in: in this
// process once it failed; in processes of their own once the runner reaped the failed case's
// process, which it does before it decides whether to start another case. So `slow` was running
// when the run stopped, deterministically, and the cases after it were never started.
namespace beside {

CaseResult fails_beside_slow() {
  if (!wait_until([] { return std::filesystem::exists(Scratch::directory() / "slow_started"); })) {
    return std::unexpected("slow never started");
  }
  const std::filesystem::path written = Scratch::directory() / "failed_pid.part";
  std::ofstream(written) << ::getpid();
  std::filesystem::rename(written, Scratch::directory() / "failed_pid");
  return std::unexpected("fails beside slow");
}

CaseResult slow() {
  std::ofstream(Scratch::directory() / "slow_started").put('.');
  pid_t failed = 0;
  if (!wait_until(
          [&] { return bool(std::ifstream(Scratch::directory() / "failed_pid") >> failed); })) {
    return std::unexpected("no case failed beside slow");
  }
  if (failed != ::getpid() && !wait_until([&] { return ::kill(failed, 0) != 0; })) {
    return std::unexpected("the failed case's process was not reaped");
  }
  return {};
}

}  // namespace beside

constexpr Case BESIDE[] = {
    row("beside::fails_beside_slow", beside::fails_beside_slow),
    row("beside::slow", beside::slow),
    row("beside::then_one", passes),
    row("beside::then_two", passes),
};

TEST(FailFast, CasesRunningWhenACaseFailsEndAndAreReported) {
  {
    const RunOutput result =
        run_table(BESIDE, {"--isolation=process", "--test-threads=2", "--fail-fast"}, true);
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    EXPECT_THAT(result.out, HasSubstr("case beside::fails_beside_slow ... FAILED\n"
                                      "case beside::slow ... ok\n\n"
                                      "run stopped after a failed case (--fail-fast)\n"
                                      "not run:\n    beside::then_one\n    beside::then_two\n"));
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED, stopped after a failed case "
                                      "(--fail-fast). 1 passed; 1 failed; 0 ignored;"));
    EXPECT_THAT(result.junit, HasSubstr(R"(tests="4" failures="1" errors="0" skipped="2")"));
  }
  {
    // In this process a thread that ended its case might take the next before the failure is
    // in: only the two cases that run side by side are selected.
    const RunOutput result = run_table(
        BESIDE, {"--isolation=none", "--test-threads=2", "--fail-fast", "--format=json", "slow"});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    EXPECT_THAT(result.out, HasSubstr(R"("name":"beside::slow","outcome":"passed")"));
    EXPECT_THAT(result.out, HasSubstr(R"x({"type":"interrupted","reason":"stopped after a )x"
                                      R"x(failed case (--fail-fast)","stopped":[],)x"
                                      R"x("not_run":[]})x"));
    EXPECT_THAT(result.out, HasSubstr(R"({"type":"summary","outcome":"failed","passed":1,)"));
  }
}

// `fails` waits until another worker runs a case, then fails; each `waits` case starts, then
// ends once the failure is in. With two workers, the second holds a chunk of `waits` cases when
// the first one's case fails, and must start none of them after it: the runner learns of the
// failure only later, so only the page the workers share tells the second one in time.
namespace across {

CaseResult fails() {
  if (!wait_until([] { return std::filesystem::exists(Scratch::directory() / "started"); })) {
    return std::unexpected("no case started in another worker");
  }
  std::ofstream(Scratch::directory() / "failed").put('.');
  return std::unexpected("fails while another worker runs");
}

CaseResult waits() {
  std::ofstream(Scratch::directory() / "started", std::ios::app).put('.');
  if (!wait_until([] { return std::filesystem::exists(Scratch::directory() / "failed"); })) {
    return std::unexpected("no case failed");
  }
  // Time for the failed case's worker to raise the flag: it does at once, after its case.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

constexpr zel_check_testing::ManyCases<40> WAITING(waits);

constexpr auto make_table() {
  std::array<Case, WAITING.table.size() + 1> table{};
  table[0] = row("across::a_fails", fails);
  std::ranges::copy(WAITING.table, table.begin() + 1);
  return table;
}

constexpr auto TABLE = make_table();

}  // namespace across

TEST(FailFast, AWorkerStartsNoCaseOnceAnotherWorkersCaseFailed) {
  const Scratch scratch;
  std::ostringstream out;
  std::ostringstream err;
  const std::array<std::string_view, 5> args{"stopping", "--isolation=worker", "--test-threads=2",
                                             "--fail-fast", "--format=json"};
  EXPECT_EQ(run(across::TABLE, args, out, err), EXIT_CASE_FAILED);
  // The first worker takes half the cases, the fail first among them; the second a share of the
  // rest. Of the second worker's cases, the one running when the first failed ends, and at most
  // one that started before the flag was up.
  EXPECT_LE(Scratch::read("started").size(), 2U) << out.str();
  EXPECT_THAT(out.str(), HasSubstr(R"({"type":"summary","outcome":"failed","passed":)"));
}

// Cases of 10 ms on four workers, each of which writes when it starts, with its worker, and one
// that fails among them and writes when it ends: after that, each other worker may start the one
// case it was already past its look at the page for (cases of one length end together), and no
// more.
namespace soon {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void note(const char* file) {
  std::ofstream(Scratch::directory() / file, std::ios::app)
      << now_ns() << ' ' << ::getpid() << '\n';
}

CaseResult quick() {
  note("starts");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return {};
}

CaseResult fails() {
  note("starts");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  note("failed");
  return std::unexpected("fails among quick cases");
}

constexpr zel_check_testing::ManyCases<80> QUICK(quick);

constexpr auto make_table() {
  std::array<Case, QUICK.table.size() + 1> table{};
  const std::span<const Case> quick = QUICK.table;
  std::ranges::copy(quick.first(30), table.begin());
  table[30] = row("soon::fails", fails);
  std::ranges::copy(quick.subspan(30), table.begin() + 31);
  return table;
}

constexpr auto TABLE = make_table();

// The notes in `file`: when, and in which process.
std::vector<std::pair<std::int64_t, pid_t>> notes(const char* file) {
  std::ifstream in(Scratch::directory() / file);
  std::vector<std::pair<std::int64_t, pid_t>> read;
  for (std::pair<std::int64_t, pid_t> note; in >> note.first >> note.second;) {
    read.push_back(note);
  }
  return read;
}

}  // namespace soon

TEST(FailFast, EachOtherWorkerStartsAtMostOneCaseAfterTheFailedCaseEnded) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Scratch scratch;
    std::ostringstream out;
    std::ostringstream err;
    const std::array<std::string_view, 5> args{"stopping", "--isolation=worker", "--test-threads=4",
                                               "--fail-fast", "--format=json"};
    EXPECT_EQ(run(soon::TABLE, args, out, err), EXIT_CASE_FAILED);
    const auto failed = soon::notes("failed");
    ASSERT_EQ(failed.size(), 1U) << out.str();
    std::map<pid_t, int> later;  // by worker, the cases it started after the failed one ended
    for (const auto& [at, worker] : soon::notes("starts")) {
      if (at > failed.front().first) {
        ++later[worker];
      }
    }
    EXPECT_FALSE(later.contains(failed.front().second)) << attempt;
    EXPECT_LE(later.size(), 3U) << attempt;
    for (const auto& [worker, started] : later) {
      EXPECT_EQ(started, 1) << attempt << ": worker " << worker;
    }
  }
}

TEST(FailFast, ACaseThatEndsItsProcessOrTimesOutStopsTheRunAsAFailureDoes) {
  struct Row {
    std::vector<std::string_view> args;
    bool stops;
  };
  const std::vector<Row> rows = {
      {{"crash::exits_early"}, true},
      {{"crash::aborts"}, true},
      {{"--timeout=0.2", "crash::hangs"}, true},
      {{"crash::aborts_as_expected"}, false},
  };
  for (const auto& [args, stops] : rows) {
    // "crash::passes" comes after each of them in the table.
    std::vector<std::string_view> all = {"--fail-fast", "--test-threads=1", "--exact",
                                         "crash::passes"};
    all.insert(all.end(), args.begin(), args.end());
    SCOPED_TRACE(joined(all));
    const RunOutput result = run_table(zel_check_testing::crash_cases(), all);
    EXPECT_EQ(result.status, stops ? EXIT_CASE_FAILED : EXIT_PASSED);
    EXPECT_EQ(result.out.find("case crash::passes ... ok\n") == std::string::npos, stops);
    EXPECT_EQ(result.out.find("not run:\n    crash::passes\n") != std::string::npos, stops);
  }
}

// ---- --repeat and --until-failure ---------------------------------------------------------------

CaseResult fails_on_second_run() {
  return count_run("flaky") == 2 ? std::unexpected("second run") : CaseResult{};
}

constexpr Case FLAKY[] = {
    row("flaky::before", passes),
    row("flaky::fails_on_second_run", fails_on_second_run),
    row("flaky::after", passes),
};

TEST(Repeat, EachRepetitionIsReportedAndAFailedOneFailsTheRun) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const RunOutput pretty = run_table(FLAKY, {isolation, "--repeat", "3", "--test-threads=1"});
    EXPECT_EQ(pretty.status, EXIT_CASE_FAILED);
    // Each repetition's first line, then its result.
    std::vector<std::string> headers_and_results;
    std::istringstream lines(pretty.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("repetition ") || line.starts_with("result: ")) {
        headers_and_results.push_back(line.substr(0, line.find('.')));
      }
    }
    EXPECT_EQ(headers_and_results,
              (std::vector<std::string>{"repetition 1 of 3: running 3 cases", "result: ok",
                                        "repetition 2 of 3: running 3 cases", "result: FAILED",
                                        "repetition 3 of 3: running 3 cases", "result: ok"}));
    EXPECT_THAT(pretty.out, testing::EndsWith("\nrepetitions: 3 run, 1 failed (2)\n\n"));

    const RunOutput json =
        run_table(FLAKY, {isolation, "--repeat=3", "--test-threads=1", "--format=json"}, true);
    EXPECT_EQ(json.status, EXIT_CASE_FAILED);
    EXPECT_THAT(json.out, HasSubstr(R"("shuffle_seed":null,"repetitions":3,"repetition":2})"));
    const std::string failed_case =
        line_with(json.out, R"("name":"flaky::fails_on_second_run","outcome":"failed")");
    EXPECT_THAT(failed_case, testing::EndsWith(R"(,"repetition":2})")) << json.out;
    EXPECT_THAT(json.out, HasSubstr(R"({"type":"summary","outcome":"ok","passed":3,"failed":0,)"
                                    R"("ignored":0,"filtered_out":0,"duration":)"));
    EXPECT_THAT(json.out, testing::EndsWith("\"repetition\":3}\n"
                                            R"({"type":"repeated","run":3,"failed":[2]})"
                                            "\n"));
    // One testsuite per repetition, and the repetition in each case's name; the totals of all
    // first.
    EXPECT_THAT(json.junit, testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<testsuites tests=\"9\" failures=\"1\" "
                                                "errors=\"0\" skipped=\"0\" time=\""));
    EXPECT_THAT(json.junit, HasSubstr("\">\n  <testsuite name=\"stopping (repetition 1)\" "
                                      "tests=\"3\" failures=\"0\""));
    EXPECT_THAT(json.junit, HasSubstr("<testsuite name=\"stopping (repetition 2)\" tests=\"3\" "
                                      "failures=\"1\" errors=\"0\" skipped=\"0\""));
    EXPECT_THAT(json.junit,
                HasSubstr(R"x(<testcase name="flaky::fails_on_second_run (repetition 2)" )x"
                          R"x(classname="flaky")x"));
    EXPECT_THAT(json.junit, HasSubstr("<testcase name=\"flaky::after (repetition 3)\""));
    EXPECT_THAT(json.junit, testing::EndsWith("  </testsuite>\n</testsuites>\n"));
  }
}

TEST(Repeat, StopsAtTheFailedRepetitionWhenAsked) {
  struct Row {
    std::vector<std::string_view> args;
    int status;
    std::vector<std::string> in_report;
    std::string absent;
  };
  const std::vector<Row> rows = {
      {{"--until-failure"},
       EXIT_CASE_FAILED,
       {"\nrepetition 2: running 3 cases\n", "\nrepetitions: 2 run, 1 failed (2)\n"},
       "repetition 3"},
      {{"--until-failure", "--repeat=5"},
       EXIT_CASE_FAILED,
       {"\nrepetition 2 of 5: running 3 cases\n", "\nrepetitions: 2 run, 1 failed (2)\n"},
       "repetition 3"},
      {{"--until-failure", "--repeat=1"},
       EXIT_PASSED,
       {"repetition 1 of 1: running 3 cases\n", "\nrepetitions: 1 run, 0 failed\n"},
       "repetition 2"},
      // --fail-fast stops the failed repetition, and so the repeating.
      {{"--repeat=3", "--fail-fast"},
       EXIT_CASE_FAILED,
       {"case flaky::fails_on_second_run ... FAILED\n\nrun stopped after a failed case "
        "(--fail-fast)\nnot run:\n    flaky::after\n",
        "\nrepetitions: 2 run, 1 failed (2)\n"},
       "repetition 3"},
      // One run is no repetition.
      {{"--repeat=1"}, EXIT_PASSED, {"running 3 cases\n"}, "repetition"},
  };
  for (const std::string_view isolation : ISOLATIONS) {
    for (const auto& [args, status, in_report, absent] : rows) {
      std::vector<std::string_view> all = args;
      all.insert(all.end(), {isolation, "--test-threads=1"});
      SCOPED_TRACE(joined(all));
      const RunOutput result = run_table(FLAKY, all);
      EXPECT_EQ(result.status, status);
      for (const std::string& part : in_report) {
        EXPECT_THAT(result.out, HasSubstr(part));
      }
      EXPECT_THAT(result.out, Not(HasSubstr(absent)));
    }
  }
}

// On its second run, interrupts the runner (this test's process) as Ctrl-C would; in a process
// of its own it then waits to be stopped.
CaseResult interrupts_on_second_run() {
  if (count_run("interrupting") == 2) {
    ::kill(Scratch::runner(), SIGINT);
    if (::getpid() != Scratch::runner()) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      return std::unexpected("not stopped by the interrupt");
    }
  }
  return {};
}

constexpr Case INTERRUPTING[] = {
    row("interrupting::on_second_run", interrupts_on_second_run),
    row("interrupting::after", passes),
};

TEST(Repeat, AnInterruptEndsTheRepeating) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const bool process = isolation != "--isolation=none";  // a process of its own or a worker
    // SIGINT has its default action for the run, however the test program was started (a shell
    // starts a background job with SIGINT ignored, which the runner leaves ignored).
    const detail::DefaultSignal interrupt(SIGINT);
    const RunOutput result =
        run_table(INTERRUPTING, {isolation, "--test-threads=1", "--repeat=5"}, true);
    EXPECT_EQ(result.status, 128 + SIGINT);
    // Without isolation the running case cannot be stopped, and ends.
    EXPECT_THAT(
        result.out,
        HasSubstr(std::string(process ? "" : "case interrupting::on_second_run ... ok\n") +
                  "\nrun interrupted by SIGINT\n" +
                  (process ? "stopped while running:\n    interrupting::on_second_run\n" : "") +
                  "not run:\n    interrupting::after\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("repetition 3")));
    EXPECT_THAT(result.out, testing::EndsWith("\nrepetitions: 2 run, 0 failed\n\n"));
    // A case stopped while it ran is an error; one not run is skipped.
    EXPECT_THAT(result.junit,
                HasSubstr("<testsuite name=\"stopping (repetition 2)\" tests=\"2\" "
                          "failures=\"0\" errors=\"" +
                          std::string(process ? "1\" skipped=\"1" : "0\" skipped=\"1") + '"'));
    EXPECT_THAT(result.junit, testing::EndsWith("</testsuites>\n"));
  }
}

constexpr Case ORDERED[] = {
    row("ordered::a", passes), row("ordered::b", passes), row("ordered::c", passes),
    row("ordered::d", passes), row("ordered::e", passes), row("ordered::f", passes),
    row("ordered::g", passes), row("ordered::h", passes),
};

// Each repetition's seed, and the order of its cases, from a pretty report.
struct Repetition {
  std::string seed;
  std::vector<std::string> order;
};

std::vector<Repetition> repetitions(const std::string& report) {
  std::vector<Repetition> found;
  std::istringstream lines(report);
  const std::regex header(
      "(?:repetition [0-9]+ of [0-9]+: )?running 8 cases, shuffled with "
      "--shuffle-seed ([0-9]+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, header)) {
      found.push_back({match[1].str(), {}});
    } else if (line.starts_with("case ") && !found.empty()) {
      found.back().order.push_back(line.substr(5, line.find(" ... ") - 5));
    }
  }
  return found;
}

TEST(Repeat, ShuffledRepetitionsEachHaveAnOrderTheirPrintedSeedReproduces) {
  const std::vector<std::string_view> one_by_one = {"--isolation=none", "--test-threads=1"};
  const auto run_ordered = [&](std::vector<std::string_view> args) {
    args.insert(args.end(), one_by_one.begin(), one_by_one.end());
    return repetitions(run_table(ORDERED, args).out);
  };
  const std::vector<Repetition> repeated = run_ordered({"--shuffle-seed=7", "--repeat=3"});
  ASSERT_EQ(repeated.size(), 3U);
  EXPECT_EQ(repeated[0].seed, "7");
  EXPECT_NE(repeated[0].order, repeated[1].order);
  EXPECT_NE(repeated[1].order, repeated[2].order);
  EXPECT_NE(repeated[0].order, repeated[2].order);
  for (const Repetition& each : repeated) {
    const std::string seed = "--shuffle-seed=" + each.seed;
    const std::vector<Repetition> alone = run_ordered({seed});
    ASSERT_EQ(alone.size(), 1U);
    EXPECT_EQ(alone[0].order, each.order) << seed;
  }
  // A repetition's seed also gives the repetitions after it.
  const std::string second = "--shuffle-seed=" + repeated[1].seed;
  const std::vector<Repetition> from_second = run_ordered({second, "--repeat=2"});
  ASSERT_EQ(from_second.size(), 2U);
  EXPECT_EQ(from_second[1].seed, repeated[2].seed);
  EXPECT_EQ(from_second[1].order, repeated[2].order);
  // The same seed always gives the same repetitions.
  const std::vector<Repetition> again = run_ordered({"--shuffle-seed=7", "--repeat=3"});
  ASSERT_EQ(again.size(), 3U);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].seed, repeated[i].seed);
    EXPECT_EQ(again[i].order, repeated[i].order);
  }
}

TEST(Repeat, UntilFailureWithoutABoundSaysSoInJson) {
  const RunOutput result =
      run_table(FLAKY, {"--isolation=none", "--until-failure", "--format=json"});
  EXPECT_EQ(result.status, EXIT_CASE_FAILED);
  EXPECT_THAT(result.out, HasSubstr(R"("shuffle_seed":null,"repetitions":null,"repetition":1})"));
}

TEST(Repeat, UntilFailureRunsOnceWhenNoSelectedCaseRuns) {
  // Nothing could fail, so no repetition ever would: the run ends after one.
  for (const auto& [args, status] :
       {std::pair{std::vector<std::string_view>{"--until-failure", "no_such_case"}, EXIT_PASSED},
        std::pair{std::vector<std::string_view>{"--until-failure", "--exact", "line::ignored"},
                  EXIT_IGNORED}}) {
    SCOPED_TRACE(joined(args));
    const RunOutput result = run_table(LINE, args);
    EXPECT_EQ(result.status, status);
    EXPECT_THAT(result.out, testing::StartsWith("repetition 1 of 1: running "));
    EXPECT_THAT(result.out, testing::EndsWith("\nrepetitions: 1 run, 0 failed\n\n"));
  }
}

TEST(Options, BadStopAndRepeatOptionsAreUsageErrors) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> rows = {
      {{"--repeat", "0"},
       "error: invalid value '0' for '--repeat': expected a whole number of 1 or more\n"},
      {{"--repeat=-1"},
       "error: invalid value '-1' for '--repeat': expected a whole number of 1 or more\n"},
      {{"--repeat=2x"},
       "error: invalid value '2x' for '--repeat': expected a whole number of 1 or more\n"},
      {{"--repeat"}, "error: option '--repeat' needs a value\n"},
      {{"--fail-fast=yes"}, "error: option '--fail-fast' takes no value\n"},
      {{"--until-failure=1"}, "error: option '--until-failure' takes no value\n"},
  };
  for (const auto& [args, error] : rows) {
    const RunOutput result = run_table(LINE, args);
    EXPECT_EQ(result.status, EXIT_USAGE) << joined(args);
    EXPECT_THAT(result.err, testing::StartsWith(error + "\nusage: stopping [OPTIONS]"));
    EXPECT_EQ(result.out, "");
  }
}

TEST(Options, UsageNamesTheStopAndRepeatOptions) {
  const RunOutput result = run_table(LINE, {"--help"});
  for (const std::string_view option : {"--fail-fast", "--repeat N", "--until-failure"}) {
    EXPECT_THAT(result.out, HasSubstr("\n  " + std::string(option) + ' ')) << option;
  }
}

}  // namespace
}  // namespace zel_check
