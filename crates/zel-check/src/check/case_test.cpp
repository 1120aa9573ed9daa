/*
 * Tests case tables: that each row made by make_case or make_cases is named after its function and
 * row, stands on the line where it is written, and runs as a case of its own under every isolation
 * mode. The words namespace holds the functions under test, several of which fail on purpose so
 * that their reports can be matched. Constants taken from __LINE__ tie the expected positions to
 * the checks. The tables run through run with string streams, so their report is read back as
 * text. The readme test instead runs the built first_try program and compares its report with the
 * readme.
 */
#include "zel_check/case.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"
#include "zel_check_testing/run_process.hpp"
#include "zel_check_testing/text_report.hpp"

namespace words {

enum class Mode : std::uint8_t { Quiet, Loud };

// Only the bottom is clamped, so 150 stays 150 and fails the percentage check, while -5 becomes 0
// and passes.
int clamp_percent(int in) { return in < 0 ? 0 : in; }  // forgets the top

// The check stands on the next line, and the failure's position must name that line.
constexpr int CLAMP_LINE = __LINE__ + 1;
void clamps_to_a_percentage(int in) { ZEL_CHECK(clamp_percent(in) <= 100); }
// Of these, only 150 fails: 0 and 50 pass as they are, and -5 is clamped to 0.
constexpr std::array PERCENTAGES{0, 50, 150, -5};

// Fails only when the text is longer than the value: "0x80" has 4 characters against 128 and
// passes, while "a\"\n" has 3 against 1 and fails.
void parses(std::string_view text, std::uint32_t value) { ZEL_CHECK(text.size() <= value); }
// Row names show each string quoted and escaped as in source, as the names test expects.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 2> TEXTS{
    {{"0x80", 128}, {"a\"\n", 1}}};

// Quiet passes and Loud fails.
void takes_mode(Mode mode) { ZEL_CHECK(mode == Mode::Quiet); }
constexpr std::array MODES{Mode::Quiet, Mode::Loud};

// Only the bool decides the result, but all three fields of the tuple appear in the row's name.
void takes_flag_and_character(std::tuple<bool, char, long> row) { ZEL_CHECK(std::get<0>(row)); }
constexpr std::array FLAGS{std::tuple{true, 'x', -3L}};

// Rows a name cannot show are named by their index.
void takes_double(double value) { ZEL_CHECK(value < 1); }
// These rows are named [0] and [1]; 2.5 fails with left 2.5 and right 1.
constexpr std::array DOUBLES{0.5, 2.5};

void counts_spaces() { ZEL_CHECK(1 + 1 == 2); }

// Adding 2 skips the function's own line, and the three failures that follow stand on consecutive
// lines.
constexpr int GOES_ON_LINE = __LINE__ + 2;  // of its first check
void goes_on_then_ends() {
  // ZEL_EXPECT records the failure and lets the case go on, so this one and the next both reach
  // the report.
  ZEL_EXPECT(1 == 2);
  ZEL_EXPECT(std::string("x") == "y");
  // ZEL_CHECK ends the case here, so its report holds exactly three failures, in the order they
  // happened.
  ZEL_CHECK(3 == 4);
  ZEL_EXPECT(5 == 6);  // never reached
}

constexpr int GOES_TO_THE_END_LINE = __LINE__ + 2;
void goes_on_to_the_end() {
  ZEL_EXPECT(1 == 2);
  ZEL_EXPECT(true);
  // The passing check between leaves nothing behind, so the second failure is reported two lines
  // below the first.
  ZEL_EXPECT(false);
}

// A fixture: a value of its own for each case, which counts what became of the others.
struct Counter {
  // Atomic: without isolation, cases run on several threads at once.
  static inline std::atomic<int> constructed = 0;
  static inline std::atomic<int> destroyed = 0;
  int value = 0;

  // Each case's fixture is counted when it is made and again when it is destroyed.
  Counter() { ++constructed; }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
  ~Counter() { ++destroyed; }

  void starts_fresh() {
    ZEL_CHECK(value == 0);
    // Holds only when every fixture made before this one is already gone, so no two cases share a
    // fixture.
    ZEL_CHECK(destroyed == constructed - 1);
    // Set so that a fixture reused by a later case would fail that case's value == 0 check.
    value = 1;
  }
  void starts_fresh_too() { starts_fresh(); }
  // Fails because its own fixture is fresh and still holds 0.
  void fails() const { ZEL_CHECK(value == 1); }
};

}  // namespace words

namespace {
// The row's name leaves out the anonymous namespace.
void anonymous_case() {}
}  // namespace

namespace zel_check {
namespace {

using testing::HasSubstr;

// Thirteen entries expand to nineteen rows: six single cases, four percentages, two texts, two
// modes, one flag row, two doubles and the two goes_on cases.
constexpr auto TABLE = case_table(
    make_case<words::counts_spaces>(), make_case<anonymous_case>(),
    make_case<words::counts_spaces>("named::by_hand"), make_case<&words::Counter::starts_fresh>(),
    make_case<&words::Counter::starts_fresh_too>(), make_case<&words::Counter::fails>(),
    make_cases<words::clamps_to_a_percentage, words::PERCENTAGES>(),
    make_cases<words::parses, words::TEXTS>(), make_cases<words::takes_mode, words::MODES>(),
    make_cases<words::takes_flag_and_character, words::FLAGS>(),
    make_cases<words::takes_double, words::DOUBLES>(), make_case<words::goes_on_then_ends>(),
    make_case<words::goes_on_to_the_end>());
// This is the line of the first make_case call; together with + 7 in the next test it spans the
// eight lines on which the rows are written.
const std::uint_least32_t TABLE_LINE = std::source_location::current().line() - 8;

TEST(CaseTable, RowsAreNamedAfterTheirFunctionAndTheirRow) {
  std::vector<std::string_view> names;
  names.reserve(TABLE.size());
  for (const Case& row : TABLE) {
    names.push_back(row.name);
  }
  EXPECT_THAT(names, testing::ElementsAre(
                         "words::counts_spaces", "anonymous_case", "named::by_hand",
                         "words::Counter::starts_fresh", "words::Counter::starts_fresh_too",
                         "words::Counter::fails", "words::clamps_to_a_percentage(0)",
                         "words::clamps_to_a_percentage(50)", "words::clamps_to_a_percentage(150)",
                         "words::clamps_to_a_percentage(-5)", R"(words::parses("0x80", 128))",
                         R"(words::parses("a\"\n", 1))", "words::takes_mode(words::Mode::Quiet)",
                         "words::takes_mode(words::Mode::Loud)",
                         "words::takes_flag_and_character(true, 'x', -3)", "words::takes_double[0]",
                         "words::takes_double[1]", "words::goes_on_then_ends",
                         "words::goes_on_to_the_end"));
}

TEST(CaseTable, EachRowStandsWhereItIsWritten) {
  for (const Case& row : TABLE) {
    EXPECT_THAT(std::string(row.source_file), testing::EndsWith("case_test.cpp")) << row.name;
    // Each row is written on one line, so its start and end lines match.
    EXPECT_EQ(row.start_line, row.end_line);
    EXPECT_GE(row.start_line, TABLE_LINE) << row.name;
    EXPECT_LE(row.start_line, TABLE_LINE + 7) << row.name;
    EXPECT_FALSE(row.ignored);
    EXPECT_NE(row.function, nullptr);
  }
}

struct RunOutput {
  int status = -1;
  std::string out;

  // The report of the named failing case, cut from the whole output by failure_in.
  [[nodiscard]] std::string failure(std::string_view name) const {
    return zel_check_testing::failure_in(out, name);
  }
};

// A program name goes first, as args[0] of a command line; only standard output is kept.
RunOutput run_table(std::vector<std::string_view> args) {
  args.insert(args.begin(), "case_test");
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(TABLE, args, out, err);
  return {status, out.str()};
}

// The position line of a check on `line` of this file.
std::string at(int line) {
  // The column differs between compilers, so the pattern accepts any number there.
  return "  at crates/zel-check/src/check/case_test.cpp:" + std::to_string(line) + ":[0-9]+";
}

// Every behavioral test runs under all three modes, so no result may depend on how cases are
// isolated.
constexpr std::string_view ISOLATIONS[] = {"--isolation=process", "--isolation=worker",
                                           "--isolation=none"};

TEST(CaseTable, EachRowOfATableIsACaseOfItsOwnThatFailsAlone) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    // The filter picks each row whose name contains "words::", which leaves out anonymous_case and
    // named::by_hand.
    const RunOutput result = run_table({isolation, "words::"});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    for (const std::string_view passed :
         {"words::clamps_to_a_percentage(0)", "words::clamps_to_a_percentage(50)",
          "words::clamps_to_a_percentage(-5)", "words::takes_double[0]",
          "words::takes_mode(words::Mode::Quiet)"}) {
      EXPECT_THAT(result.out, HasSubstr("case " + std::string(passed) + " ... ok\n"));
    }
    EXPECT_THAT(result.failure("words::clamps_to_a_percentage(150)"),
                testing::MatchesRegex("assertion `clamp_percent\\(in\\) <= 100` failed\n"
                                      "  left: 150\n"
                                      " right: 100\n" +
                                      at(words::CLAMP_LINE)));
    EXPECT_THAT(result.failure("words::takes_double[1]"),
                HasSubstr("assertion `value < 1` failed\n  left: 2.5\n right: 1\n"));
    EXPECT_THAT(result.out, HasSubstr("case words::Counter::fails ... FAILED\n"));
    // Selected by name, as ctest runs one.
    const RunOutput one = run_table({isolation, "--exact", "--", R"(words::parses("a\"\n", 1))"});
    EXPECT_EQ(one.status, EXIT_CASE_FAILED);
    EXPECT_THAT(one.out, HasSubstr("0 passed; 1 failed; 0 ignored; 18 filtered out"));
  }
}

TEST(CaseTable, ACaseWithChecksThatWentOnFailsAtItsEndWithEachInOrder) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const RunOutput result = run_table({isolation, "goes_on"});
    // The failures are joined by line breaks, each followed by its own position; the unreached
    // fourth check adds nothing.
    EXPECT_THAT(result.failure("words::goes_on_then_ends"),
                testing::MatchesRegex("assertion `1 == 2` failed\n  left: 1\n right: 2\n" +
                                      at(words::GOES_ON_LINE) +
                                      "\nassertion `std::string\\(\"x\"\\) == \"y\"` failed\n"
                                      "  left: \"x\"\n right: \"y\"\n" +
                                      at(words::GOES_ON_LINE + 1) +
                                      "\nassertion `3 == 4` failed\n  left: 3\n right: 4\n" +
                                      at(words::GOES_ON_LINE + 2)));
    EXPECT_THAT(
        result.failure("words::goes_on_to_the_end"),
        testing::MatchesRegex("assertion `1 == 2` failed\n  left: 1\n right: 2\n" +
                              at(words::GOES_TO_THE_END_LINE) + "\nassertion failed: false\n" +
                              at(words::GOES_TO_THE_END_LINE + 2)));
  }
}

TEST(CaseTable, AFixtureIsMadeBeforeAndDestroyedAfterEachCase) {
  // Reset, since the first test already ran these cases in this process under --isolation=none.
  words::Counter::constructed = 0;
  words::Counter::destroyed = 0;
  // On one thread without isolation, the three Counter cases run one after another in this
  // process, where the counters can see their fixtures.
  const RunOutput result = run_table({"--isolation=none", "--test-threads=1", "words::Counter::"});
  EXPECT_THAT(result.out, HasSubstr("case words::Counter::starts_fresh ... ok\n"));
  EXPECT_THAT(result.out, HasSubstr("case words::Counter::starts_fresh_too ... ok\n"));
  EXPECT_THAT(result.failure("words::Counter::fails"),
              HasSubstr("assertion `value == 1` failed\n  left: 0\n right: 1\n"));
  // One fixture for each case: three made and three destroyed, including the fixture of the case
  // that failed.
  EXPECT_EQ(words::Counter::constructed.load(), 3);
  EXPECT_EQ(words::Counter::destroyed.load(), 3);
}

std::string file_text(const char* path) {
  std::ifstream file(path);
  // Reads the whole file; a file that cannot be opened yields an empty string, which the test
  // below rejects.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What may differ from run to run, or between compilers: the duration, and the column that a
// compiler gives a check written through a macro (g++ its name's, clang its closing parenthesis').
std::string steady(const std::string& report) {
  // The inner replacement fixes the duration and the outer one masks the column after
  // first_try.cpp:LINE, so the readme and a fresh run compare equal.
  return std::regex_replace(
      std::regex_replace(report, std::regex("finished in [0-9.]+s"), "finished in 0.00s"),
      std::regex("(first_try[.]cpp:[0-9]+):[0-9]+"), "$1:COLUMN");
}

TEST(FirstTry, TheReadmeShowsTheProgramAndTheEndOfItsReportAsTheyAre) {
  const std::string readme = file_text(ZEL_README);
  const std::string source = file_text(ZEL_FIRST_TRY_SOURCE);
  ASSERT_FALSE(source.empty());
  // The readme must show the program's source verbatim inside a cpp code fence.
  EXPECT_NE(readme.find("```cpp\n" + source + "```\n"), std::string::npos)
      << "crates/zel-check/README.md does not show testing/first_try.cpp as it is";

  // The program calls no `startup`: the runner reads its command line itself.
  const auto run = zel_check_testing::run_process({ZEL_FIRST_TRY, "--test-threads=1"});
  EXPECT_EQ(run.exit_status, EXIT_CASE_FAILED);
  // The readme shows the report from its failures section onwards.
  const std::size_t failures = run.out.find("failures:\n");
  ASSERT_NE(failures, std::string::npos) << run.out;
  const std::string shown = "```\n" + run.out.substr(failures);
  // Cuts after the last "s" that ends a line, keeping it and its line break, then closes the code
  // fence.
  const std::size_t end = shown.rfind("s\n");
  const std::string block = shown.substr(0, end + 2) + "```\n";
  EXPECT_NE(steady(readme).find(steady(block)), std::string::npos)
      << "crates/zel-check/README.md does not show the end of first_try's report as it is:\n"
      << block;

  // --list with a filter prints only the names that match, one per line, and exits with a passing
  // status.
  const auto listed = zel_check_testing::run_process({ZEL_FIRST_TRY, "--list", "percentage"});
  EXPECT_EQ(listed.exit_status, EXIT_PASSED);
  EXPECT_EQ(listed.out,
            "text_cases::stays_a_percentage(-20)\ntext_cases::stays_a_percentage(0)\n"
            "text_cases::stays_a_percentage(100)\ntext_cases::stays_a_percentage(150)\n");
}

}  // namespace
}  // namespace zel_check
