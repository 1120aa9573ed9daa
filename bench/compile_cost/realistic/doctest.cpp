// The tests of a small library (library.hpp) in doctest's forms, as a user would write them.
#include <doctest/doctest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library.hpp"

// Capacity 3 and nothing pushed: pop on an empty buffer returns nullopt rather than throwing, and
// contents builds an empty vector because its loop runs size_ = 0 times.
TEST_CASE("ring::starts_empty") {
  little::RingBuffer ring(3);
  REQUIRE(ring.size() == 0U);
  REQUIRE(!ring.pop().has_value());
  REQUIRE(ring.contents() == std::vector<int>{});
}

TEST_CASE("ring::keeps_order") {
  little::RingBuffer ring(3);
  REQUIRE(ring.push(1));
  REQUIRE(ring.push(2));
  REQUIRE(ring.contents() == std::vector<int>{1, 2});
  REQUIRE(ring.pop() == std::optional<int>(1));
  REQUIRE(ring.pop() == std::optional<int>(2));
  REQUIRE(ring.size() == 0U);
}

// With capacity 2, the third push returns false and writes nothing. The two CHECKs let the case go
// on after a failure, so both the size and the contents are reported.
TEST_CASE("ring::refuses_when_full") {
  little::RingBuffer ring(2);
  REQUIRE(ring.push(1));
  REQUIRE(ring.push(2));
  REQUIRE(!ring.push(3));
  CHECK(ring.size() == 2U);
  CHECK(ring.contents() == std::vector<int>{1, 2});
}

// Ten push-then-pop rounds through capacity 3 advance first_ past the end of the slots three times
// (0, 1, 2, 0, ...). INFO attaches the round number to any failure inside that iteration.
TEST_CASE("ring::wraps_around") {
  little::RingBuffer ring(3);
  for (int round = 0; round < 10; ++round) {
    INFO("round ", round);
    REQUIRE(ring.push(round));
    REQUIRE(ring.pop() == std::optional<int>(round));
  }
  REQUIRE(ring.size() == 0U);
}

TEST_CASE("ring::refuses_no_capacity") {
  // The constructor refuses capacity 0 with invalid_argument; capacity 1 is the smallest it
  // accepts.
  REQUIRE_THROWS_AS(little::RingBuffer(0), std::invalid_argument);
  REQUIRE_NOTHROW(little::RingBuffer(1));
}

namespace ring {

// doctest builds a fresh Filled for each TEST_CASE_FIXTURE, so each fixture case starts from a
// full buffer holding 10, 20, 30, 40. The push results are thrown away because capacity 4 takes
// all four values.
struct Filled {
  little::RingBuffer ring{4};
  Filled() {
    for (int value = 1; value <= 4; ++value) {
      static_cast<void>(ring.push(value * 10));
    }
  }
};

}  // namespace ring

TEST_CASE_FIXTURE(ring::Filled, "ring::Filled::pops_first_in") {
  REQUIRE(ring.pop() == std::optional<int>(10));
  REQUIRE(ring.size() == 3U);
}

TEST_CASE_FIXTURE(ring::Filled, "ring::Filled::shows_all") {
  REQUIRE(ring.contents() == std::vector<int>{10, 20, 30, 40});
}

TEST_CASE("ini::reads_sections_and_keys") {
  const little::Ini parsed = little::parse_ini("[tile]\nwidth = 17\nheight=4\n[host]\nname = a\n");
  REQUIRE(parsed.size() == 2U);
  REQUIRE(parsed.at("tile").at("width") == "17");
  REQUIRE(parsed.at("tile").at("height") == "4");
  REQUIRE(parsed.at("host") == little::Section{{"name", "a"}});
}

TEST_CASE("ini::skips_comments_and_blank_lines") {
  const little::Ini parsed = little::parse_ini("; a comment\n\n[a]\n  ; another\nk = v\n");
  REQUIRE(parsed == little::Ini{{"a", {{"k", "v"}}}});
}

// parse_ini starts with an empty section name, so keys written before any header land under the
// key "".
TEST_CASE("ini::keys_before_any_section") {
  const little::Ini parsed = little::parse_ini("k = v\n");
  REQUIRE(parsed.at("") == little::Section{{"k", "v"}});
}

TEST_CASE("ini::trims_values") {
  const little::Ini parsed = little::parse_ini("[s]\n\tkey\t=\t value \n");
  const std::string value = parsed.at("s").at("key");
  CAPTURE(value);
  REQUIRE(value == "value");
  REQUIRE(value.size() == 5U);
}

TEST_CASE("ini::reports_broken_lines") {
  REQUIRE_THROWS_WITH(little::parse_ini("[s\n"), "line 1: unclosed section");
  REQUIRE_THROWS_WITH(little::parse_ini("[s]\nno equals\n"), "line 2: no '='");
  REQUIRE_THROWS_AS(little::parse_ini("x\n"), std::runtime_error);
  CHECK_NOTHROW(little::parse_ini(""));
}

namespace durations {

constexpr std::array<std::pair<const char*, long>, 6> GOOD{{
    {"0ms", 0},
    {"1500ms", 1500},
    {"2s", 2000},
    {"3m", 180000},
    {"1h", 3600000},
    {"12s", 12000},
}};

constexpr std::array<const char*, 5> BAD{"", "ms", "5 s", "5parsecs", "-1s"};

}  // namespace durations

// doctest runs the body once for each SUBCASE and enters only one of them on each pass; each
// subcase is named by its text.
TEST_CASE("durations::parses") {
  for (const auto& [text, milliseconds] : durations::GOOD) {
    SUBCASE(text) { REQUIRE(little::parse_duration_ms(text) == std::optional<long>(milliseconds)); }
  }
}

TEST_CASE("durations::refuses") {
  for (const char* text : durations::BAD) {
    SUBCASE(text) { REQUIRE(!little::parse_duration_ms(text).has_value()); }
  }
}

TEST_CASE("durations::adds_up") {
  const long total = *little::parse_duration_ms("2s") + *little::parse_duration_ms("500ms");
  REQUIRE(total == 2500);
  REQUIRE(total < 3000);
  REQUIRE(total >= 2500);
  REQUIRE(total != 0);
}

TEST_CASE("statistics::mean_of_nothing_is_zero") { REQUIRE(little::mean({}) == 0.0); }

TEST_CASE("statistics::mean_within_rounding") {
  // In doubles, (0.1 + 0.2 + 0.3) / 3 is not exactly 0.2, hence the tight Approx. The last line
  // allows a relative 1% around 201.
  REQUIRE(little::mean({0.1, 0.2, 0.3}) == doctest::Approx(0.2).epsilon(1e-12));
  REQUIRE(little::mean({1, 2, 3, 4}) == doctest::Approx(2.5).epsilon(1e-12));
  REQUIRE(little::mean({200, 202}) == doctest::Approx(201).epsilon(0.01));
}

// Dividing a one-element sum by 1 gives the value back exactly, so plain == holds.
TEST_CASE("statistics::mean_of_one") {
  for (const double value : {-1.5, 0.0, 7.25}) {
    CAPTURE(value);
    CHECK(little::mean({value}) == value);
  }
}
