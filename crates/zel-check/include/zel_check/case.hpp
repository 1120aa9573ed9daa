// The rows of a case table: a check case's name, source position, expectations and function.
//
//   constexpr auto CASES = zel_check::case_table(
//       zel_check::make_case<words::counts_spaces>(),         // named "words::counts_spaces"
//       zel_check::make_case<&Device::resets>(),               // a fixture: "Device::resets"
//       zel_check::make_cases<words::clamps, PERCENTAGES>(),   // "words::clamps(150)", ...
//       ZEL_TYPED_CASES(ring_cases, int, std::string));         // "ring_cases<int>", ...
//   zel_check::run_static(CASES);
#pragma once

#include <array>            // a table of rows
#include <cstddef>          // positions and sizes
#include <cstdint>          // the enumerations' storage
#include <expected>         // a case function's result
#include <optional>         // a row's reason to be ignored
#include <source_location>  // where a row is written
#include <string>           // a failure's message
#include <string_view>      // names and texts of a row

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
  /// A time limit of its own, in seconds, over the run's `--timeout`: where isolation can stop
  /// a case (worker, process), the runner stops it then and fails it.
  std::optional<double> timeout_seconds = std::nullopt;
};

/// The case function of a body that takes nothing and returns nothing: runs `Body` and returns
/// success. A body fails by a failed check, which does not return here.
template <void (*Body)()>
CaseResult case_function() {
  Body();
  return {};
}

}  // namespace zel_check

#include "zel_check/detail/case.hpp"  // how a row calls its body and names itself

namespace zel_check {

/// A row for the case body `Body` named `name`, positioned where the row is written: the file
/// as the compiler names it (relative where `-ffile-prefix-map` makes it so), the row's line,
/// and the column the compiler gives the call. Nothing to count by hand, and nothing to keep in
/// step when lines move. `Body` is a function that takes and returns nothing, or a member
/// function of a fixture (see below).
template <auto Body>
requires detail::BodyTaking<Body>
consteval Case make_case(std::string_view name,
                         std::source_location where = std::source_location::current()) {
  return detail::positioned_row(name, detail::call_body<Body>, where);
}

/// The same, named after the body's qualified name (`words::counts_spaces`), so that the name and
/// the function cannot disagree. A namespace without a name is left out of it. A member function
/// of a class, `make_case<&Device::resets>()`, makes the class a fixture: each run of the case
/// value-initialises one, calls the member on it and destroys it.
template <auto Body>
requires detail::BodyTaking<Body>
consteval Case make_case(std::source_location where = std::source_location::current()) {
  return detail::positioned_row(detail::body_name<Body>(), detail::call_body<Body>, where);
}

/// A case of its own for each row of the constant `Rows` (an array), each given to `Body`, whole
/// or element by element (a pair or tuple row, when `Body` takes its elements). Each is named
/// after the body and the row, as an argument list: `words::clamps(150)`, `parse("0x80", 128)`;
/// a row of another type than integers, characters, `bool`, enumerations, texts and pairs or
/// tuples of those is named by its index from 0: `parse[2]`. Rows that are the same make names
/// that are the same, which the runner refuses.
template <auto Body, const auto& Rows>
requires detail::BodyTakingRowsOf<Body, Rows>
consteval auto make_cases(std::source_location where = std::source_location::current()) {
  return detail::row_cases<Body, Rows>(where, std::make_index_sequence<std::size(Rows)>{});
}

/// A case of its own for each of `Types`, each running `Body<T>{}()`: a class template whose
/// value-initialised object (a fixture of the type, if it has members) is called. `NAMES` is the
/// body's name and the list of types as written, `"stack_cases<int, std::string>"`, which names
/// the cases `stack_cases<int>` and `stack_cases<std::string>`; `ZEL_TYPED_CASES(stack_cases,
/// int, std::string)` writes it.
template <template <class> class Body, detail::FixedText NAMES, class... Types>
consteval auto make_typed_cases(std::source_location where = std::source_location::current()) {
  static_assert(detail::TypeList{NAMES.view()}.size() == sizeof...(Types),
                "the names must be \"body<type, ...>\" with a name for each type");
  return detail::typed_rows<Body, NAMES, Types...>(where, std::index_sequence_for<Types...>{});
}

/// One table of `parts`, each a row (`make_case`) or an array of rows (`make_cases`), in order.
template <detail::TablePart... Parts>
consteval auto case_table(const Parts&... parts) {
  std::array<Case, (detail::ROWS_IN<Parts> + ... + 0)> table{};
  std::size_t next = 0;
  const auto add = [&](const auto& part) {
    if constexpr (std::same_as<std::remove_cvref_t<decltype(part)>, Case>) {
      table[next++] = part;
    } else {
      for (const Case& row : part) {
        table[next++] = row;
      }
    }
  };
  (add(parts), ...);
  return table;
}

}  // namespace zel_check

/// `make_typed_cases` of the class template `body` over the types that follow, each case named
/// after the body and its type as written: `body<int>`, `body<std::string>`.
#define ZEL_TYPED_CASES(body, ...) \
  ::zel_check::make_typed_cases<body, #body "<" #__VA_ARGS__ ">", __VA_ARGS__>()
