// The tests of a small library (library.hpp) in zel_check's forms, as a user would write them.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library.hpp"
#include "zel_check/case.hpp"
#include "zel_check/check.hpp"

namespace ring {

// The same assertions as doctest.cpp's ring::starts_empty, written as a free function and
// registered by make_case in CASES.
void starts_empty() {
  little::RingBuffer ring(3);
  ZEL_CHECK(ring.size() == 0U);
  ZEL_CHECK(!ring.pop().has_value());
  ZEL_CHECK(ring.contents() == std::vector<int>{});
}

void keeps_order() {
  little::RingBuffer ring(3);
  ZEL_CHECK(ring.push(1));
  ZEL_CHECK(ring.push(2));
  ZEL_CHECK(ring.contents() == std::vector<int>{1, 2});
  ZEL_CHECK(ring.pop() == std::optional<int>(1));
  ZEL_CHECK(ring.pop() == std::optional<int>(2));
  ZEL_CHECK(ring.size() == 0U);
}

void refuses_when_full() {
  little::RingBuffer ring(2);
  ZEL_CHECK(ring.push(1));
  ZEL_CHECK(ring.push(2));
  ZEL_CHECK(!ring.push(3));
  // ZEL_EXPECT stands where doctest.cpp uses CHECK.
  ZEL_EXPECT(ring.size() == 2U);
  ZEL_EXPECT(ring.contents() == std::vector<int>{1, 2});
}

void wraps_around() {
  little::RingBuffer ring(3);
  for (int round = 0; round < 10; ++round) {
    // ZEL_INFO stands where doctest.cpp uses INFO to tag each round.
    ZEL_INFO("round ", round);
    ZEL_CHECK(ring.push(round));
    ZEL_CHECK(ring.pop() == std::optional<int>(round));
  }
  ZEL_CHECK(ring.size() == 0U);
}

void refuses_no_capacity() {
  ZEL_CHECK_THROWS_AS(little::RingBuffer(0), std::invalid_argument);
  ZEL_CHECK_NOTHROW(little::RingBuffer(1));
}

// According to case.hpp, make_case on a member function value-initialises a Filled for each run,
// calls the member and destroys the object. The pop in pops_first_in therefore never reaches
// shows_all, which still sees all four values.
struct Filled {
  little::RingBuffer ring{4};
  Filled() {
    for (int value = 1; value <= 4; ++value) {
      static_cast<void>(ring.push(value * 10));
    }
  }
  void pops_first_in() {
    ZEL_CHECK(ring.pop() == std::optional<int>(10));
    ZEL_CHECK(ring.size() == 3U);
  }
  void shows_all() { ZEL_CHECK(ring.contents() == std::vector<int>{10, 20, 30, 40}); }
};

}  // namespace ring

namespace ini {

void reads_sections_and_keys() {
  const little::Ini parsed = little::parse_ini("[tile]\nwidth = 17\nheight=4\n[host]\nname = a\n");
  ZEL_CHECK(parsed.size() == 2U);
  ZEL_CHECK(parsed.at("tile").at("width") == "17");
  ZEL_CHECK(parsed.at("tile").at("height") == "4");
  ZEL_CHECK(parsed.at("host") == little::Section{{"name", "a"}});
}

void skips_comments_and_blank_lines() {
  const little::Ini parsed = little::parse_ini("; a comment\n\n[a]\n  ; another\nk = v\n");
  ZEL_CHECK(parsed == little::Ini{{"a", {{"k", "v"}}}});
}

void keys_before_any_section() {
  const little::Ini parsed = little::parse_ini("k = v\n");
  ZEL_CHECK(parsed.at("") == little::Section{{"k", "v"}});
}

void trims_values() {
  const little::Ini parsed = little::parse_ini("[s]\n\tkey\t=\t value \n");
  const std::string value = parsed.at("s").at("key");
  ZEL_CAPTURE(value);
  ZEL_CHECK(value == "value");
  ZEL_CHECK(value.size() == 5U);
}

// The expected texts match the messages that parse_ini builds from the line number and the fault.
void reports_broken_lines() {
  ZEL_CHECK_THROWS_WITH(little::parse_ini("[s\n"), "line 1: unclosed section");
  ZEL_CHECK_THROWS_WITH(little::parse_ini("[s]\nno equals\n"), "line 2: no '='");
  ZEL_CHECK_THROWS_AS(little::parse_ini("x\n"), std::runtime_error);
  ZEL_EXPECT_NOTHROW(little::parse_ini(""));
}

}  // namespace ini

namespace durations {

// make_cases hands each pair's two elements to parses as one case per row, named after the row as
// an argument list, such as durations::parses("2s", 2000). All six texts differ, so the names do
// not clash.
constexpr std::array<std::pair<const char*, long>, 6> GOOD{{
    {"0ms", 0},
    {"1500ms", 1500},
    {"2s", 2000},
    {"3m", 180000},
    {"1h", 3600000},
    {"12s", 12000},
}};

void parses(const char* text, long milliseconds) {
  ZEL_CHECK(little::parse_duration_ms(text) == std::optional<long>(milliseconds));
}

// parse_duration_ms refuses each text: "" and "ms" have no leading digit, "5 s" and "5parsecs"
// leave an unknown unit, and "-1s" begins with '-'.
constexpr std::array<const char*, 5> BAD{"", "ms", "5 s", "5parsecs", "-1s"};

void refuses(const char* text) { ZEL_CHECK(!little::parse_duration_ms(text).has_value()); }

void adds_up() {
  // 2000 + 500 gives 2500. Both texts are among those that parse, so dereferencing the results is
  // fine here.
  const long total = *little::parse_duration_ms("2s") + *little::parse_duration_ms("500ms");
  ZEL_CHECK(total == 2500);
  ZEL_CHECK(total < 3000);
  ZEL_CHECK(total >= 2500);
  ZEL_CHECK(total != 0);
}

}  // namespace durations

namespace statistics {

void mean_of_nothing_is_zero() { ZEL_CHECK(little::mean({}) == 0.0); }

void mean_within_rounding() {
  // near takes an absolute tolerance. near_relative takes a fraction of the expected value, so
  // 0.01 of 201 allows about 2.01 either way.
  ZEL_CHECK(little::mean({0.1, 0.2, 0.3}) == zel_check::near(0.2, 1e-12));
  ZEL_CHECK(little::mean({1, 2, 3, 4}) == zel_check::near(2.5, 1e-12));
  ZEL_CHECK(little::mean({200, 202}) == zel_check::near_relative(201, 0.01));
}

void mean_of_one() {
  for (const double value : {-1.5, 0.0, 7.25}) {
    ZEL_CAPTURE(value);
    ZEL_EXPECT(little::mean({value}) == value);
  }
}

}  // namespace statistics

// The table has 27 rows in the order written: twelve single cases, six from GOOD, five from BAD
// and four more single cases. Its size is the sum of each part's rows, worked out at compile time.
constexpr auto CASES = zel_check::case_table(
    zel_check::make_case<ring::starts_empty>(), zel_check::make_case<ring::keeps_order>(),
    zel_check::make_case<ring::refuses_when_full>(), zel_check::make_case<ring::wraps_around>(),
    zel_check::make_case<ring::refuses_no_capacity>(),
    zel_check::make_case<&ring::Filled::pops_first_in>(),
    zel_check::make_case<&ring::Filled::shows_all>(),
    zel_check::make_case<ini::reads_sections_and_keys>(),
    zel_check::make_case<ini::skips_comments_and_blank_lines>(),
    zel_check::make_case<ini::keys_before_any_section>(), zel_check::make_case<ini::trims_values>(),
    zel_check::make_case<ini::reports_broken_lines>(),
    zel_check::make_cases<durations::parses, durations::GOOD>(),
    zel_check::make_cases<durations::refuses, durations::BAD>(),
    zel_check::make_case<durations::adds_up>(),
    zel_check::make_case<statistics::mean_of_nothing_is_zero>(),
    zel_check::make_case<statistics::mean_within_rounding>(),
    zel_check::make_case<statistics::mean_of_one>());

// Gives the runner the table's first row and row count. CASES has static storage, so the pointer
// stays valid after the call returns.
const zel_check::Case* generated_cases(std::size_t& count) {
  count = CASES.size();
  return CASES.data();
}
