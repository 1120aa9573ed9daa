// The machinery of zel_check/case.hpp: how a row calls its body, with a fixture or a row of a
// table, and how it builds its name at compile time. Not for use of its own; zel_check/case.hpp
// includes it.
#pragma once

#include <array>            // a table's rows
#include <concepts>         // what a body takes
#include <cstddef>          // sizes
#include <cstdint>          // decimals of a name
#include <source_location>  // where a row is written
#include <string_view>      // names
#include <type_traits>      // what a body is
#include <utility>          // index sequences

namespace zel_check::detail {

template <class Fixture, class Member>
Fixture fixture_of(Member Fixture::*member);

// Runs the case body `Body` with `args`: a function, or a member function of a fixture, which is
// value-initialised before and destroyed after it. A body fails by a failed check, which does not
// return here.
template <auto Body, class... Args>
CaseResult call_body(const Args&... args) {
  if constexpr (std::is_member_function_pointer_v<decltype(Body)>) {
    // NOLINTNEXTLINE(misc-const-correctness): a member function that is a case may change it
    decltype(fixture_of(Body)) fixture{};
    (fixture.*Body)(args...);
  } else {
    Body(args...);
  }
  return {};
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
concept TupleLikeRow = requires {
  std::tuple_size<T>::value;
};

// What a pair or tuple row is, element by element.
template <class Row, class Indices = std::make_index_sequence<std::tuple_size_v<Row>>>
struct Elements;

template <auto Body, class Row>
consteval bool body_takes_row() {
  if constexpr (BodyTaking<Body, Row>) {
    return true;
  } else if constexpr (TupleLikeRow<Row>) {
    return Elements<Row>::template TAKEN_BY<Body>;
  } else {
    return false;
  }
}

template <auto Body, const auto& Rows>
concept BodyTakingRowsOf = body_takes_row<Body, std::remove_cvref_t<decltype(Rows[0])>>();

// Row `I` of `Rows` given to `Body`: whole, or element by element when `Body` takes those.
template <auto Body, const auto& Rows, std::size_t I>
CaseResult row_case() {
  using Row = std::remove_cvref_t<decltype(Rows[I])>;
  if constexpr (BodyTaking<Body, Row>) {
    return call_body<Body>(Rows[I]);
  } else {
    return Elements<Row>::template call<Body>(Rows[I]);
  }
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
  // "{anonymous}::" and clang "(anonymous namespace)::". Plain loops: this runs for each row
  // while the table compiles.
  constexpr void put_name(std::string_view name) {
    const char* at = name.data();
    const char* const end = at + name.size();
    while (at != end) {
      if (*at == '{' || *at == '(') {
        const std::string_view prefix = *at == '{' ? "{anonymous}::" : "(anonymous namespace)::";
        std::size_t matched = 0;
        while (matched < prefix.size() && at + matched != end && at[matched] == prefix[matched]) {
          ++matched;
        }
        if (matched == prefix.size()) {
          at += matched;
          continue;
        }
      }
      put(*at++);
    }
  }
  constexpr void put_decimal(std::uintmax_t value) {
    if (value >= 10) {
      put_decimal(value / 10);
    }
    put(static_cast<char>('0' + (value % 10)));
  }
  // A character as the checks' reports quote it, so far as a name needs: `\"`, `\\`, `\t`,
  // `\r`, `\n` and `\0`, and `\u{hex}` for another control character.
  constexpr void put_escaped(char character, char quote) {
    constexpr std::string_view HEX = "0123456789abcdef";
    const auto code = static_cast<unsigned char>(character);
    constexpr std::string_view ESCAPED = "\t\r\n";  // and NUL: the escapes' letters "trn0"
    if (character == quote || character == '\\') {
      put('\\');
      put(character);
    } else if (const std::size_t at = ESCAPED.find(character);
               at != std::string_view::npos || character == '\0') {
      put('\\');
      put(character == '\0' ? '0' : "trn"[at]);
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

// The compiler's name for `pretty_of<Value>`, which ends with the text of `Value` and "]": g++
// "... [with auto Value = words::count]", clang "... [Value = &words::count]". It is static
// data of the program, so a row's name can stand in it, with nothing built or copied.
struct PrettyText {
  const char* text;
  std::size_t size;
};

template <auto Value>
constexpr PrettyText pretty_of() {
  return {__PRETTY_FUNCTION__, sizeof(__PRETTY_FUNCTION__) - 1};
}

// Where the text of a value begins in the name of `pretty_of`: as in "...0]", that of
// `pretty_of<0>`.
inline constexpr std::size_t VALUE_AT = pretty_of<0>().size - 2;

// The text of `Value` as the compiler writes it: a function's qualified name (without clang's
// "&"), an enumerator's.
template <auto Value>
constexpr std::string_view value_text() {
  constexpr PrettyText PRETTY = pretty_of<Value>();
  const std::size_t start = VALUE_AT + (PRETTY.text[VALUE_AT] == '&' ? 1 : 0);
  return {PRETTY.text + start, PRETTY.size - 1 - start};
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
    return Elements<T>::NAMEABLE;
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
    name.put_name(value_text<Value>());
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
  static constexpr void write(NameWriter& name) { name.put_name(value_text<Body>()); }
};

// Element `K` of row `I` of `Rows`, in a row's name.
template <const auto& Rows, std::size_t I, std::size_t K>
constexpr void put_element(NameWriter& name) {
  using std::get;
  if constexpr (NameableText<std::remove_cvref_t<decltype(get<K>(Rows[I]))>>) {
    put_text(name, get<K>(Rows[I]));
  } else {
    put_scalar<get<K>(Rows[I])>(name);
  }
}

template <class Row, std::size_t... K>
struct Elements<Row, std::index_sequence<K...>> {
  template <auto Body>
  static constexpr bool TAKEN_BY = BodyTaking<Body, std::tuple_element_t<K, Row>...>;
  static constexpr bool NAMEABLE = (nameable<std::tuple_element_t<K, Row>>() && ...);

  template <auto Body>
  static CaseResult call(const Row& row) {
    using std::get;
    return call_body<Body>(get<K>(row)...);
  }

  // "a, b": the elements of row `I` of `Rows`.
  template <const auto& Rows, std::size_t I>
  static constexpr void put_names(NameWriter& name) {
    ((name.put(K == 0 ? "" : ", "), put_element<Rows, I, K>(name)), ...);
  }
};

// The name of the case of `Body` for row `I` of `Rows`: "body(row)", the row shown as an argument
// list, or "body[I]" when the row is of a type that a name cannot show.
template <auto Body, const auto& Rows, std::size_t I>
struct RowName {
  static constexpr void write(NameWriter& name) {
    using Row = std::remove_cvref_t<decltype(Rows[I])>;
    FunctionName<Body>::write(name);
    if constexpr (!nameable<Row>()) {
      name.put('[');
      name.put_decimal(I);
      name.put(']');
    } else {
      name.put('(');
      if constexpr (NameableText<Row>) {
        put_text(name, Rows[I]);
      } else if constexpr (NameableScalar<Row>) {
        put_scalar<Rows[I]>(name);
      } else {
        Elements<Row>::template put_names<Rows, I>(name);
      }
      name.put(')');
    }
  }
};

// A name's characters, as static data: a plain array, which costs less to instantiate for each
// length than a `std::array`.
template <std::size_t N>
struct NameChars {
  char text[N];  // NOLINT(*-avoid-c-arrays): see above
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text, N}; }
};

template <class Name>
consteval auto name_storage() {
  constexpr std::size_t SIZE = [] {
    NameWriter counter;
    Name::write(counter);
    return counter.size;
  }();
  NameChars<SIZE> text{};
  NameWriter writer{text.text};
  Name::write(writer);
  return text;
}

// Where the name stands, as static data of the program.
template <class Name>
inline constexpr auto NAME_TEXT = name_storage<Name>();

// The name of a case of `Body`: its qualified name, which stands in the compiler's text unless
// a namespace without a name is to be left out of it.
template <auto Body>
constexpr std::string_view body_name() {
  constexpr std::string_view NAME = value_text<Body>();
  if constexpr (NAME.find_first_of("{(") == std::string_view::npos) {
    return NAME;
  } else {
    return NAME_TEXT<FunctionName<Body>>.view();
  }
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

template <auto Body, const auto& Rows, std::size_t... I>
consteval std::array<Case, sizeof...(I)> row_cases(const std::source_location& where,
                                                   std::index_sequence<I...> /*rows*/) {
  return {
      positioned_row(NAME_TEXT<RowName<Body, Rows, I>>.view(), row_case<Body, Rows, I>, where)...};
}

// A string literal as a template argument: `make_typed_cases`' names.
template <std::size_t N>
struct FixedText {
  // NOLINTNEXTLINE(*-avoid-c-arrays): a literal's characters, as the literal holds them
  consteval FixedText(const char (&literal)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) {
      text[i] = literal[i];
    }
  }
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text, N - 1}; }

  char text[N]{};  // NOLINT(*-avoid-c-arrays): a structural type's member
};

// The items of "body<a, b<c, d>>" between its outer brackets, split at the commas outside
// brackets and parentheses: item `index` without its spaces, or the count of items when
// `index` is past them.
struct TypeList {
  std::string_view all;

  [[nodiscard]] constexpr std::string_view body() const { return all.substr(0, all.find('<')); }
  [[nodiscard]] constexpr std::size_t size() const { return count_or_item(SIZE).count; }
  [[nodiscard]] constexpr std::string_view item(std::size_t index) const {
    return count_or_item(index).item;
  }

 private:
  static constexpr std::size_t SIZE = ~std::size_t{0};

  struct Found {
    std::size_t count;
    std::string_view item;
  };

  [[nodiscard]] constexpr Found count_or_item(std::size_t index) const {
    const std::size_t open = all.find('<');
    if (open == std::string_view::npos || all.back() != '>') {
      return {0, {}};
    }
    const std::string_view list = all.substr(open + 1, all.size() - open - 2);
    std::size_t count = 0;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= list.size(); ++at) {
      const char character = at == list.size() ? ',' : list[at];
      if (character == '<' || character == '(') {
        ++depth;
      } else if ((character == '>' || character == ')') && depth != 0) {
        --depth;
      } else if (character == ',' && depth == 0) {
        if (count == index) {
          std::string_view item = list.substr(start, at - start);
          while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
          }
          while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
          }
          return {count, item};
        }
        ++count;
        start = at + 1;
      }
    }
    return {count, {}};
  }
};

// The name of the case of type `I` of `NAMES` ("body<a, b>"): "body<a>", "body<b>".
template <FixedText NAMES, std::size_t I>
struct TypedName {
  static constexpr void write(NameWriter& name) {
    constexpr TypeList LIST{NAMES.view()};
    name.put(LIST.body());
    name.put('<');
    name.put(LIST.item(I));
    name.put('>');
  }
};

template <template <class> class Body, class T>
CaseResult typed_case() {
  // NOLINTNEXTLINE(misc-const-correctness): its call operator may change it
  Body<T> body{};
  body();
  return {};
}

template <template <class> class Body, FixedText NAMES, class... Types, std::size_t... I>
consteval std::array<Case, sizeof...(Types)> typed_rows(const std::source_location& where,
                                                        std::index_sequence<I...> /*types*/) {
  return {positioned_row(NAME_TEXT<TypedName<NAMES, I>>.view(), typed_case<Body, Types>, where)...};
}

template <class T>
inline constexpr std::size_t ROWS_IN = 0;
template <>
inline constexpr std::size_t ROWS_IN<Case> = 1;
template <std::size_t N>
inline constexpr std::size_t ROWS_IN<std::array<Case, N>> = N;

template <class T>
concept TablePart = ROWS_IN<T>
!= 0;

}  // namespace zel_check::detail
