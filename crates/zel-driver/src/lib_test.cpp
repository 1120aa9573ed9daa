// The self-check's case table against its source, and the self-check executable end to end.
#include "lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zel_check_testing/run_process.hpp"

namespace zel_driver {
namespace {

using testing::HasSubstr;

// A file that cannot be opened fails the test without stopping it and yields no lines, which the
// range check on start_line then catches. `getline` drops each '\n'.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// ASCII letters, digits and '_' only; used to make sure the name is not the tail of a longer
// identifier.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

TEST(CaseTable, RowsAreInByteOrderOfTheirNames) {
  const auto cases = self_check_cases();
  ASSERT_FALSE(cases.empty());
  // std::ranges::less on the string_view names compares bytes, so "tests::decodes…" ('d') comes
  // before "tests::framing…" ('f').
  EXPECT_TRUE(std::ranges::is_sorted(cases, std::ranges::less{}, &zel_check::Case::name));
  EXPECT_EQ(cases.front().name, "tests::decodes_every_zel21_exception_type");
}

TEST(CaseTable, CaseFunctionsStandInTheFileInReverseTableOrder) {
  const auto cases = self_check_cases();
  // Descending start_line: each row's function stands no later in the file than the previous
  // row's.
  EXPECT_TRUE(std::ranges::is_sorted(cases, std::ranges::greater{}, &zel_check::Case::start_line));
}

TEST(CaseTable, EveryRowHoldsThePositionOfItsFunctionsName) {
  for (const zel_check::Case& row : self_check_cases()) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.name.starts_with("tests::"));
    // The bare function name, taken after the last "::".
    const std::string_view function = row.name.substr(row.name.rfind("::") + 2);
    const auto lines = read_lines(std::string(ZEL_SOURCE_ROOT "/") + std::string(row.source_file));
    ASSERT_GE(row.start_line, 1U);
    ASSERT_LE(row.start_line, lines.size());
    EXPECT_EQ(row.end_line, row.start_line);
    // For framing_marks_final_packet the columns are 6 and 32: 32 - 6 = 26, the length of the
    // name.
    EXPECT_EQ(row.end_column - row.start_column, function.size());
    const std::string& line = lines[row.start_line - 1];
    // The column must be at least 2, so the character before the name, at index start_column - 2,
    // exists.
    ASSERT_GE(row.start_column, 2U);
    ASSERT_LE(row.end_column, line.size());
    // Exactly the name, standing alone, where a function is defined.
    EXPECT_EQ(line.substr(row.start_column - 1, function.size()), function) << line;
    EXPECT_FALSE(is_identifier_char(line[row.start_column - 2])) << line;
    // end_column is 1-based, so index end_column - 1 is the character just past the name.
    EXPECT_EQ(line[row.end_column - 1], '(') << line;
    EXPECT_TRUE(line.starts_with("void ")) << line;
    EXPECT_FALSE(row.ignored);
    EXPECT_EQ(row.ignore_reason, std::nullopt);
    EXPECT_EQ(row.expected_failure, zel_check::ExpectedFailure{});
    EXPECT_FALSE(row.compile_fail);
    EXPECT_FALSE(row.no_run);
    EXPECT_EQ(row.kind, zel_check::CaseKind::Unit);
    EXPECT_NE(row.function, nullptr);
  }
}

TEST(CaseTable, CaseFunctionsSucceedWithTheLibraryAsItIs) {
  for (const zel_check::Case& row : self_check_cases()) {
    // Runs each case in this process through its table wrapper; a false result is reported with
    // the row's name.
    EXPECT_TRUE(row.function()) << row.name;
  }
}

TEST(SelfCheck, RunsEveryCaseAndExitsZero) {
  // ZEL_SELFCHECK is the built self-check executable, run here with no arguments.
  const auto run = zel_check_testing::run_process({ZEL_SELFCHECK});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const zel_check::Case& row : self_check_cases()) {
    EXPECT_THAT(run.out, HasSubstr("case " + std::string(row.name) + " ... ok\n"));
  }
  // The summary's count must equal the table size, with nothing failed, ignored or filtered out.
  EXPECT_THAT(run.out, HasSubstr("result: ok. " + std::to_string(self_check_cases().size()) +
                                 " passed; 0 failed; 0 ignored; 0 filtered out"));
}

TEST(SelfCheck, ListsCasesInTableOrder) {
  // --list prints only the names, one per line, in table order.
  const auto run = zel_check_testing::run_process({ZEL_SELFCHECK, "--list"});
  EXPECT_EQ(run.exit_status, 0);
  std::string expected;
  for (const zel_check::Case& row : self_check_cases()) {
    expected += std::string(row.name) + '\n';
  }
  EXPECT_EQ(run.out, expected);
}

TEST(SelfCheck, RejectsOptionsOfItsOwn) {
  const auto run = zel_check_testing::run_process({ZEL_SELFCHECK, "--verbose"});
  // An option the runner does not know gives exit status 2 and is named on standard error.
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_THAT(run.err, testing::StartsWith("error: unknown option '--verbose'\n"));
}

}  // namespace
}  // namespace zel_driver
