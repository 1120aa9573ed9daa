// One row of a case table: a check case's name, source position, expectations and function.
//
//   constexpr std::array CASES{zel_check::make_case<tests::adds>("tests::adds"),
//                              zel_check::make_case<tests::scales>("tests::scales")};
//   zel_check::run_static(CASES);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace zel_check {

/// Whether a case is expected to fail, and with what.
enum class FailureExpectation : std::uint8_t {
  None,         ///< the case must pass
  Any,          ///< the case must fail, with any message
  WithMessage,  ///< the case must fail with a message that contains `ExpectedFailure::message`
};

struct ExpectedFailure {
  FailureExpectation kind = FailureExpectation::None;
  std::string_view message;

  friend constexpr bool operator==(const ExpectedFailure&, const ExpectedFailure&) = default;
};

/// The runner's category of a case.
enum class CaseKind : std::uint8_t { Unit, Integration, Doc, Unknown };

/// Outcome of a case function: success, or failure with an owned message.
using CaseResult = std::expected<void, std::string>;
using CaseFunction = CaseResult (*)();

/// One row of a case table. Constant data: every text is static.
struct Case {
  std::string_view name;  ///< full name: the case body's path, modules joined by "::"
  bool ignored = false;   ///< skipped unless ignored cases are asked for
  std::optional<std::string_view> ignore_reason = std::nullopt;
  std::string_view source_file;  ///< defining file, relative to the source root
  std::size_t start_line = 0;    ///< position of the case body's name; lines and columns from 1,
  std::size_t start_column = 0;  ///< the end column just after the name's last character
  std::size_t end_line = 0;
  std::size_t end_column = 0;
  ExpectedFailure expected_failure{};
  bool compile_fail = false;  ///< runner marks for cases that are built but not run;
  bool no_run = false;        ///< such rows are reported as ignored
  CaseKind kind = CaseKind::Unit;
  CaseFunction function = nullptr;
};

/// The case function of a body that takes nothing and returns nothing: runs `Body` and returns
/// success. A body fails by a failed check, which does not return here.
template <void (*Body)()>
CaseResult case_function() {
  Body();
  return {};
}

/// A row for the case body `Body` named `name`, positioned where the row is written: the file
/// as the compiler names it (relative where `-ffile-prefix-map` makes it so), the row's line,
/// and the column the compiler gives the call. Nothing to count by hand, and nothing to keep in
/// step when lines move.
template <void (*Body)()>
consteval Case make_case(std::string_view name,
                         std::source_location where = std::source_location::current()) {
  Case row{.name = name,
           .source_file = where.file_name(),
           .start_line = where.line(),
           .start_column = where.column(),
           .end_line = where.line(),
           .end_column = where.column(),
           .function = case_function<Body>};
  return row;
}

}  // namespace zel_check
