/*
 * Drives the whole runner on the fixture case table to check case selection. It covers filters,
 * shards given by option or by the environment of a test driver, the shard status file, the JUnit
 * report path, and the warning for an empty selection. Each run goes through run_fixture, which
 * injects "fixture" as the program name and a map of environment variables, and returns the exit
 * status and both output streams. Listing with --list, split into lines by lines(), gives the
 * selected names in table order. ran() reads which cases a pretty report shows as run, in the
 * order they appear, so shuffled runs can be compared with listings.
 */
#include "plan/selection.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zel_check/runner.hpp"
#include "zel_check_testing/fixture_cases.hpp"

namespace zel_check {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using Variables = std::map<std::string, std::string, std::less<>>;

struct RunOutput {
  // Starts at -1, which no exit status asserted in these tests has.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the fixture table with `args` and the environment variables `variables` (none else).
RunOutput run_fixture(std::vector<std::string_view> args, const Variables& variables = {}) {
  args.insert(args.begin(), "fixture");
  const Environment environment =
      [&variables](std::string_view name) -> std::optional<std::string_view> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string_view>(found->second);
  };
  std::ostringstream out;
  std::ostringstream err;
  // The status is the run's exit code; its text output is captured in the two streams instead of
  // going to the terminal.
  const int status = run(zel_check_testing::fixture_cases(), args, environment, out, err);
  return {status, out.str(), err.str()};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  // getline drops each newline, and a final newline produces no empty last element.
  for (std::string line; std::getline(stream, line);) {
    result.push_back(line);
  }
  return result;
}

// The names `--list` prints for `args`.
std::vector<std::string> listed(std::vector<std::string_view> args,
                                const Variables& variables = {}) {
  args.insert(args.begin(), "--list");
  const RunOutput result = run_fixture(std::move(args), variables);
  // Each listing is expected to succeed; on failure, the error stream is printed.
  EXPECT_EQ(result.status, EXIT_PASSED) << result.err;
  return lines(result.out);
}

// The names of the cases a pretty report shows as run, in the order of the report.
std::vector<std::string> ran(const std::string& report) {
  std::vector<std::string> names;
  for (const std::string& line : lines(report)) {
    const auto dots = line.find(" ... ");
    // A run line looks like "case NAME ... RESULT"; the name runs from the 5 characters of "case "
    // up to " ... ".
    if (line.starts_with("case ") && dots != std::string::npos) {
      names.push_back(line.substr(5, dots - 5));
    }
  }
  return names;
}

std::string shard_argument(std::size_t index, std::size_t count) {
  return "--shard=" + std::to_string(index) + '/' + std::to_string(count);
}

TEST(Shard, ParsesIndexSlashCount) {
  EXPECT_EQ(detail::parse_shard("0/1"), (detail::Shard{0, 1}));
  EXPECT_EQ(detail::parse_shard("3/4"), (detail::Shard{3, 4}));
  EXPECT_EQ(detail::parse_shard("12/100"), (detail::Shard{12, 100}));
  for (const std::string_view bad :
       {"", "1", "/", "1/", "/2", "4/4", "5/4", "0/0", "-1/4", "+1/4", "1/+4", " 1/4", "1/4 ",
        "1/2/3", "a/4", "1/b", "0x1/4", "1/18446744073709551616"}) {
    EXPECT_EQ(detail::parse_shard(bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST(Shard, ShardsPartitionTheSelectedCasesWhateverTheirCount) {
  for (const std::vector<std::string_view>& filters :
       std::vector<std::vector<std::string_view>>{{}, {"fail"}, {"--skip", "passes"}}) {
    const std::vector<std::string> all = listed(filters);
    // The fixture table holds 11 cases, so 11 gives one case per shard and 12 leaves at least one
    // shard empty.
    for (const std::size_t count : {1U, 2U, 3U, 4U, 7U, 11U, 12U}) {
      SCOPED_TRACE(testing::PrintToString(filters) + " in " + std::to_string(count));
      std::multiset<std::string> together;
      std::size_t smallest = all.size();
      std::size_t largest = 0;
      for (std::size_t index = 0; index < count; ++index) {
        const std::string shard = shard_argument(index, count);
        std::vector<std::string_view> args = filters;
        args.emplace_back(shard);
        const std::vector<std::string> part = listed(args);
        // Relies on the fixture table listing its cases in name order; a shard's listing is then
        // sorted exactly when it keeps table order.
        EXPECT_TRUE(std::ranges::is_sorted(part));  // each shard keeps table order
        together.insert(part.begin(), part.end());
        smallest = std::min(smallest, part.size());
        largest = std::max(largest, part.size());
      }
      // Every selected case in exactly one shard, and the shards balanced.
      EXPECT_EQ(std::vector(together.begin(), together.end()), all);
      EXPECT_LE(largest - smallest, 1U);
    }
  }
}

TEST(Shard, MembershipFollowsPositionAmongTheSelectedCases) {
  // The k-th selected case (from 0, in table order) is in shard k mod COUNT, on every run.
  EXPECT_EQ(listed({"--shard", "1/3"}),
            (std::vector<std::string>{"fixture::expected_message_mismatch", "fixture::fails_twice",
                                      "fixture::returns_failure", "fixture::unexpectedly_passes"}));
  // Of the four cases with "fail" in their names, the first and the third.
  EXPECT_EQ(listed({"--shard", "0/2", "fail"}),
            (std::vector<std::string>{"fixture::expected_to_fail", "fixture::fails_twice"}));
}

TEST(Shard, ShuffleReordersAShardButDoesNotChangeWhatItHolds) {
  for (const std::string_view seed : {"--shuffle-seed=1", "--shuffle-seed=42"}) {
    for (std::size_t index = 0; index < 3; ++index) {
      SCOPED_TRACE(std::string(seed) + " " + std::to_string(index));
      const std::string shard = shard_argument(index, 3);
      // One thread and no isolation are used for the runs whose order ran() reads; the shard's
      // contents should not depend on the seed.
      const RunOutput run = run_fixture({"--isolation=none", "--test-threads=1", seed, shard});
      const std::vector<std::string> names = ran(run.out);
      const std::vector<std::string> listed_shard = listed({shard});
      // Same names, any order: the shuffle may reorder what the shard holds but not change it.
      EXPECT_THAT(names, testing::UnorderedElementsAreArray(listed_shard));
      // Listing keeps table order, shuffled or not.
      EXPECT_EQ(listed({seed, shard}), listed_shard);
    }
  }
  // The shuffle did reorder: shard 0 of 1 is the whole table.
  const RunOutput whole =
      run_fixture({"--isolation=none", "--test-threads=1", "--shuffle-seed=42", "--shard=0/1"});
  // Shard 0/1 holds the whole table; with seed 42 its run order differs from table order, which
  // shows the earlier checks ran on a shuffled order.
  EXPECT_NE(ran(whole.out), listed({}));
}

TEST(Shard, EnvironmentNamesTheShardUnlessTheOptionDoes) {
  const Variables test_pair = {{"TEST_SHARD_INDEX", "1"}, {"TEST_TOTAL_SHARDS", "3"}};
  const Variables gtest_pair = {{"GTEST_SHARD_INDEX", "2"}, {"GTEST_TOTAL_SHARDS", "3"}};
  Variables both_agree = test_pair;
  both_agree.insert({{"GTEST_SHARD_INDEX", "1"}, {"GTEST_TOTAL_SHARDS", "3"}});
  // Both faults, a pair with one variable and a count that is not a number, would each be errors
  // if read.
  const Variables bad = {{"TEST_SHARD_INDEX", "9"}, {"GTEST_TOTAL_SHARDS", "x"}};
  // Set to the empty text, the pair counts as not set, so the run matches a plain listing with no
  // shard.
  const Variables empty = {{"TEST_SHARD_INDEX", ""}, {"TEST_TOTAL_SHARDS", ""}};
  struct Row {
    std::vector<std::string_view> args;
    Variables variables;
    std::vector<std::string_view> same_as;
  };
  const std::vector<Row> rows = {
      {{}, test_pair, {"--shard=1/3"}},
      {{}, gtest_pair, {"--shard=2/3"}},
      {{}, both_agree, {"--shard=1/3"}},
      {{"--shard=0/3"}, test_pair, {"--shard=0/3"}},
      {{"--shard=0/2"}, bad, {"--shard=0/2"}},  // the option wins; the variables go unread
      {{}, empty, {}},                          // set to nothing counts as not set
      {{"fail"}, gtest_pair, {"fail", "--shard=2/3"}},
  };
  for (const auto& [args, variables, same_as] : rows) {
    SCOPED_TRACE(testing::PrintToString(args) + testing::PrintToString(variables));
    // Compares with the same listing made from command-line options only, so the environment must
    // give exactly what the equivalent options give.
    EXPECT_EQ(listed(args, variables), listed(same_as));
  }
}

TEST(Shard, BadShardsAreUsageErrors) {
  const std::vector<std::pair<Variables, std::string>> environments = {
      {{{"TEST_SHARD_INDEX", "1"}},
       "the environment variable TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not"},
      {{{"GTEST_TOTAL_SHARDS", "3"}},
       "the environment variable GTEST_TOTAL_SHARDS is set but GTEST_SHARD_INDEX is not"},
      {{{"TEST_SHARD_INDEX", "0"}, {"TEST_TOTAL_SHARDS", "0"}},
       "invalid value '0' for the environment variable TEST_TOTAL_SHARDS: expected a whole "
       "number of 1 or more"},
      {{{"TEST_SHARD_INDEX", "3"}, {"TEST_TOTAL_SHARDS", "3"}},
       "invalid value '3' for the environment variable TEST_SHARD_INDEX: expected a whole "
       "number below TEST_TOTAL_SHARDS (3)"},
      {{{"GTEST_SHARD_INDEX", "one"}, {"GTEST_TOTAL_SHARDS", "3"}},
       "invalid value 'one' for the environment variable GTEST_SHARD_INDEX: expected a whole "
       "number below GTEST_TOTAL_SHARDS (3)"},
      {{{"TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "3"},
        {"GTEST_SHARD_INDEX", "1"},
        {"GTEST_TOTAL_SHARDS", "4"}},
       "the environment variables name two shards: 1/3 (TEST_SHARD_INDEX/TEST_TOTAL_SHARDS) and "
       "1/4 (GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS)"},
  };
  for (const auto& [variables, message] : environments) {
    // Environment errors come before any listing, so with or without --list nothing reaches
    // standard output.
    for (const auto& args : std::vector<std::vector<std::string_view>>{{}, {"--list"}}) {
      SCOPED_TRACE(message);
      const RunOutput result = run_fixture(args, variables);
      EXPECT_EQ(result.status, EXIT_USAGE);
      EXPECT_EQ(result.err, "error: " + message + '\n');
      EXPECT_EQ(result.out, "");
    }
  }
  for (const std::string_view bad : {"--shard=3/3", "--shard=1", "--shard=-1/2"}) {
    const RunOutput result = run_fixture({bad});
    EXPECT_EQ(result.status, EXIT_USAGE);
    EXPECT_THAT(result.err,
                StartsWith("error: invalid value '" + std::string(bad.substr(8)) +
                           "' for '--shard': expected INDEX/COUNT, whole numbers with INDEX below "
                           "COUNT\n\nusage: fixture "));
  }
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing files.
    directory_ = std::filesystem::path(testing::TempDir()) /
                 ("zel_selection_test_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  [[nodiscard]] std::string path(std::string_view name) const {
    return (directory_ / name).string();
  }

  static std::string contents(const std::string& path) {
    std::ifstream file(path);
    // A file that cannot be opened reads as the empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path directory_;
};

TEST_F(Files, ShardStatusFileIsCreatedWhenAskedFor) {
  const std::string status_file = path("shard-status");
  const RunOutput run =
      run_fixture({"--exact", "fixture::passes"}, {{"TEST_SHARD_STATUS_FILE", status_file}});
  EXPECT_EQ(run.status, EXIT_PASSED);
  EXPECT_TRUE(std::filesystem::exists(status_file));
  // An existing file keeps what it holds.
  std::ofstream(status_file) << "kept";
  // The second run opens the existing file to append, which writes nothing, so the text written
  // before survives.
  EXPECT_EQ(run_fixture({"--list"}, {{"TEST_SHARD_STATUS_FILE", status_file}}).status, EXIT_PASSED);
  EXPECT_EQ(contents(status_file), "kept");

  const RunOutput unwritable =
      run_fixture({}, {{"TEST_SHARD_STATUS_FILE", path("missing/shard-status")}});
  EXPECT_EQ(unwritable.status, EXIT_USAGE);
  EXPECT_EQ(unwritable.err, "error: cannot create the shard status file '" +
                                path("missing/shard-status") +
                                "' (TEST_SHARD_STATUS_FILE): No such file or directory\n");
  EXPECT_EQ(unwritable.out, "");
}

TEST_F(Files, XmlOutputFileGetsTheJUnitReportUnlessJUnitIsGiven) {
  const std::string from_environment = path("environment.xml");
  const Variables variables = {{"XML_OUTPUT_FILE", from_environment}};
  const RunOutput run = run_fixture({"--exact", "fixture::passes"}, variables);
  EXPECT_EQ(run.status, EXIT_PASSED);
  const std::string report = contents(from_environment);
  EXPECT_THAT(report, StartsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                 "\n<testsuites tests=\"1\" failures=\"0\""));
  EXPECT_THAT(report, HasSubstr(R"(<testcase name="fixture::passes")"));

  // --junit wins, and the variable's file is left alone.
  std::filesystem::remove(from_environment);
  const std::string from_option = path("option.xml");
  const std::string option = "--junit=" + from_option;
  EXPECT_EQ(run_fixture({"--exact", "fixture::passes", option}, variables).status, EXIT_PASSED);
  EXPECT_THAT(contents(from_option), HasSubstr(R"(<testcase name="fixture::passes")"));
  EXPECT_FALSE(std::filesystem::exists(from_environment));

  // Listing writes no report.
  EXPECT_EQ(run_fixture({"--list"}, variables).status, EXIT_PASSED);
  // A plain --list writes no report even though XML_OUTPUT_FILE is set.
  EXPECT_FALSE(std::filesystem::exists(from_environment));

  const RunOutput unwritable = run_fixture({}, {{"XML_OUTPUT_FILE", path("missing/x.xml")}});
  EXPECT_EQ(unwritable.status, EXIT_USAGE);
  EXPECT_EQ(unwritable.err, "error: cannot write the JUnit report '" + path("missing/x.xml") +
                                "': No such file or directory\n");
}

TEST_F(Files, TestDriversConventionsForTheFilterAndTheJUnitReport) {
  // Bazel's --test_filter, when the command line gives no filter.
  const RunOutput filtered = run_fixture({"--list"}, {{"TESTBRIDGE_TEST_ONLY", "passes"}});
  // The variable acts as a substring filter; "passes" matches two names.
  EXPECT_EQ(filtered.out, "fixture::passes\nfixture::unexpectedly_passes\n");
  const RunOutput given =
      run_fixture({"--list", "fixture::ignored"}, {{"TESTBRIDGE_TEST_ONLY", "passes"}});
  EXPECT_EQ(given.out, "fixture::ignored\n");

  // GoogleTest's --gtest_output=xml:FILE, as Meson's gtest protocol passes it.
  const std::string report = path("gtest.xml");
  const RunOutput run = run_fixture({"--exact", "fixture::passes", "--gtest_output=xml:" + report});
  EXPECT_EQ(run.status, EXIT_PASSED);
  EXPECT_THAT(contents(report), HasSubstr(R"(<testcase name="fixture::passes")"));
  // Only the xml: form with a non-empty file is taken; any other format, or an empty file, is a
  // usage error.
  for (const std::string_view bad : {"--gtest_output=json:x", "--gtest_output=xml:"}) {
    const RunOutput refused = run_fixture({bad});
    EXPECT_EQ(refused.status, EXIT_USAGE) << bad;
    EXPECT_THAT(refused.err, HasSubstr("expected xml:FILE")) << bad;
  }
}

TEST(List, JsonGivesEachSelectedCaseWithItsMarkAndPosition) {
  const RunOutput json = run_fixture({"--list", "--format=json", "ignored", "passes"});
  EXPECT_EQ(json.status, EXIT_PASSED);
  // The filters "ignored" and "passes" select three cases, printed one JSON object per line, in
  // table order, with each case's source position.
  EXPECT_EQ(json.out, R"({"name":"fixture::ignored","ignored":true,)"
                      R"("file":"crates/zel-check/testing/fixture_cases.cpp","line":19,"column":6})"
                      "\n"
                      R"({"name":"fixture::passes","ignored":false,)"
                      R"("file":"crates/zel-check/testing/fixture_cases.cpp","line":20,"column":6})"
                      "\n"
                      R"({"name":"fixture::unexpectedly_passes","ignored":false,)"
                      R"("file":"crates/zel-check/testing/fixture_cases.cpp","line":24,"column":6})"
                      "\n");
  // The same cases as the plain list, with shards too.
  for (const std::string_view shard : {"--shard=0/1", "--shard=1/2"}) {
    std::vector<std::string> names;
    for (const std::string& line : lines(run_fixture({"--list", "--format=json", shard}).out)) {
      // The first ':' follows "name", so adding 2 skips the colon and the opening quote, and the
      // name runs up to the next quote.
      const auto start = line.find(':') + 2;
      names.push_back(line.substr(start, line.find('"', start) - start));
    }
    EXPECT_EQ(names, listed({shard})) << shard;
  }
  // Other formats list plain names.
  EXPECT_EQ(run_fixture({"--list", "-q", "passes"}).out,
            "fixture::passes\nfixture::unexpectedly_passes\n");
}

TEST(EmptySelection, IsAWarningAndWithTheOptionAFailure) {
  struct Row {
    std::vector<std::string_view> args;
    int status;
    std::string err;
  };
  // Eleven filtered out is the whole fixture table, because no name contains "no-such-case".
  const std::string no_match = "warning: no case matches the filters (11 filtered out)\n";
  const std::vector<Row> rows = {
      {{"no-such-case"}, EXIT_PASSED, no_match},
      {{"no-such-case", "--fail-if-no-cases"}, EXIT_NO_CASES, no_match},
      {{"--list", "no-such-case"}, EXIT_PASSED, no_match},
      {{"--list", "--fail-if-no-cases", "no-such-case"}, EXIT_NO_CASES, no_match},
      {{"--ignored", "--skip=ignored", "--fail-if-no-cases"}, EXIT_NO_CASES, no_match},
      {{"--exact", "passes", "--format=json", "--fail-if-no-cases"}, EXIT_NO_CASES, no_match},
      {{"--fail-if-no-cases", "--exact", "fixture::passes"}, EXIT_PASSED, ""},
      {{"--fail-if-no-cases", "passes"}, EXIT_CASE_FAILED, ""},
      // An empty shard is not a mistake of the filters: a note only.
      {{"--shard=2/3", "--exact", "fixture::passes", "fixture::ignored", "--fail-if-no-cases"},
       EXIT_PASSED,
       "warning: shard 2/3 has none of the 2 selected cases\n"},
  };
  for (const auto& [args, status, err] : rows) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunOutput result = run_fixture(args);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, err);
  }
  // The report of an empty run is still written.
  const RunOutput json = run_fixture({"--format=json", "no-such-case"});
  // The JSON report of an empty run still begins with its run record, showing 0 cases and 11
  // filtered out.
  EXPECT_THAT(json.out, StartsWith(R"({"type":"run","version":1,"cases":0,"filtered_out":11,)"));
  EXPECT_THAT(json.out, HasSubstr(R"({"type":"summary","outcome":"ok","passed":0,)"));
}

}  // namespace
}  // namespace zel_check
