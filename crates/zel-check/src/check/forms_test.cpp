// The everyday forms of a case, each run as a user's case runs, in every isolation mode:
// expected exceptions, context, a skip at run time, a relative tolerance, checks that fail on a
// thread the case started; subcases, typed cases, and a row's own time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"
#include "zel_check_testing/run_process.hpp"
#include "zel_check_testing/text_report.hpp"

namespace forms {

// Throws `invalid_argument` below 0 and `out_of_range` above 100. Both derive from
// `std::logic_error`, which lets the cases test matching by a base class.
int parse_width(int width) {
  if (width < 0) {
    throw std::invalid_argument("negative width");
  }
  if (width > 100) {
    throw std::out_of_range("width over 100");
  }
  return width;
}
// Throws a type that is not derived from `std::exception`, so a report can show only "threw: int",
// with no what().
void throw_int() { throw 7; }

// Every form here holds; the first Forms test expects this case to report ok.
void throws_as_holds() {
  ZEL_CHECK_THROWS_AS(parse_width(-1), std::invalid_argument);
  // This holds because `out_of_range` derives from `logic_error`.
  ZEL_CHECK_THROWS_AS(parse_width(101), std::logic_error);  // a base class
  ZEL_CHECK_THROWS_WITH(parse_width(-1), "negative width");
  ZEL_CHECK_NOTHROW(parse_width(5));
  ZEL_EXPECT_THROWS_AS(throw_int(), int);
  // The what() text may be given as a `std::string` as well as a literal.
  ZEL_EXPECT_THROWS_WITH(parse_width(101), std::string("width over 100"));
  ZEL_EXPECT_NOTHROW(parse_width(0));
}
// Each of these cases fails in one way. Its expected report is listed in the first Forms test.
void throws_as_other() { ZEL_CHECK_THROWS_AS(parse_width(101), std::invalid_argument); }
void throws_as_nothing() { ZEL_CHECK_THROWS_AS(parse_width(1), std::invalid_argument); }
void throws_as_not_std() { ZEL_CHECK_THROWS_AS(throw_int(), std::exception); }
void throws_with_other() { ZEL_CHECK_THROWS_WITH(parse_width(101), "negative width"); }
void throws_with_not_std() { ZEL_CHECK_THROWS_WITH(throw_int(), "7"); }
void throws_with_nothing() { ZEL_CHECK_THROWS_WITH(parse_width(1), "negative width"); }
void nothrow_threw() { ZEL_CHECK_NOTHROW(parse_width(-3)); }
// The failed check inside the expression is the failure, not an exception of it.
void check_inside_passes_through() {
  // The expected report is the inner comparison's own report, even though `CheckFailure` is not
  // said to match `std::exception`.
  ZEL_CHECK_THROWS_AS([] { ZEL_CHECK(1 == 2); }(), std::exception);
}
// Each EXPECT form records its failure and goes on, so the case reports four failures in order,
// the last one from `ZEL_CHECK`.
void expect_forms_go_on() {
  ZEL_EXPECT_THROWS_AS(parse_width(1), std::invalid_argument);
  ZEL_EXPECT_THROWS_WITH(parse_width(1), "x");
  ZEL_EXPECT_NOTHROW(throw_int());
  ZEL_CHECK(1 == 3);
}

void context_shown_in_scope() {
  const int row = 3;
  const std::string path = "a.ini";
  {
    // While this block is open, each failure gets "with:" lines: the INFO text as written, then
    // each captured expression as "text := value", with strings quoted.
    ZEL_INFO("row ", row, " of ", path);
    ZEL_CAPTURE(row, path.substr(0, 1));
    ZEL_EXPECT(row == 4);
    ZEL_EXPECT_NOTHROW(parse_width(-1));
  }
  ZEL_CHECK(row == 5);  // after the scope: nothing shown
}
void context_in_a_truth_check() {
  const std::vector<int> sizes{1, 2};
  // Captured context is attached to the plain truth check as well.
  ZEL_CAPTURE(sizes);
  zel_check::check(false, "fits");
}

// The skip ends the case as ignored, and the runner prints its message after "ignored, ".
void skips_at_run_time() { zel_check::skip("no device on this machine"); }
void fails_then_skips() {
  ZEL_EXPECT(1 == 2);
  // A failure recorded before the skip still counts: the first Forms test's tally counts this case
  // as failed, not ignored.
  zel_check::skip("no device");
}

void near_relative_holds() {
  // 1% of 200 is 2, so 199 holds. The sign of the centre does not matter, so −201 holds against
  // −200. Around 0 the allowed distance is 0, so only 0 itself holds and even 1e-300 does not.
  ZEL_CHECK(199.0 == zel_check::near_relative(200, 0.01));
  ZEL_CHECK(-201.0 == zel_check::near_relative(-200, 0.01));
  ZEL_CHECK(0.0 == zel_check::near_relative(0, 0.5));
  ZEL_CHECK(1e-300 != zel_check::near_relative(0, 0.5));
}
// 190 is 10 away from 200, beyond the allowed 2; the report renders the expectation as "200 ± 1%".
void near_relative_fails() { ZEL_CHECK(190.0 == zel_check::near_relative(200, 0.01)); }

// Four lines down is the `ZEL_EXPECT` inside the thread; the test matches the report's location
// against this line.
constexpr int THREAD_LINE = __LINE__ + 4;
void expect_fails_on_a_thread() {
  int after = 0;
  // A failure on a thread the case started is charged to the case. The thread still sets `after`,
  // so the following check holds.
  std::thread([&after] {
    ZEL_EXPECT(1 == 2);
    after = 1;
  }).join();
  ZEL_CHECK(after == 1);  // went on
}
void check_fails_on_a_thread() {
  int after = 0;
  std::thread([&after] {
    ZEL_CHECK(3 == 4);
    after = 1;
  }).join();
  ZEL_CHECK(after == 1);  // the case has the failure; the thread went on
}
// A check that cannot return (`check`) ends its thread by its exception, which reaches the case
// through the future: reported once.
void check_fails_in_a_future() {
  // `get()` rethrows, on the case's thread, the failure that ended the async task.
  std::async(std::launch::async, [] { zel_check::check(false, "in a future"); }).get();
}

// Where the subcases write each run's steps: a file, so that a case's process in any isolation
// mode adds to it.
std::string trail_path;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The file is reopened in append mode on each call, so every step lands in the file whichever
// process runs the case. While the path is empty, as in every test but the subcase one, nothing is
// written.
void step(std::string_view name) {
  if (!trail_path.empty()) {
    std::ofstream(trail_path, std::ios::app) << name << '\n';
  }
}

// Each run of the body enters at most one leaf subcase, so "start" is written again before each
// leaf. The expected trail is in the subcase test.
void subcase_tree() {
  step("start");
  ZEL_SUBCASE("parse") {
    step("parse");
    ZEL_SUBCASE("empty line") {
      step("parse/empty line");
      ZEL_EXPECT(1 == 2);  // goes on
      step("parse/empty line went on");
    }
    ZEL_SUBCASE("comment") {
      step("parse/comment");
      // The failed check ends the run, so "parse/comment went on" never appears in the trail. The
      // next run still goes on to the "key" leaf.
      ZEL_CHECK(2 == 3);  // ends this leaf's run
      step("parse/comment went on");
    }
    ZEL_SUBCASE("key") { step("parse/key"); }
  }
  ZEL_SUBCASE("write") { step("write"); }
}
void subcase_throws_then_checks() {
  // The exception is reported with its subcase path and does not stop the sibling leaf from
  // running.
  ZEL_SUBCASE("first") { throw std::runtime_error("disk on fire"); }
  ZEL_SUBCASE("second") {
    ZEL_INFO("in second");
    ZEL_CHECK(1 == 0);
  }
  // The first two runs end inside their leaves, so only the last run, which enters no leaf,
  // reaches this check. It is reported once, with no subcase line.
  ZEL_CHECK(2 == 0);  // outside any subcase: in each run
}
void subcases_pass() {
  // `shared` is made anew on each run, so the second leaf sees 1 despite the first leaf's change.
  int shared = 1;
  ZEL_SUBCASE("changes the set-up") {
    shared *= 5;
    ZEL_CHECK(shared == 5);
  }
  ZEL_SUBCASE("has it fresh") { ZEL_CHECK(shared == 1); }
}

// Each case gets its own object, so `stack` starts empty. `ZEL_TYPED_CASES` makes one case for
// each listed type.
template <class T>
struct stack_cases {
  std::vector<T> stack;  // a fresh one for each case
  void operator()() {
    stack.push_back(T{});
    ZEL_CHECK(stack.size() == 1U);
  }
};
template <class T>
struct one_byte {
  // The `int` instance is expected to fail, with its report showing "left: 4".
  void operator()() const { ZEL_CHECK(sizeof(T) == 1U); }
};

// This case can end only by being stopped, here by its row's 0.05 s limit.
void hangs() { std::this_thread::sleep_for(std::chrono::hours(1)); }
// 120 ms is longer than the run's `--timeout=0.05`, but this row's own limit is 120 s, so the case
// passes.
void outlasts_the_run_limit() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

}  // namespace forms

namespace zel_check {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Holds 19 cases: two pass, one is skipped and sixteen fail, matching the tally in the first Forms
// test.
constexpr auto TABLE = case_table(
    make_case<forms::throws_as_holds>(), make_case<forms::throws_as_other>(),
    make_case<forms::throws_as_nothing>(), make_case<forms::throws_as_not_std>(),
    make_case<forms::throws_with_other>(), make_case<forms::throws_with_not_std>(),
    make_case<forms::throws_with_nothing>(), make_case<forms::nothrow_threw>(),
    make_case<forms::check_inside_passes_through>(), make_case<forms::expect_forms_go_on>(),
    make_case<forms::context_shown_in_scope>(), make_case<forms::context_in_a_truth_check>(),
    make_case<forms::skips_at_run_time>(), make_case<forms::fails_then_skips>(),
    make_case<forms::near_relative_holds>(), make_case<forms::near_relative_fails>(),
    make_case<forms::expect_fails_on_a_thread>(), make_case<forms::check_fails_on_a_thread>(),
    make_case<forms::check_fails_in_a_future>());

// The limit is set on a copy of the row. The time-limit test shows it taking precedence over the
// run's `--timeout` in either direction.
constexpr Case with_time_limit(Case row, double seconds) {
  row.timeout_seconds = seconds;
  return row;
}

// Holds 10 cases: three subcase cases, five typed cases and two timed ones, which is why a single
// `--exact` match leaves "9 filtered out".
constexpr auto OWN_TABLE = case_table(
    make_case<forms::subcase_tree>(), make_case<forms::subcase_throws_then_checks>(),
    make_case<forms::subcases_pass>(),
    ZEL_TYPED_CASES(forms::stack_cases, int, std::string, std::map<int, char>),
    ZEL_TYPED_CASES(forms::one_byte, char, int), with_time_limit(make_case<forms::hangs>(), 0.05),
    with_time_limit(make_case<forms::outlasts_the_run_limit>(), 120));

struct RunOutput {
  int status = -1;
  std::string out;
};

// A program name is put first, in the argv position, before the given arguments. The standard
// output text and the status are returned; the error stream is dropped.
RunOutput run_table(std::vector<std::string_view> args, std::span<const Case> table = TABLE) {
  args.insert(args.begin(), "forms_test");
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(table, args, out, err);
  return {status, out.str()};
}

RunOutput run_own(std::vector<std::string_view> args) {
  return run_table(std::move(args), OWN_TABLE);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  // Reads the whole file; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Most tests run once in each of these modes, so that a form is shown to behave the same whether
// or not the case runs in a separate process.
constexpr std::string_view ISOLATIONS[] = {"--isolation=process", "--isolation=worker",
                                           "--isolation=none"};
// This regular-expression tail matches the location line that ends each failure: the file with its
// dot escaped, then a line and a column.
const std::string AT = "\n  at crates/zel-check/src/check/forms_test\\.cpp:[0-9]+:[0-9]+";

struct Reported {
  std::string_view name;
  std::string report;  // a regular expression
};

TEST(Forms, EachFormReportsWhatItExpectedAndWhatHappened) {
  const std::vector<Reported> reported{
      {"forms::throws_as_other",
       "expected `parse_width\\(101\\)` to throw std::invalid_argument\n"
       " threw: std::out_of_range with what\\(\\) \"width over 100\"" +
           AT},
      {"forms::throws_as_nothing",
       "expected `parse_width\\(1\\)` to throw std::invalid_argument\n threw: nothing" + AT},
      {"forms::throws_as_not_std",
       "expected `throw_int\\(\\)` to throw std::exception\n threw: int" + AT},
      {"forms::throws_with_other",
       "expected `parse_width\\(101\\)` to throw an exception whose what\\(\\) is \"negative "
       "width\"\n threw: std::out_of_range with what\\(\\) \"width over 100\"" +
           AT},
      {"forms::throws_with_not_std",
       "expected `throw_int\\(\\)` to throw an exception whose what\\(\\) is \"7\"\n threw: int" +
           AT},
      {"forms::throws_with_nothing",
       "expected `parse_width\\(1\\)` to throw an exception whose what\\(\\) is \"negative "
       "width\"\n threw: nothing" +
           AT},
      {"forms::nothrow_threw",
       "expected `parse_width\\(-3\\)` not to throw\n"
       " threw: std::invalid_argument with what\\(\\) \"negative width\"" +
           AT},
      {"forms::check_inside_passes_through",
       "assertion `1 == 2` failed\n  left: 1\n right: 2" + AT},
      {"forms::expect_forms_go_on",
       "expected `parse_width\\(1\\)` to throw std::invalid_argument\n threw: nothing" + AT +
           "\nexpected `parse_width\\(1\\)` to throw an exception whose what\\(\\) is \"x\"\n"
           " threw: nothing" +
           AT + "\nexpected `throw_int\\(\\)` not to throw\n threw: int" + AT +
           "\nassertion `1 == 3` failed\n  left: 1\n right: 3" + AT},
      {"forms::context_shown_in_scope",
       "assertion `row == 4` failed\n  left: 3\n right: 4\n"
       "  with: row 3 of \"a.ini\"\n  with: row := 3\n  with: path.substr\\(0, 1\\) := \"a\"" +
           AT +
           "\nexpected `parse_width\\(-1\\)` not to throw\n"
           " threw: std::invalid_argument with what\\(\\) \"negative width\"\n"
           "  with: row 3 of \"a.ini\"\n  with: row := 3\n  with: path.substr\\(0, 1\\) := \"a\"" +
           AT + "\nassertion `row == 5` failed\n  left: 3\n right: 5" + AT},
      {"forms::context_in_a_truth_check",
       "assertion failed: fits\n  with: sizes := \\[1, 2\\]" + AT},
      {"forms::fails_then_skips", "assertion `1 == 2` failed\n  left: 1\n right: 2" + AT},
      {"forms::near_relative_fails",
       "assertion `190.0 == zel_check::near_relative\\(200, 0.01\\)` failed\n"
       "  left: 190\n right: 200 ± 1%" +
           AT},
      {"forms::expect_fails_on_a_thread",
       "assertion `1 == 2` failed\n  left: 1\n right: 2\n  at "
       "crates/zel-check/src/check/forms_test\\.cpp:" +
           std::to_string(forms::THREAD_LINE) + ":[0-9]+"},
      {"forms::check_fails_on_a_thread", "assertion `3 == 4` failed\n  left: 3\n right: 4" + AT},
      {"forms::check_fails_in_a_future", "assertion failed: in a future" + AT},
  };
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    // Without isolation, a check on a thread that runs no case is charged to each case running
    // then: one at a time, that is the case that started the thread.
    const RunOutput result = run_table({isolation, "--test-threads=1"});
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    for (const Reported& expected : reported) {
      EXPECT_THAT(zel_check_testing::failure_in(result.out, expected.name),
                  MatchesRegex(expected.report))
          << expected.name;
    }
    for (const std::string_view passed : {"throws_as_holds", "near_relative_holds"}) {
      EXPECT_THAT(result.out, HasSubstr("case forms::" + std::string(passed) + " ... ok\n"));
    }
    // 2 + 16 + 1 = 19, the whole table.
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 2 passed; 16 failed; 1 ignored; "));
  }
}

TEST(Forms, ASkipEndsTheCaseAsAnIgnoredOne) {
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const RunOutput result = run_table({isolation, "skips_at_run_time", "throws_as_holds"});
    EXPECT_EQ(result.status, EXIT_PASSED);
    EXPECT_THAT(result.out, HasSubstr("case forms::skips_at_run_time ... ignored, no device on "
                                      "this machine\n"));
    EXPECT_THAT(result.out, HasSubstr("result: ok. 1 passed; 0 failed; 1 ignored; "));
    // With only the skipped case selected, the run ends with `EXIT_IGNORED` rather than
    // `EXIT_PASSED`.
    const RunOutput exact = run_table({isolation, "--exact", "forms::skips_at_run_time"});
    EXPECT_EQ(exact.status, EXIT_IGNORED);
    const RunOutput json =
        run_table({isolation, "--exact", "--format=json", "forms::skips_at_run_time"});
    EXPECT_THAT(json.out,
                HasSubstr(R"({"type":"case","name":"forms::skips_at_run_time",)"
                          R"("outcome":"ignored","message":"no device on this machine")"));
    const std::string junit_path = testing::TempDir() + "forms_skip.xml";
    // The status is not needed here; only the JUnit file's skipped element is checked.
    static_cast<void>(run_table({isolation, "--junit", junit_path, "skips_at_run_time"}));
    EXPECT_THAT(read_file(junit_path),
                HasSubstr("<skipped message=\"no device on this machine\"/>"));
  }
}

TEST(Forms, ACheckOutsideAnyCaseSaysSoAndEndsTheProcessWithAFailure) {
  const std::vector<Reported> forms{
      {"check",
       "assertion `1 \\+ 1 == 3` failed\n  left: 2\n right: 3\n  at outside_case_main\\.cpp:11:"},
      {"expect",
       "assertion `2 \\+ 2 == 5` failed\n  left: 4\n right: 5\n  at outside_case_main\\.cpp:13:"},
      {"check_eq",
       "assertion `left == right` failed\n  left: 7\n right: 8\n  at outside_case_main\\.cpp:15:"},
  };
  for (const Reported& form : forms) {
    SCOPED_TRACE(form.name);
    // `ZEL_OUTSIDE_CASE` is run as a separate process, with the form's name as its argument. A
    // failure there goes to the error stream with its location, the process exits with
    // `EXIT_FAILURE` and no signal, and nothing is printed to standard output. This holds even for
    // `ZEL_EXPECT`.
    const auto result = zel_check_testing::run_process({ZEL_OUTSIDE_CASE, std::string(form.name)});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, EXIT_FAILURE);
    EXPECT_THAT(result.err, MatchesRegex("zel_check: a check failed outside any case\n" +
                                         form.report + "[0-9]+\n"));
    EXPECT_EQ(result.out, "");
  }
  // With "none", no check fails and the program prints its own line.
  EXPECT_EQ(zel_check_testing::run_process({ZEL_OUTSIDE_CASE, "none"}).out, "went on\n");
}

TEST(Forms, EachLeafOfTheSubcasesRunsFromTheStartAndAFailureNamesItsPath) {
  const std::vector<Reported> reported{
      {"forms::subcase_tree",
       "assertion `1 == 2` failed\n  left: 1\n right: 2\n  in subcase \"parse\" / \"empty line\"" +
           AT +
           "\nassertion `2 == 3` failed\n  left: 2\n right: 3\n"
           "  in subcase \"parse\" / \"comment\"" +
           AT},
      {"forms::subcase_throws_then_checks",
       "case threw an exception: std::runtime_error with what\\(\\) \"disk on fire\"\n"
       "  in subcase \"first\"" +
           AT +
           "\nassertion `1 == 0` failed\n  left: 1\n right: 0\n  in subcase \"second\"\n"
           "  with: in second" +
           AT + "\nassertion `2 == 0` failed\n  left: 2\n right: 0" + AT},
  };
  // Each run: the set-up, then the subcases to one leaf. After the leaf that ended by a failed
  // check, one more run finds that no leaf is left.
  const std::string trail =
      "start\nparse\nparse/empty line\nparse/empty line went on\n"
      "start\nparse\nparse/comment\n"
      "start\nparse\nparse/key\n"
      "start\nwrite\n";
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    // The file is removed first because `step` only appends. The path is cleared after the run, so
    // that later runs write no trail.
    forms::trail_path = testing::TempDir() + "forms_subcases.txt";
    static_cast<void>(std::remove(forms::trail_path.c_str()));
    const RunOutput result = run_own({isolation, "--test-threads=1", "subcase"});
    forms::trail_path.clear();
    EXPECT_EQ(result.status, EXIT_CASE_FAILED);
    for (const Reported& expected : reported) {
      EXPECT_THAT(zel_check_testing::failure_in(result.out, expected.name),
                  MatchesRegex(expected.report))
          << expected.name;
    }
    EXPECT_THAT(result.out, HasSubstr("case forms::subcases_pass ... ok\n"));
    EXPECT_THAT(result.out, HasSubstr("\nresult: FAILED. 1 passed; 2 failed; 0 ignored; "));
    EXPECT_EQ(read_file(testing::TempDir() + "forms_subcases.txt"), trail);
  }
}

TEST(Forms, TypedCasesAreCasesNamedAfterEachTypeAsWritten) {
  // Names keep each type as written, such as std::string and std::map<int, char>, in table order.
  const RunOutput listed = run_own({"--list", "stack_cases", "one_byte"});
  EXPECT_EQ(listed.out,
            "forms::stack_cases<int>\nforms::stack_cases<std::string>\n"
            "forms::stack_cases<std::map<int, char>>\nforms::one_byte<char>\n"
            "forms::one_byte<int>\n");
  for (const std::string_view isolation : ISOLATIONS) {
    SCOPED_TRACE(isolation);
    const RunOutput exact = run_own({isolation, "--exact", "forms::stack_cases<int>"});
    EXPECT_EQ(exact.status, EXIT_PASSED);
    EXPECT_THAT(exact.out, HasSubstr("case forms::stack_cases<int> ... ok\n"));
    // One of the 10 cases in `OWN_TABLE` matches exactly, leaving 9 filtered out.
    EXPECT_THAT(exact.out, HasSubstr("result: ok. 1 passed; 0 failed; 0 ignored; 9 filtered out"));
    const RunOutput all = run_own({isolation, "stack_cases", "one_byte"});
    EXPECT_EQ(all.status, EXIT_CASE_FAILED);
    EXPECT_THAT(zel_check_testing::failure_in(all.out, "forms::one_byte<int>"),
                MatchesRegex("assertion `sizeof\\(T\\) == 1U` failed\n  left: 4\n right: 1" + AT));
    // Five typed cases run: four pass, and only `one_byte<int>` fails.
    EXPECT_THAT(all.out, HasSubstr("\nresult: FAILED. 4 passed; 1 failed; 0 ignored; "));
  }
}

TEST(Forms, ARowsOwnTimeLimitTakesPrecedenceOverTheRunsWhereACaseCanBeStopped) {
  // Only the two modes that can stop a case are tested here; the mode without isolation is tested
  // below.
  for (const std::string_view isolation : {"--isolation=process", "--isolation=worker"}) {
    SCOPED_TRACE(isolation);
    // The run allows 120 s, but the row's 0.05 s applies, and the report names that limit.
    const RunOutput shorter = run_own({isolation, "--timeout=120", "--exact", "forms::hangs"});
    EXPECT_EQ(shorter.status, EXIT_CASE_FAILED);
    EXPECT_THAT(zel_check_testing::failure_in(shorter.out, "forms::hangs"),
                MatchesRegex("case timed out after 0.05 s" + AT));
    // The run allows 0.05 s, but the row's 120 s applies, so the 120 ms sleep passes.
    const RunOutput longer =
        run_own({isolation, "--timeout=0.05", "--exact", "forms::outlasts_the_run_limit"});
    EXPECT_EQ(longer.status, EXIT_PASSED);
    EXPECT_THAT(longer.out, HasSubstr("case forms::outlasts_the_run_limit ... ok\n"));
  }
  // Without isolation nothing can stop a case: a row's limit does not apply, and `--timeout` is
  // refused as before.
  const RunOutput none = run_own({"--isolation=none", "--exact", "forms::outlasts_the_run_limit"});
  EXPECT_EQ(none.status, EXIT_PASSED);
}

TEST(Forms, TheJsonListingShowsARowsOwnTimeLimitOnlyWhereItIsSet) {
  // The listing follows table order, not the order of the filters. Only `forms::hangs`, whose row
  // sets a limit, has a "timeout" key.
  const RunOutput json = run_own({"--list", "--format=json", "hangs", "stack_cases<int>"});
  EXPECT_THAT(json.out,
              MatchesRegex(R"(\{"name":"forms::stack_cases<int>","ignored":false,"file":"[^"]+",)"
                           R"("line":[0-9]+,"column":[0-9]+\})"
                           "\n"
                           R"(\{"name":"forms::hangs","ignored":false,"timeout":0.05,)"
                           R"("file":"crates/zel-check/src/check/forms_test.cpp","line":[0-9]+,)"
                           R"("column":[0-9]+\})"
                           "\n"));
}

}  // namespace
}  // namespace zel_check
