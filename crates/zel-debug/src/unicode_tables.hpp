// Unicode properties that quoting needs, from tables generated out of the Unicode Character
// Database (unicode_tables.cpp, made by tools/gen_unicode_tables.py).
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace zel_debug::detail {

/// The code points from `first` to `last`, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

/// Whether `code_point` lies in one of `ranges`, which are sorted and disjoint.
[[nodiscard]] constexpr bool in_ranges(std::span<const CodePointRange> ranges,
                                       char32_t code_point) noexcept {
  // The first range that ends at or after the code point is the only one that can hold it.
  const auto found = std::ranges::lower_bound(ranges, code_point, {}, &CodePointRange::last);
  return found != ranges.end() && found->first <= code_point;
}

/// The version of the Unicode Character Database the tables come from, such as "15.0.0".
[[nodiscard]] std::string_view unicode_version() noexcept;

/// Assigned and of a general category other than Cc, Cf, Cs, Co, Zl, Zp and Zs; U+0020 SPACE is
/// printable too.
[[nodiscard]] bool is_printable(char32_t code_point) noexcept;

/// Has the property Grapheme_Extend: a combining mark that extends the character before it.
[[nodiscard]] bool is_grapheme_extend(char32_t code_point) noexcept;

}  // namespace zel_debug::detail
