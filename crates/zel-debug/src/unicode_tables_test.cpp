// The generated Unicode tables against ICU, at every code point.
#include "unicode_tables.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zel_debug::detail {
namespace {

// The lookup finds both ends of every range and nothing between ranges.
constexpr CodePointRange RANGES[] = {{0x10, 0x12}, {0x20, 0x20}};
static_assert(!in_ranges(RANGES, 0x0F) && in_ranges(RANGES, 0x10) && in_ranges(RANGES, 0x12));
static_assert(!in_ranges(RANGES, 0x13) && in_ranges(RANGES, 0x20) && !in_ranges(RANGES, 0x21));
static_assert(!in_ranges({}, 0));

bool icu_printable(UChar32 code_point) {
  switch (u_charType(code_point)) {
    case U_UNASSIGNED:  // Cn
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return code_point == 0x20;
    default:
      return true;
  }
}

TEST(UnicodeTables, ComeFromTheUnicodeVersionOfIcu) {
  UVersionInfo icu{};
  u_getUnicodeVersion(icu);
  UVersionInfo tables{};
  u_versionFromString(tables, std::string(unicode_version()).c_str());
  EXPECT_TRUE(std::ranges::equal(icu, tables)) << "tables: " << unicode_version();
}

TEST(UnicodeTables, AgreeWithIcuAtEveryCodePoint) {
  int disagreements = 0;
  for (UChar32 code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    const auto c = static_cast<char32_t>(code_point);
    const bool printable = icu_printable(code_point);
    const bool extend = u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND) != 0;
    if (is_printable(c) != printable || is_grapheme_extend(c) != extend) {
      ADD_FAILURE() << std::hex << "U+" << code_point << ": ICU says printable " << printable
                    << ", Grapheme_Extend " << extend;
      if (++disagreements == 20) {
        FAIL() << "stopping after 20 disagreements";
      }
    }
  }
}

TEST(UnicodeTables, KnownCodePoints) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_FALSE(is_printable(0xA0));         // NO-BREAK SPACE, Zs
  EXPECT_FALSE(is_printable(0x200B));       // ZERO WIDTH SPACE, Cf
  EXPECT_FALSE(is_printable(0x0378));       // unassigned
  EXPECT_FALSE(is_printable(0x10FFFF));     // noncharacter, unassigned
  EXPECT_TRUE(is_printable(0x1F600));       // GRINNING FACE
  EXPECT_TRUE(is_grapheme_extend(0x0301));  // COMBINING ACUTE ACCENT
  EXPECT_FALSE(is_grapheme_extend(U'e'));
}

}  // namespace
}  // namespace zel_debug::detail
