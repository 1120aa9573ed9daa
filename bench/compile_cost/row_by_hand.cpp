// The least that one_check.cpp can cost with the types of a row: the row's fields written by
// hand, with no machinery at all (no name found, no operand captured, a check that is an `if`).
// What this costs beyond headers_alone.cpp, any runner with these rows pays.
#include <array>            // the table
#include <cstddef>          // sizes
#include <cstdint>          // as headers_alone.cpp
#include <expected>         // a case's result
#include <optional>         // a row's reason to be ignored, its time limit
#include <source_location>  // the check's position
#include <string>           // a failure's message
#include <string_view>      // names

namespace by_hand {

struct Row {
  std::string_view name;
  bool ignored = false;
  std::optional<std::string_view> ignore_reason = std::nullopt;
  std::string_view source_file;
  std::size_t start_line = 0;
  std::size_t start_column = 0;
  std::size_t end_line = 0;
  std::size_t end_column = 0;
  std::uint8_t expected_failure = 0;
  std::string_view expected_message;
  bool compile_fail = false;
  bool no_run = false;
  std::uint8_t kind = 0;
  std::expected<void, std::string> (*function)() = nullptr;
  std::optional<double> timeout_seconds = std::nullopt;
};

void fail(const char* condition, std::source_location where);

template <void (*Body)()>
std::expected<void, std::string> case_function() {
  Body();
  return {};
}

}  // namespace by_hand

namespace one {

void adds() {
  if (!(1 + 1 == 2)) {
    by_hand::fail("1 + 1 == 2", std::source_location::current());
  }
}

}  // namespace one

constexpr std::array<by_hand::Row, 1> CASES{
    by_hand::Row{.name = "one::adds", .function = by_hand::case_function<one::adds>}};

const by_hand::Row* generated_cases(std::size_t& count) {
  count = CASES.size();
  return CASES.data();
}
