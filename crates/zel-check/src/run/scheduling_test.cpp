// End-to-end tests of the runner on the fault table, run as a program: how many cases run at
// once, and what a case may do to its own process without failing another case, hanging the run
// or making its report untrue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "zel_check/runner.hpp"
#include "zel_check_testing/fault_cases.hpp"
#include "zel_check_testing/run_process.hpp"
#include "zel_check_testing/temporary_path.hpp"

namespace zel_check {
namespace {

using testing::HasSubstr;
using zel_check_testing::run_process;

// Far beyond what any run here takes, so that a run that hangs fails its test instead of hanging
// the test program.
constexpr std::chrono::seconds RUN_TIME_LIMIT{60};

constexpr std::string_view CHANNEL_LOST =
    "case closed or replaced the descriptor on which its process reports to the runner, so how "
    "it ended is unknown";

// The value of `key` in a JSON object on one line: a string unescaped (each \u escape of a byte
// below 0x80 as that byte), anything else as written; none when the key is not there.
std::optional<std::string> json_field(std::string_view line, std::string_view key) {
  const std::string lead = '"' + std::string(key) + "\":";
  const std::size_t start = line.find(lead);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(start + lead.size());
  if (!rest.starts_with('"')) {
    return std::string(rest.substr(0, rest.find_first_of(",}")));
  }
  std::string value;
  for (std::size_t at = 1; at < rest.size() && rest[at] != '"'; ++at) {
    if (rest[at] != '\\' || at + 1 == rest.size()) {
      value += rest[at];
      continue;
    }
    switch (const char escaped = rest[++at]) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'u':
        value += static_cast<char>(std::stoi(std::string(rest.substr(at + 1, 4)), nullptr, 16));
        at += 4;
        break;
      default:
        value += escaped;
    }
  }
  return value;
}

// One case's line of the JSON report.
struct CaseReport {
  std::string name;
  std::string outcome;
  std::string message;
  std::string output;
  bool left_processes = false;
  std::string escaped_processes;
};

// The cases of a JSON report, in the order it gives them (a repeated run gives each case once per
// repetition).
std::vector<CaseReport> case_reports(const std::string& out) {
  std::vector<CaseReport> cases;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (json_field(line, "type") == "case") {
      cases.push_back(
          {json_field(line, "name").value_or(""), json_field(line, "outcome").value_or(""),
           json_field(line, "message").value_or(""), json_field(line, "output").value_or(""),
           json_field(line, "left_processes") == "true",
           json_field(line, "escaped_processes").value_or("")});
    }
  }
  return cases;
}

// Runs the fault fixture with `args`, and `environment` added to this process's.
zel_check_testing::ProcessResult run_faults(const std::vector<std::string>& args,
                                            std::vector<std::string> environment = {},
                                            std::chrono::milliseconds time_limit = RUN_TIME_LIMIT) {
  std::vector<std::string> argv{ZEL_FAULT_FIXTURE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(
      argv, {.environment = std::move(environment), .on_output = {}, .time_limit = time_limit});
}

// A file for the cases' log, removed with it.
class CaseLog {
 public:
  // The entry that points the cases at this log.
  [[nodiscard]] std::string entry() const {
    return std::string(zel_check_testing::CASE_LOG_VARIABLE) + "=" + file_.path().string();
  }
  [[nodiscard]] std::vector<zel_check_testing::CaseLogEntry> read() const {
    return zel_check_testing::read_case_log(file_.path());
  }

 private:
  zel_check_testing::TemporaryPath file_{"zel_check_case_log_"};
};

// ---- Never more cases at once than --test-threads ---------------------------------------------

struct AtOnceRun {
  std::string isolation;
  std::vector<std::string> selection;
  std::size_t cases = 0;  ///< how many run, each logging one start and one end
  int status = 0;
};

// Sleeping cases and quick ones: what a worker takes ahead must still wait for a free thread.
const std::vector<std::string> SLEEPERS_AND_QUICK_ONES = {"at_once::", "--skip=at_once::0"};
// A crash that hands three cases back while another worker runs the last ones (the fault
// table's `at_once` rows say how).
const std::vector<std::string> CASES_BACK_FROM_A_CRASH = {"at_once::"};

// The runs go side by side, each program with its own log: how many cases one runs at once is
// its own doing.
void expect_no_more_at_once_than_threads(const std::vector<AtOnceRun>& runs) {
  constexpr std::size_t THREADS = 2;
  std::deque<CaseLog> logs;  // which neither copies nor moves a log
  std::vector<std::future<zel_check_testing::ProcessResult>> results;
  results.reserve(runs.size());
  for (const AtOnceRun& run : runs) {
    std::vector<std::string> args{run.isolation, "--test-threads=" + std::to_string(THREADS)};
    args.insert(args.end(), run.selection.begin(), run.selection.end());
    const std::string entry = logs.emplace_back().entry();
    results.push_back(
        std::async(std::launch::async, [args, entry] { return run_faults(args, {entry}); }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const AtOnceRun& run = runs[i];
    SCOPED_TRACE(run.isolation + " " + testing::PrintToString(run.selection));
    const auto result = results[i].get();
    if (result.timed_out) {
      ADD_FAILURE() << "the run hung";
      continue;
    }
    EXPECT_EQ(result.exit_status, run.status) << result.out << result.err;
    const auto entries = logs[i].read();
    EXPECT_EQ(std::ranges::count(entries, zel_check_testing::CaseLogEntry::Kind::Start,
                                 &zel_check_testing::CaseLogEntry::kind),
              static_cast<std::ptrdiff_t>(run.cases));
    EXPECT_EQ(std::ranges::count(entries, zel_check_testing::CaseLogEntry::Kind::End,
                                 &zel_check_testing::CaseLogEntry::kind),
              static_cast<std::ptrdiff_t>(run.cases));
    EXPECT_LE(zel_check_testing::most_at_once(entries), THREADS);
  }
}

TEST(AtOnce, NeverMoreCasesThanTestThreads) {
  expect_no_more_at_once_than_threads({
      AtOnceRun{"--isolation=worker", SLEEPERS_AND_QUICK_ONES, 7, EXIT_PASSED},
      AtOnceRun{"--isolation=process", SLEEPERS_AND_QUICK_ONES, 7, EXIT_PASSED},
      AtOnceRun{"--isolation=none", SLEEPERS_AND_QUICK_ONES, 7, EXIT_PASSED},
      AtOnceRun{"--isolation=process", CASES_BACK_FROM_A_CRASH, 8, EXIT_CASE_FAILED},
  });
}

TEST(AtOnce, NeverMoreCasesThanTestThreadsWhenACrashedWorkersCasesComeBack) {
  expect_no_more_at_once_than_threads(
      {{"--isolation=worker", CASES_BACK_FROM_A_CRASH, 8, EXIT_CASE_FAILED}});
}

TEST(AtOnce, TheDefaultRunsAsManyCasesAsTheCpuMaskAllows) {
  // The fixture inherits the mask of the thread that starts it: two of this process's CPUs.
  cpu_set_t own{};
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  cpu_set_t two{};
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &two);
    }
  }
  if (CPU_COUNT(&two) < 2) {
    GTEST_SKIP() << "this process may run on one CPU only";
  }
  // The two runs go side by side, each started from a thread of its own under the mask.
  struct MaskedRun {
    explicit MaskedRun(std::string_view mode) : isolation(mode) {}
    std::string_view isolation;
    CaseLog log;
    std::future<zel_check_testing::ProcessResult> result;
  };
  std::array<MaskedRun, 2> runs{MaskedRun("--isolation=worker"), MaskedRun("--isolation=process")};
  for (MaskedRun& run : runs) {
    std::vector<std::string> args{std::string(run.isolation)};
    args.insert(args.end(), SLEEPERS_AND_QUICK_ONES.begin(), SLEEPERS_AND_QUICK_ONES.end());
    run.result = std::async(std::launch::async, [args, entry = run.log.entry(), &two] {
      if (::sched_setaffinity(0, sizeof two, &two) != 0) {
        throw std::system_error(errno, std::generic_category(), "sched_setaffinity");
      }
      return run_faults(args, {entry});
    });
  }
  for (MaskedRun& run : runs) {
    SCOPED_TRACE(run.isolation);
    const auto result = run.result.get();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EXIT_PASSED) << result.out << result.err;
    // Four cases sleep a while each: two at a time, never more.
    EXPECT_EQ(zel_check_testing::most_at_once(run.log.read()), 2U);
  }
}

// ---- What a case does to its own process ------------------------------------------------------

constexpr std::string_view ISOLATIONS[] = {"--isolation=worker", "--isolation=process",
                                           "--isolation=none"};
constexpr std::string_view FORKING_ISOLATIONS[] = {"--isolation=worker", "--isolation=process"};

TEST(Faults, AChildThatExitsEndsOnlyItself) {
  // Without isolation the runner's exit hook must not act in the case's child.
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    // LeakSanitizer, which runs at `exit` in the child of a process with threads, takes what
    // the runner's threads hold for leaks there and changes the child's status.
    const auto result = run_faults({std::string(isolation), "--exact", "fault::forked_child_exits"},
                                   {"ASAN_OPTIONS=detect_leaks=0:symbolize=0"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EXIT_PASSED);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr("\ncase fault::forked_child_exits ... ok\n"));
    // The report is written once, by the runner alone.
    EXPECT_THAT(result.out, HasSubstr("\nresult: ok. 1 passed; 0 failed;"));
    EXPECT_EQ(result.out.find("result: "), result.out.rfind("result: ")) << result.out;
  }
}

TEST(Faults, WhatACaseWroteThroughAnUnsyncedCoutIsItsOwnOutput) {
  for (const std::string_view isolation : FORKING_ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const auto result =
        run_faults({std::string(isolation), "--test-threads=1", "--format=json", "--exact",
                    "fault::unsynced_cout_then_fails", "fault::written_cout_then_fails"});
    ASSERT_FALSE(result.timed_out);
    const auto cases = case_reports(result.out);
    ASSERT_EQ(cases.size(), 2U) << result.out;
    EXPECT_EQ(cases[0].name, "fault::unsynced_cout_then_fails");
    EXPECT_EQ(cases[0].output, zel_check_testing::UNSYNCED_LINE);
    EXPECT_EQ(cases[1].name, "fault::written_cout_then_fails");
    EXPECT_EQ(cases[1].output, zel_check_testing::FLUSHED_LINE);
  }
}

TEST(Faults, AChildKilledAndNotWaitedForIsNoProcessLeftRunning) {
  constexpr std::size_t RUNS = 20;
  for (const std::string_view isolation : FORKING_ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const auto result =
        run_faults({std::string(isolation), "--repeat=" + std::to_string(RUNS), "--format=json",
                    "--exact", "fault::kills_its_child_and_returns"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EXIT_PASSED);
    const auto cases = case_reports(result.out);
    EXPECT_EQ(cases.size(), RUNS);
    EXPECT_EQ(std::ranges::count(cases, true, &CaseReport::left_processes), 0);
  }
}

TEST(Faults, NonBlockingOutputFailsNoLaterCase) {
  // The later case fills the output pipe, where the worker marks the end of each case's output.
  constexpr std::size_t RUNS = 10;
  for (const std::string_view isolation : FORKING_ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const auto result = run_faults({std::string(isolation), "--test-threads=1",
                                    "--repeat=" + std::to_string(RUNS), "--format=json", "--exact",
                                    "fault::makes_output_nonblocking", "fault::prints_a_mib"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EXIT_PASSED);
    const auto cases = case_reports(result.out);
    EXPECT_EQ(cases.size(), 2 * RUNS);
    for (const CaseReport& each : cases) {
      EXPECT_EQ(each.outcome, "passed") << each.name << ": " << each.message;
    }
  }
}

// Whether the process `pid` runs: it exists and is no zombie.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  const std::size_t state = line.rfind(") ");  // after the command's name, which may hold spaces
  return state != std::string::npos && line.size() > state + 2 && line[state + 2] != 'Z' &&
         line[state + 2] != 'X';
}

TEST(Faults, AChildThatLeavesTheGroupAtOnceIsReportedAsItIs) {
  // Whether the runner stopped the child before it left the group is a race; either way the
  // report must say what became of it.
  constexpr int RUNS = 16;
  for (const std::string_view isolation : FORKING_ISOLATIONS) {
    for (int run = 0; run < RUNS; ++run) {
      SCOPED_TRACE(std::string(isolation) + " run " + std::to_string(run));
      const CaseLog log;
      const auto result = run_faults(
          {std::string(isolation), "--format=json", "--exact", "fault::child_escapes_at_once"},
          {log.entry()});
      ASSERT_FALSE(result.timed_out);
      const auto entries = log.read();
      ASSERT_EQ(entries.size(), 1U);
      const pid_t child = entries.front().pid;
      const auto cases = case_reports(result.out);
      ASSERT_EQ(cases.size(), 1U) << result.out;
      const CaseReport& report = cases.front();
      EXPECT_EQ(report.outcome, "passed");
      if (report.escaped_processes == "1" && !report.left_processes) {
        EXPECT_TRUE(runs(child)) << "said to have escaped, but it is gone";
      } else if (report.escaped_processes == "0" && report.left_processes) {
        // The runner's SIGKILL takes a moment to end it.
        for (int wait = 0; wait < 200 && runs(child); ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(runs(child)) << "said to be stopped by the runner, but it runs";
      } else {
        ADD_FAILURE() << "escaped_processes " << report.escaped_processes << ", left_processes "
                      << report.left_processes << ", and the child "
                      << (runs(child) ? "runs" : "is gone");
      }
      if (runs(child)) {
        ::kill(child, SIGKILL);
      }
    }
  }
}

TEST(Faults, ReplacedDescriptorsFailOnlyTheirCaseWithATrueReasonAndHangNothing) {
  for (const std::string_view replacing :
       {"fault::replaces_descriptors_with_dev_null", "fault::replaces_pipes_with_dev_null"}) {
    for (const std::string_view isolation : FORKING_ISOLATIONS) {
      // Without a time limit nothing but the case's end can end the run; with one, a case that
      // returned at once is not out of time.
      for (const std::string_view timeout : {"", "--timeout=3"}) {
        SCOPED_TRACE(std::string(replacing) + " " + std::string(isolation) + " " +
                     std::string(timeout));
        std::vector<std::string> args{
            std::string(isolation), "--test-threads=1", "--format=json",  "--exact",
            std::string(replacing), "then::passes_1",   "then::passes_2", "then::passes_3"};
        if (!timeout.empty()) {
          args.emplace_back(timeout);
        }
        const auto result = run_faults(args, {}, std::chrono::seconds(10));
        if (result.timed_out) {
          ADD_FAILURE() << "the run hung";
          continue;
        }
        EXPECT_EQ(result.exit_status, EXIT_CASE_FAILED);
        const auto cases = case_reports(result.out);
        EXPECT_EQ(cases.size(), 4U) << result.out;
        for (const CaseReport& each : cases) {
          if (each.name == replacing) {
            EXPECT_EQ(each.outcome, "failed");
            EXPECT_EQ(each.message, CHANNEL_LOST);
          } else {
            EXPECT_EQ(each.outcome, "passed") << each.name << ": " << each.message;
          }
        }
      }
    }
  }
}

TEST(Faults, AWorkerWhoseCommandsWereCutOffBlamesNoLaterCase) {
  // The case closes the socket on which its worker is sent the cases to run: the cases after it
  // run in another worker. The case itself returned, and its report came before the worker
  // found out: it passes, or fails for what it did to the descriptor.
  constexpr std::size_t RUNS = 20;
  const auto result =
      run_faults({"--isolation=worker", "--test-threads=1", "--repeat=" + std::to_string(RUNS),
                  "--format=json", "--exact", "fault::closes_its_sockets", "then::passes_1",
                  "then::passes_2", "then::passes_3"});
  ASSERT_FALSE(result.timed_out);
  const auto cases = case_reports(result.out);
  EXPECT_EQ(cases.size(), 4 * RUNS);
  for (const CaseReport& each : cases) {
    if (each.name == "fault::closes_its_sockets") {
      if (each.outcome != "passed") {
        EXPECT_THAT(each.message, testing::StartsWith("case closed or replaced the descriptor"));
      }
    } else {
      EXPECT_EQ(each.outcome, "passed") << each.name << ": " << each.message;
    }
  }
}

}  // namespace
}  // namespace zel_check
