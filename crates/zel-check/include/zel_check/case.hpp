// The rows of a case table: a check case's name, source position, expectations and function.
//
//   constexpr auto CASES = zel_check::case_table(
//       zel_check::make_case<words::counts_spaces>(),         // named "words::counts_spaces"
//       zel_check::make_case<&Device::resets>(),               // a fixture: "Device::resets"
//       zel_check::make_cases<words::clamps, PERCENTAGES>());  // "words::clamps(150)", ...
//   zel_check::run_static(CASES);
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

namespace detail {

template <class Fixture, class Member>
Fixture fixture_of(Member Fixture::*member);

// Runs the case body `Body` with `args`: a function, or a member function of a fixture, which is
// value-initialised before and destroyed after it.
template <auto Body, class... Args>
void call_body(const Args&... args) {
  if constexpr (std::is_member_function_pointer_v<decltype(Body)>) {
    decltype(fixture_of(Body)) fixture{};
    (fixture.*Body)(args...);
  } else {
    Body(args...);
  }
}

template <auto Body, class... Args>
consteval bool body_takes() {
  if constexpr (std::is_member_function_pointer_v<decltype(Body)>) {
    return requires(decltype(fixture_of(Body)) fixture, const Args&... args) {
      { (fixture.*Body)(args...) } -> std::same_as<void>;
    };
  } else {
    return requires(const Args&... args) {
      { Body(args...) } -> std::same_as<void>;
    };
  }
}

template <auto Body, class... Args>
concept BodyTaking = body_takes<Body, Args...>();

template <class T>
concept TupleLikeRow = requires { std::tuple_size<T>::value; };

template <auto Body, class Row>
concept BodyTakingRow = BodyTaking<Body, Row> || (TupleLikeRow<Row> && []<std::size_t... K>(
    std::index_sequence<K...>) {
  using std::get;
  return BodyTaking<Body, std::remove_cvref_t<decltype(get<K>(std::declval<const Row&>()))>...>;
}(std::make_index_sequence<std::tuple_size_v<Row>>{}));

template <auto Body>
CaseResult body_case() {
  call_body<Body>();
  return {};
}

// Row `I` of `Rows` given to `Body`: whole, or element by element when `Body` takes those.
template <auto Body, const auto& Rows, std::size_t I>
CaseResult row_case() {
  using Row = std::remove_cvref_t<decltype(Rows[I])>;
  if constexpr (BodyTaking<Body, Row>) {
    call_body<Body>(Rows[I]);
  } else {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      using std::get;
      call_body<Body>(get<K>(Rows[I])...);
    }(std::make_index_sequence<std::tuple_size_v<Row>>{});
  }
  return {};
}

// A name built at compile time: counted while `out` is null, then written.
struct NameWriter {
  char* out = nullptr;
  std::size_t size = 0;

  constexpr void put(char character) {
    if (out != nullptr) {
      out[size] = character;
    }
    ++size;
  }
  constexpr void put(std::string_view text) {
    for (const char character : text) {
      put(character);
    }
  }
  // `name` without the compiler's prefix for a namespace without a name, which g++ writes
  // "{anonymous}::" and clang "(anonymous namespace)::".
  constexpr void put_name(std::string_view name) {
    constexpr std::array<std::string_view, 2> ANONYMOUS{"{anonymous}::",
                                                        "(anonymous namespace)::"};
    for (std::size_t at = 0; at < name.size();) {
      bool skipped = false;
      for (const std::string_view prefix : ANONYMOUS) {
        if (name.substr(at).starts_with(prefix)) {
          at += prefix.size();
          skipped = true;
        }
      }
      if (!skipped) {
        put(name[at++]);
      }
    }
  }
  constexpr void put_decimal(std::uintmax_t value) {
    if (value >= 10) {
      put_decimal(value / 10);
    }
    put(static_cast<char>('0' + value % 10));
  }
  // A character as the checks' reports quote it, so far as a name needs: `\"`, `\\`, `\t`,
  // `\r`, `\n` and `\0`, and `\u{hex}` for another control character.
  constexpr void put_escaped(char character, char quote) {
    constexpr std::string_view HEX = "0123456789abcdef";
    const auto code = static_cast<unsigned char>(character);
    if (character == quote || character == '\\') {
      put('\\');
      put(character);
    } else if (character == '\t' || character == '\r' || character == '\n' || character == '\0') {
      put('\\');
      put(character == '\t' ? 't' : character == '\r' ? 'r' : character == '\n' ? 'n' : '0');
    } else if (code < 0x20U || code == 0x7fU) {
      put("\\u{");
      if (code >= 0x10U) {
        put(HEX[code >> 4U]);
      }
      put(HEX[code & 0xfU]);
      put('}');
    } else {
      put(character);
    }
  }
};

// The text that the compiler gives `Value` as a template argument: from "... [with auto Value =
// words::count; ...]" (g++) or "... [Value = &words::count]" (clang), "words::count".
template <auto Value>
constexpr std::string_view argument_text() {
  const std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view KEY = "Value = ";
  std::string_view text = pretty.substr(pretty.find(KEY) + KEY.size());
  text = text.substr(0, text.find_first_of(";]"));
  return text.starts_with('&') ? text.substr(1) : text;
}

// Values that a row's name can show: written as the checks' reports show them.
template <class T>
concept NameableScalar = std::integral<T> || std::is_enum_v<T>;
template <class T>
concept NameableText = std::same_as<T, const char*> || std::same_as<T, std::string_view>;

template <class T>
consteval bool nameable() {
  if constexpr (NameableScalar<T> || NameableText<T>) {
    return true;
  } else if constexpr (TupleLikeRow<T>) {
    return []<std::size_t... K>(std::index_sequence<K...>) {
      using std::get;
      return (nameable<std::remove_cvref_t<decltype(get<K>(std::declval<const T&>()))>>() &&
              ...);
    }(std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    return false;
  }
}

template <auto Value>
constexpr void put_scalar(NameWriter& name) {
  using T = decltype(Value);
  if constexpr (std::same_as<T, bool>) {
    name.put(Value ? "true" : "false");
  } else if constexpr (std::same_as<T, char>) {
    name.put('\'');
    name.put_escaped(Value, '\'');
    name.put('\'');
  } else if constexpr (std::is_enum_v<T>) {
    name.put_name(argument_text<Value>());
  } else if constexpr (std::is_signed_v<T>) {
    if (Value < 0) {
      name.put('-');
    }
    name.put_decimal(Value < 0 ? 0 - static_cast<std::uintmax_t>(Value)
                               : static_cast<std::uintmax_t>(Value));
  } else {
    name.put_decimal(Value);
  }
}

constexpr void put_text(NameWriter& name, std::string_view text) {
  name.put('"');
  for (const char character : text) {
    name.put_escaped(character, '"');
  }
  name.put('"');
}

// The name of a case of `Body`: its qualified name.
template <auto Body>
struct FunctionName {
  static constexpr void write(NameWriter& name) { name.put_name(argument_text<Body>()); }
};

// The name of the case of `Body` for row `I` of `Rows`: "body(row)", the row shown as an argument
// list, or "body[I]" when the row is of a type that a name cannot show.
template <auto Body, const auto& Rows, std::size_t I>
struct RowName {
  template <std::size_t K>
  static constexpr void put_element(NameWriter& name) {
    using std::get;
    if constexpr (NameableText<std::remove_cvref_t<decltype(get<K>(Rows[I]))>>) {
      put_text(name, get<K>(Rows[I]));
    } else {
      put_scalar<get<K>(Rows[I])>(name);
    }
  }

  static constexpr void write(NameWriter& name) {
    using Row = std::remove_cvref_t<decltype(Rows[I])>;
    FunctionName<Body>::write(name);
    if constexpr (!nameable<Row>()) {
      name.put('[');
      name.put_decimal(I);
      name.put(']');
    } else if constexpr (NameableText<Row>) {
      name.put('(');
      put_text(name, Rows[I]);
      name.put(')');
    } else if constexpr (NameableScalar<Row>) {
      name.put('(');
      put_scalar<Rows[I]>(name);
      name.put(')');
    } else {
      name.put('(');
      [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((name.put(K == 0 ? "" : ", "), put_element<K>(name)), ...);
      }(std::make_index_sequence<std::tuple_size_v<Row>>{});
      name.put(')');
    }
  }
};

template <class Name>
consteval auto name_storage() {
  constexpr std::size_t SIZE = [] {
    NameWriter counter;
    Name::write(counter);
    return counter.size;
  }();
  std::array<char, SIZE> text{};
  NameWriter writer{text.data()};
  Name::write(writer);
  return text;
}

// Where the name stands, as static data of the program.
template <class Name>
inline constexpr auto NAME_TEXT = name_storage<Name>();

template <class Name>
consteval std::string_view static_name() {
  return {NAME_TEXT<Name>.data(), NAME_TEXT<Name>.size()};
}

consteval Case positioned_row(std::string_view name, CaseFunction function,
                              const std::source_location& where) {
  Case row{.name = name,
           .source_file = where.file_name(),
           .start_line = where.line(),
           .start_column = where.column(),
           .end_line = where.line(),
           .end_column = where.column(),
           .function = function};
  return row;
}

template <class T>
inline constexpr std::size_t ROWS_IN = 0;
template <>
inline constexpr std::size_t ROWS_IN<Case> = 1;
template <std::size_t N>
inline constexpr std::size_t ROWS_IN<std::array<Case, N>> = N;

}  // namespace detail

/// A row for the case body `Body` named `name`, positioned where the row is written: the file
/// as the compiler names it (relative where `-ffile-prefix-map` makes it so), the row's line,
/// and the column the compiler gives the call. Nothing to count by hand, and nothing to keep in
/// step when lines move. `Body` is a function that takes and returns nothing, or a member
/// function of a fixture (see below).
template <auto Body>
requires detail::BodyTaking<Body>
consteval Case make_case(std::string_view name,
                         std::source_location where = std::source_location::current()) {
  return detail::positioned_row(name, detail::body_case<Body>, where);
}

/// The same, named after the body's qualified name (`words::counts_spaces`), so that the name and
/// the function cannot disagree. A namespace without a name is left out of it. A member function
/// of a class, `make_case<&Device::resets>()`, makes the class a fixture: each run of the case
/// value-initialises one, calls the member on it and destroys it.
template <auto Body>
requires detail::BodyTaking<Body>
consteval Case make_case(std::source_location where = std::source_location::current()) {
  return make_case<Body>(detail::static_name<detail::FunctionName<Body>>(), where);
}

/// A case of its own for each row of the constant `Rows` (an array), each given to `Body`, whole
/// or element by element (a pair or tuple row, when `Body` takes its elements). Each is named
/// after the body and the row, as an argument list: `words::clamps(150)`, `parse("0x80", 128)`;
/// a row of another type than integers, characters, `bool`, enumerations, texts and pairs or
/// tuples of those is named by its index from 0: `parse[2]`. Rows that are the same make names
/// that are the same, which the runner refuses.
template <auto Body, const auto& Rows>
requires detail::BodyTakingRow<Body, std::remove_cvref_t<decltype(Rows[0])>>
consteval auto make_cases(std::source_location where = std::source_location::current()) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) consteval {
    return std::array<Case, sizeof...(I)>{detail::positioned_row(
        detail::static_name<detail::RowName<Body, Rows, I>>(), detail::row_case<Body, Rows, I>,
        where)...};
  }(std::make_index_sequence<std::size(Rows)>{});
}

/// One table of `parts`, each a row (`make_case`) or an array of rows (`make_cases`), in order.
template <class... Parts>
requires((detail::ROWS_IN<Parts> != 0) && ...)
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
