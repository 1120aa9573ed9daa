// Three cases against two small functions, each of which finds a fault in them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace text {

// `line` split at each `separator`. The fault: a field after the first keeps its separator.
std::vector<std::string> split(std::string_view line, char separator) {
  std::vector<std::string> fields(1);
  for (const char character : line) {
    if (character == separator) {
      fields.emplace_back();
    }
    fields.back() += character;
  }
  return fields;
}

// `in` brought into 0 to 100. The fault: it forgets the top.
int clamp_percent(int in) { return in < 0 ? 0 : in; }

}  // namespace text

namespace text_cases {

void splits_at_each_separator() {
  ZEL_CHECK(text::split("a,b,c", ',') == std::vector<std::string>{"a", "b", "c"});
}

void last_word_is_the_command() {
  const std::vector<std::string> words = text::split("tile 17 reset", ' ');
  ZEL_CHECK(words.back() == "reset");
}

void stays_a_percentage(int in) { ZEL_CHECK(text::clamp_percent(in) <= 100); }
constexpr std::array READINGS{-20, 0, 100, 150};

}  // namespace text_cases

constexpr auto CASES = zel_check::case_table(
    zel_check::make_case<text_cases::splits_at_each_separator>(),
    zel_check::make_case<text_cases::last_word_is_the_command>(),
    zel_check::make_cases<text_cases::stays_a_percentage, text_cases::READINGS>());

int main() { zel_check::run_static(CASES); }
