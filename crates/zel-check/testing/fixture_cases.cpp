/*
 * Builds a constant table of fixture cases whose bodies pass, fail a check once or twice, return a
 * failure or throw, each row carrying a hand-given one-line source span. `row` fills in the name
 * and span, and `body` wraps a void function as a case function. `make_table` then marks expected
 * failures and an ignored case by array index, and `fixture_cases` hands out the finished table as
 * a span.
 */
#include "zel_check_testing/fixture_cases.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "zel_check/check.hpp"

namespace fixture {

void expected_message() { zel_check::check(false, "boom!"); }
void expected_message_mismatch() { zel_check::check(false, "boom"); }
void expected_to_fail() { zel_check::check_eq(1, 2); }
void fails_equality() { zel_check::check_eq(std::uint32_t{0}, std::uint32_t{0x0800'0000}); }
void fails_twice() {
  zel_check::check(false, "first");
  zel_check::check(false, "second");
}
void ignored() { zel_check::check(false, "an ignored case ran"); }
void passes() { zel_check::check_eq(2 + 2, 4); }
zel_check::CaseResult returns_failure() { return std::unexpected("returned failure"); }
void throws_other() { throw 42; }
void throws_std() { throw std::runtime_error("disk on fire"); }
void unexpectedly_passes() {}

}  // namespace fixture

namespace zel_check_testing {
namespace {

// The span ends after the part of the name behind "::". For "fixture::passes" at column 6, that
// part is 15 - 7 - 2 = 6 characters, so end_column is 12.
constexpr zel_check::Case row(std::string_view name, zel_check::CaseFunction function,
                              std::size_t line, std::size_t column = 6) {
  return {.name = name,
          .source_file = "crates/zel-check/testing/fixture_cases.cpp",
          .start_line = line,
          .start_column = column,
          .end_line = line,
          .end_column = column + name.size() - name.find("::") - 2,
          .function = function};
}

// Bodies that return void go through this wrapper; `returns_failure` already returns a CaseResult
// and is passed as it stands.
template <void (*Body)()>
constexpr zel_check::CaseFunction body = zel_check::case_function<Body>;

constexpr auto make_table() {
  using zel_check::ExpectedFailure;
  using zel_check::FailureExpectation;
  std::array table{
      row("fixture::expected_message", body<fixture::expected_message>, 11),
      row("fixture::expected_message_mismatch", body<fixture::expected_message_mismatch>, 12),
      row("fixture::expected_to_fail", body<fixture::expected_to_fail>, 13),
      row("fixture::fails_equality", body<fixture::fails_equality>, 14),
      row("fixture::fails_twice", body<fixture::fails_twice>, 15),
      row("fixture::ignored", body<fixture::ignored>, 19),
      row("fixture::passes", body<fixture::passes>, 20),
      row("fixture::returns_failure", fixture::returns_failure, 21, 23),
      row("fixture::throws_other", body<fixture::throws_other>, 22),
      row("fixture::throws_std", body<fixture::throws_std>, 23),
      row("fixture::unexpectedly_passes", body<fixture::unexpectedly_passes>, 24),
  };
  // These indexes follow the row order above, so inserting a row shifts them. Row 1 expects
  // "kaboom" while its body fails with "boom".
  table[0].expected_failure = {FailureExpectation::WithMessage, "boom!"};
  table[1].expected_failure = {FailureExpectation::WithMessage, "kaboom"};
  table[2].expected_failure = {FailureExpectation::Any, {}};
  table[5].ignored = true;
  table[5].ignore_reason = "needs a device";
  table[10].expected_failure = {FailureExpectation::Any, {}};
  return table;
}

constexpr auto FIXTURE_CASES = make_table();

}  // namespace

std::span<const zel_check::Case> fixture_cases() noexcept { return FIXTURE_CASES; }

}  // namespace zel_check_testing
