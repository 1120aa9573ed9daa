// Worker mode when a case writes over the memory its worker shares with the runner: whatever it
// writes, the run ends, with every case reported once and no pass for a case that did not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check_testing/run_process.hpp"

namespace {

using testing::HasSubstr;

// What a JSON-lines report said of each case, by name: its outcomes (one, unless a case was
// reported twice) and its output as the report escapes it.
struct CaseLines {
  std::vector<std::string> outcomes;
  std::string output;
};

std::string field(std::string_view line, std::string_view name) {
  // Built piece by piece: g++ 12 at -O3 takes `"\"" + std::string(...)` for an overlapping copy.
  std::string key(1, '"');
  key.append(name).append("\":\"");
  const std::size_t start = line.find(key);
  if (start == std::string_view::npos) {
    return {};
  }
  std::string value;
  for (std::size_t at = start + key.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      value += line[at];
      ++at;
    }
    value += line[at];
  }
  return value;
}

std::map<std::string, CaseLines> cases_reported(std::string_view report) {
  std::map<std::string, CaseLines> cases;
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    const std::string_view line = report.substr(0, end);
    if (line.starts_with(R"({"type":"case")")) {
      CaseLines& reported = cases[field(line, "name")];
      reported.outcomes.push_back(field(line, "outcome"));
      reported.output += field(line, "output");
    }
    report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
  }
  return cases;
}

constexpr std::size_t TABLE_CASES = 32;  // 30 ordinary ones, the one that writes, one failing
constexpr std::array WRITES{"zeros",      "ones",       "random",    "stop",
                            "head_ahead", "tail_ahead", "head_back", "ring"};

struct PageRun {
  std::string write;
  std::vector<std::string> options;
  bool write_fails = false;
  bool interrupt = false;
};

zel_check_testing::ProcessResult run_page_fixture(const PageRun& run) {
  std::vector<std::string> argv{ZEL_PAGE_FIXTURE, "--isolation=worker", "--test-threads=3",
                                "--format=json"};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  zel_check_testing::ProcessOptions options;
  options.environment = {"ZEL_PAGE_WRITE=" + run.write};
  if (run.write_fails) {
    options.environment.emplace_back("ZEL_PAGE_WRITE_FAILS=1");
  }
  options.time_limit = std::chrono::seconds(60);
  bool interrupted = false;
  if (run.interrupt) {
    // Once the case that writes has been reported, and some cases after it.
    options.on_output = [&interrupted](pid_t runner, std::string_view out) {
      if (!interrupted && out.find(R"("name":"page::writes")") != std::string_view::npos) {
        interrupted = true;
        ::kill(runner, SIGINT);
      }
    };
  }
  return zel_check_testing::run_process(argv, options);
}

TEST(WorkerPage, NothingACaseWritesThereCrashesHangsOrMisleadsTheRunner) {
  std::vector<PageRun> runs;
  for (const char* write : WRITES) {
    runs.push_back({write, {}});
    runs.push_back({write, {"--fail-fast"}});
    runs.push_back({write, {"--timeout=30"}});
    runs.push_back({write, {"--fail-fast"}, true});
  }
  for (const PageRun& run : runs) {
    const std::string trace = run.write + (run.write_fails ? " and fails" : "") + ' ' +
                              testing::PrintToString(run.options);
    const zel_check_testing::ProcessResult result = run_page_fixture(run);
    ASSERT_FALSE(result.timed_out) << trace << '\n' << result.out << result.err;
    ASSERT_EQ(result.signal, 0) << trace << '\n' << result.out << result.err;
    EXPECT_EQ(result.exit_status, 1) << trace << '\n' << result.err;
    const bool fail_fast = run.options == std::vector<std::string>{"--fail-fast"};
    const std::map<std::string, CaseLines> cases = cases_reported(result.out);
    if (!fail_fast) {
      EXPECT_EQ(cases.size(), TABLE_CASES) << trace << '\n' << result.out;
    }
    for (const auto& [name, reported] : cases) {
      EXPECT_EQ(reported.outcomes.size(), 1U) << trace << ": " << name << '\n' << result.out;
      const bool passed = reported.outcomes.front() == "passed";
      EXPECT_FALSE(passed && name == "page::always_fails") << trace;
      // A pass is a case that ran: each ordinary case says so in its output.
      if (passed && name.starts_with("page::ordinary")) {
        EXPECT_THAT(reported.output, HasSubstr("ran " + name + "\\n")) << trace;
      }
    }
    if (fail_fast) {
      EXPECT_THAT(result.out,
                  HasSubstr(R"({"type":"interrupted","reason":"stopped after a failed)"))
          << trace << '\n'
          << result.err;
    }
  }
}

TEST(WorkerPage, AnInterruptAfterACaseMovedItsQueueEndsTheRunAsAnInterrupt) {
  for (const char* write : {"head_ahead", "tail_ahead", "ones"}) {
    const zel_check_testing::ProcessResult result =
        run_page_fixture({write, {"--test-threads=3"}, false, true});
    ASSERT_FALSE(result.timed_out) << write << '\n' << result.out << result.err;
    // Ended by the interrupt, after its report, or by the end of the run when it came late.
    EXPECT_TRUE(result.signal == SIGINT || result.exit_status == 1)
        << write << ' ' << result.signal << ' ' << result.exit_status << '\n'
        << result.err;
    for (const auto& [name, reported] : cases_reported(result.out)) {
      EXPECT_EQ(reported.outcomes.size(), 1U) << write << ": " << name;
    }
  }
}

}  // namespace
