// A test program with check cases of its own, which zel_driver's case runner runs: each case is
// a function that checks something, named in the table after the function.
//
//   own_cases                   runs every case and reports each
//   own_cases --list            names the cases; `own_cases empty` runs those whose names hold
//                               "empty"; `own_cases --help` tells the rest
#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace words {

// The code under test: the words of `text`, between runs of spaces.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> found;
  bool in_word = false;
  for (const char character : text) {
    if (character == ' ') {
      in_word = false;
    } else if (in_word) {
      found.back() += character;
    } else {
      found.emplace_back(1, character);
      in_word = true;
    }
  }
  return found;
}

// How often each word of `text` stands in it.
std::map<std::string, int> count_each(std::string_view text) {
  std::map<std::string, int> counts;
  for (const std::string& word : split(text)) {
    ++counts[word];
  }
  return counts;
}

// The mean length of the words of `text`, or why there is none.
std::expected<double, std::string> mean_length(std::string_view text) {
  const std::vector<std::string> found = split(text);
  if (found.empty()) {
    return std::unexpected("no words");
  }
  double letters = 0;
  for (const std::string& word : found) {
    letters += static_cast<double>(word.size());
  }
  return letters / static_cast<double>(found.size());
}

}  // namespace words

namespace words_cases {

// A comparison shows both sides when it fails; ZEL_CHECK ends the case there.
void splits_at_runs_of_spaces() {
  ZEL_CHECK(words::split("  tile status  word ") ==
            std::vector<std::string>{"tile", "status", "word"});
  ZEL_CHECK(words::split("tile").front() == "tile");
}

void empty_text_has_no_words() {
  ZEL_CHECK(words::split("").empty());
  ZEL_CHECK(words::split("   ").size() == 0);
}

// ZEL_EXPECT lets the case go on, so that one run shows every count that is wrong.
void counts_each_word() {
  const std::map<std::string, int> counts = words::count_each("tile word tile");
  ZEL_EXPECT(counts.at("tile") == 2);
  ZEL_EXPECT(counts.at("word") == 1);
  ZEL_EXPECT(counts == std::map<std::string, int>{{"tile", 2}, {"word", 1}});
}

// Floating point within a stated tolerance; check_ok hands back a result's value, or ends the
// case with its error; check and check_eq are the older forms.
void measures_the_mean_length() {
  const double mean = zel_check::check_ok(words::mean_length("ab abc"));
  ZEL_CHECK(mean == zel_check::near(2.5, 1e-12));
  zel_check::check_eq(words::mean_length(""),
                      std::expected<double, std::string>(std::unexpect, "no words"));
  zel_check::check(mean > 2, "mean > 2");
}

// A table: one case for each row, named after it: words_cases::counts_words("tile", 1), ...
constexpr std::array<std::pair<std::string_view, std::size_t>, 3> WORD_COUNTS{{
    {"", 0},
    {"tile", 1},
    {" tile  status ", 2},
}};

void counts_words(std::string_view text, std::size_t expected) {
  ZEL_CHECK(words::split(text).size() == expected);
}

// A fixture: each member function named in the table is a case of its own, run on a Dictionary
// made before it and destroyed after it.
struct Dictionary {
  std::map<std::string, int> counts = words::count_each("zel tile tile");

  void knows_each_word() const {
    ZEL_CHECK(counts.contains("zel"));
    ZEL_CHECK(counts.contains("tile"));
  }
  void has_no_empty_word() const { ZEL_CHECK(!counts.contains("")); }
};

}  // namespace words_cases

// The table, a constant: each row named after its function, positioned where it stands.
constexpr auto CASES = zel_check::case_table(
    zel_check::make_case<words_cases::splits_at_runs_of_spaces>(),
    zel_check::make_case<words_cases::empty_text_has_no_words>(),
    zel_check::make_case<words_cases::counts_each_word>(),
    zel_check::make_case<words_cases::measures_the_mean_length>(),
    zel_check::make_cases<words_cases::counts_words, words_cases::WORD_COUNTS>(),
    zel_check::make_case<&words_cases::Dictionary::knows_each_word>(),
    zel_check::make_case<&words_cases::Dictionary::has_no_empty_word>());

int main() {
  zel_check::run_static(CASES);  // returns only when every selected case passed
  return 0;
}
