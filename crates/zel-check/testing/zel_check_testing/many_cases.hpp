// Test support: a constant table of many cases that run one function, each named on its own
// ("many::case_000000", "many::case_000001", ...), as a table must be.
//
//   static constexpr zel_check_testing::ManyCases<200> MANY(zel_check::case_function<body>);
//   zel_check::run(MANY.table, args, out, err);
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "zel_check/case.hpp"

namespace zel_check_testing {

template <std::size_t Count>
struct ManyCases {
  static constexpr std::string_view LEAD = "many::case_";
  static constexpr std::size_t DIGITS = 6;
  static_assert(Count <= 1'000'000);

  /// Only as a constant of static storage: the rows point at the names it holds.
  constexpr explicit ManyCases(zel_check::CaseFunction function) {
    for (std::size_t i = 0; i < Count; ++i) {
      std::array<char, LEAD.size() + DIGITS>& name = names[i];
      for (std::size_t at = 0; at < LEAD.size(); ++at) {
        name[at] = LEAD[at];
      }
      for (std::size_t digit = 0, rest = i; digit < DIGITS; ++digit, rest /= 10) {
        name[name.size() - 1 - digit] = static_cast<char>('0' + (rest % 10));
      }
      table[i].name = {name.data(), name.size()};
      table[i].function = function;
    }
  }
  ManyCases(const ManyCases&) = delete;
  ManyCases& operator=(const ManyCases&) = delete;

  std::array<std::array<char, LEAD.size() + DIGITS>, Count> names{};
  std::array<zel_check::Case, Count> table{};
};

}  // namespace zel_check_testing
