// A test program with check cases of its own, which zel_driver's case runner runs: each case is
// a function that checks something, and each row of the table names one.
//
//   own_cases                   runs every case and reports each
//   own_cases --list            names the cases; `own_cases empty` runs those whose names hold
//                               "empty"; `own_cases --help` tells the rest
#include <array>
#include <cstddef>
#include <string_view>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace {

// The code under test: how many words, separated by spaces, `text` holds.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (const char character : text) {
    if (character == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

void counts_the_words_between_spaces() {
  zel_check::check_eq(count_words("tile status word"), std::size_t{3});
  zel_check::check_eq(count_words("  spaces  around  "), std::size_t{2});
}

void empty_text_has_no_words() {
  zel_check::check(count_words("") == 0, "count_words(\"\") == 0");
  zel_check::check(count_words("   ") == 0, "count_words(\"   \") == 0");
}

// One row per case: its name, and the position where the row stands, for the reports.
constexpr std::array CASES{
    zel_check::make_case<counts_the_words_between_spaces>("words::counts_the_words_between_spaces"),
    zel_check::make_case<empty_text_has_no_words>("words::empty_text_has_no_words"),
};

}  // namespace

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(CASES);  // returns only when every selected case passed
  return 0;
}
