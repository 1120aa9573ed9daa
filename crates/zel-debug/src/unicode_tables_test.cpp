// The generated Unicode tables against ICU, at every code point whose properties both ICU's data
// and the tables know; and the code points assigned or changed after Unicode 15.0 (ICU 72's),
// which ICU's data may not know.
#include "unicode_tables.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel_debug::detail {
namespace {

// The lookup finds both ends of every range and nothing between ranges.
constexpr CodePointRange RANGES[] = {{0x10, 0x12}, {0x20, 0x20}};
static_assert(!in_ranges(RANGES, 0x0F) && in_ranges(RANGES, 0x10) && in_ranges(RANGES, 0x12));
static_assert(!in_ranges(RANGES, 0x13) && in_ranges(RANGES, 0x20) && !in_ranges(RANGES, 0x21));
static_assert(!in_ranges({}, 0));

// A Unicode version, major and minor; {0, 0} for none.
using Version = std::array<int, 2>;

Version major_minor(const UVersionInfo& version) { return {version[0], version[1]}; }

// The code points assigned after Unicode 15.0 (that of ICU 72, in Debian 12) up to 17.0, with the
// version that assigned each (DerivedAge.txt). All of them are printable.
struct Assigned {
  char32_t first;
  char32_t last;
  Version age;
};
// clang-format off
constexpr Assigned ASSIGNED_AFTER_15_0[] = {
    {0x088f, 0x088f, {17, 0}},
    {0x0897, 0x0897, {16, 0}},
    {0x0c5c, 0x0c5c, {17, 0}},
    {0x0cdc, 0x0cdc, {17, 0}},
    {0x1acf, 0x1add, {17, 0}},
    {0x1ae0, 0x1aeb, {17, 0}},
    {0x1b4e, 0x1b4f, {16, 0}},
    {0x1b7f, 0x1b7f, {16, 0}},
    {0x1c89, 0x1c8a, {16, 0}},
    {0x20c1, 0x20c1, {17, 0}},
    {0x2427, 0x2429, {16, 0}},
    {0x2b96, 0x2b96, {17, 0}},
    {0x2ffc, 0x2fff, {15, 1}},
    {0x31e4, 0x31e5, {16, 0}},
    {0x31ef, 0x31ef, {15, 1}},
    {0xa7cb, 0xa7cd, {16, 0}},
    {0xa7ce, 0xa7cf, {17, 0}},
    {0xa7d2, 0xa7d2, {17, 0}},
    {0xa7d4, 0xa7d4, {17, 0}},
    {0xa7da, 0xa7dc, {16, 0}},
    {0xa7f1, 0xa7f1, {17, 0}},
    {0xfbc3, 0xfbd2, {17, 0}},
    {0xfd90, 0xfd91, {17, 0}},
    {0xfdc8, 0xfdce, {17, 0}},
    {0x105c0, 0x105f3, {16, 0}},
    {0x10940, 0x10959, {17, 0}},
    {0x10d40, 0x10d65, {16, 0}},
    {0x10d69, 0x10d85, {16, 0}},
    {0x10d8e, 0x10d8f, {16, 0}},
    {0x10ec2, 0x10ec4, {16, 0}},
    {0x10ec5, 0x10ec7, {17, 0}},
    {0x10ed0, 0x10ed8, {17, 0}},
    {0x10efa, 0x10efb, {17, 0}},
    {0x10efc, 0x10efc, {16, 0}},
    {0x11380, 0x11389, {16, 0}},
    {0x1138b, 0x1138b, {16, 0}},
    {0x1138e, 0x1138e, {16, 0}},
    {0x11390, 0x113b5, {16, 0}},
    {0x113b7, 0x113c0, {16, 0}},
    {0x113c2, 0x113c2, {16, 0}},
    {0x113c5, 0x113c5, {16, 0}},
    {0x113c7, 0x113ca, {16, 0}},
    {0x113cc, 0x113d5, {16, 0}},
    {0x113d7, 0x113d8, {16, 0}},
    {0x113e1, 0x113e2, {16, 0}},
    {0x116d0, 0x116e3, {16, 0}},
    {0x11b60, 0x11b67, {17, 0}},
    {0x11bc0, 0x11be1, {16, 0}},
    {0x11bf0, 0x11bf9, {16, 0}},
    {0x11db0, 0x11ddb, {17, 0}},
    {0x11de0, 0x11de9, {17, 0}},
    {0x11f5a, 0x11f5a, {16, 0}},
    {0x13460, 0x143fa, {16, 0}},
    {0x16100, 0x16139, {16, 0}},
    {0x16d40, 0x16d79, {16, 0}},
    {0x16ea0, 0x16eb8, {17, 0}},
    {0x16ebb, 0x16ed3, {17, 0}},
    {0x16ff2, 0x16ff6, {17, 0}},
    {0x187f8, 0x187ff, {17, 0}},
    {0x18cff, 0x18cff, {16, 0}},
    {0x18d09, 0x18d1e, {17, 0}},
    {0x18d80, 0x18df2, {17, 0}},
    {0x1cc00, 0x1ccf9, {16, 0}},
    {0x1ccfa, 0x1ccfc, {17, 0}},
    {0x1cd00, 0x1ceb3, {16, 0}},
    {0x1ceba, 0x1ced0, {17, 0}},
    {0x1cee0, 0x1cef0, {17, 0}},
    {0x1e5d0, 0x1e5fa, {16, 0}},
    {0x1e5ff, 0x1e5ff, {16, 0}},
    {0x1e6c0, 0x1e6de, {17, 0}},
    {0x1e6e0, 0x1e6f5, {17, 0}},
    {0x1e6fe, 0x1e6ff, {17, 0}},
    {0x1f6d8, 0x1f6d8, {17, 0}},
    {0x1f777, 0x1f77a, {17, 0}},
    {0x1f8b2, 0x1f8bb, {16, 0}},
    {0x1f8c0, 0x1f8c1, {16, 0}},
    {0x1f8d0, 0x1f8d8, {17, 0}},
    {0x1fa54, 0x1fa57, {17, 0}},
    {0x1fa89, 0x1fa89, {16, 0}},
    {0x1fa8a, 0x1fa8a, {17, 0}},
    {0x1fa8e, 0x1fa8e, {17, 0}},
    {0x1fa8f, 0x1fa8f, {16, 0}},
    {0x1fabe, 0x1fabe, {16, 0}},
    {0x1fac6, 0x1fac6, {16, 0}},
    {0x1fac8, 0x1fac8, {17, 0}},
    {0x1facd, 0x1facd, {17, 0}},
    {0x1fadc, 0x1fadc, {16, 0}},
    {0x1fadf, 0x1fadf, {16, 0}},
    {0x1fae9, 0x1fae9, {16, 0}},
    {0x1faea, 0x1faea, {17, 0}},
    {0x1faef, 0x1faef, {17, 0}},
    {0x1fbcb, 0x1fbef, {16, 0}},
    {0x1fbfa, 0x1fbfa, {17, 0}},
    {0x2b73a, 0x2b73f, {17, 0}},
    {0x2cea2, 0x2cead, {17, 0}},
    {0x2ebf0, 0x2ee5d, {15, 1}},
    {0x323b0, 0x33479, {17, 0}},
};
// clang-format on

// The code points whose Grapheme_Extend changed after they were assigned: in 16.0, 26 spacing
// vowel signs and viramas became extending and AHOM CONSONANT SIGN MEDIAL RA (U+1171E) no longer
// is.
struct Changed {
  char32_t code_point;
  Version version;
  bool grapheme_extend;  // since `version`
};
// clang-format off
constexpr Changed CHANGED_AFTER_15_0[] = {
    {0x0cc0, {16, 0}, true},
    {0x0cc7, {16, 0}, true},
    {0x0cc8, {16, 0}, true},
    {0x0cca, {16, 0}, true},
    {0x0ccb, {16, 0}, true},
    {0x1715, {16, 0}, true},
    {0x1734, {16, 0}, true},
    {0x1b3b, {16, 0}, true},
    {0x1b3d, {16, 0}, true},
    {0x1b43, {16, 0}, true},
    {0x1b44, {16, 0}, true},
    {0x1baa, {16, 0}, true},
    {0x1bf2, {16, 0}, true},
    {0x1bf3, {16, 0}, true},
    {0xa953, {16, 0}, true},
    {0xa9c0, {16, 0}, true},
    {0x111c0, {16, 0}, true},
    {0x11235, {16, 0}, true},
    {0x1134d, {16, 0}, true},
    {0x116b6, {16, 0}, true},
    {0x1171e, {16, 0}, false},
    {0x1193d, {16, 0}, true},
    {0x11f41, {16, 0}, true},
    {0x16ff0, {16, 0}, true},
    {0x16ff1, {16, 0}, true},
    {0x1d166, {16, 0}, true},
    {0x1d16d, {16, 0}, true},
};
// clang-format on

// The version that assigned `code_point`, or {0, 0}: as ICU's data says, or where that does
// not know it, as ASSIGNED_AFTER_15_0 does.
Version age(UChar32 code_point) {
  UVersionInfo icu_age{};
  u_charAge(code_point, icu_age);
  if (icu_age[0] != 0) {
    return major_minor(icu_age);
  }
  const auto* const found = std::ranges::lower_bound(
      ASSIGNED_AFTER_15_0, static_cast<char32_t>(code_point), {}, &Assigned::last);
  if (found != std::ranges::end(ASSIGNED_AFTER_15_0) &&
      found->first <= static_cast<char32_t>(code_point)) {
    return found->age;
  }
  return {0, 0};
}

// Whether a property of `code_point` changed in a version after `version`.
bool changed_after(UChar32 code_point, Version version) {
  return std::ranges::any_of(CHANGED_AFTER_15_0, [&](const Changed& changed) {
    return changed.code_point == static_cast<char32_t>(code_point) && changed.version > version;
  });
}

Version icu_unicode_version() {
  UVersionInfo icu{};
  u_getUnicodeVersion(icu);
  return major_minor(icu);
}

Version tables_unicode_version() {
  UVersionInfo tables{};
  u_versionFromString(tables, std::string(unicode_version()).c_str());
  return major_minor(tables);
}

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

TEST(UnicodeTables, AreAtUnicode17) { EXPECT_EQ(unicode_version(), "17.0.0"); }

// Compared where both ICU's data and the tables know the code point and its properties: the
// older of the two versions holds it and nothing changed it since.
TEST(UnicodeTables, AgreeWithIcuWhereBothKnowTheCodePoint) {
  const Version known = std::min(icu_unicode_version(), tables_unicode_version());
  int disagreements = 0;
  for (UChar32 code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (age(code_point) > known || changed_after(code_point, known)) {
      continue;
    }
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

TEST(UnicodeTables, AssignedAfter15ArePrintable) {
  for (const Assigned& assigned : ASSIGNED_AFTER_15_0) {
    for (char32_t c = assigned.first; c <= assigned.last; ++c) {
      ASSERT_TRUE(is_printable(c)) << std::hex << "U+" << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(UnicodeTables, GraphemeExtendAsChangedIn16) {
  for (const Changed& changed : CHANGED_AFTER_15_0) {
    EXPECT_EQ(is_grapheme_extend(changed.code_point), changed.grapheme_extend)
        << std::hex << "U+" << static_cast<std::uint32_t>(changed.code_point);
  }
}

struct NewCharacter {
  char32_t code_point;
  Version age;
  bool grapheme_extend;
  std::string_view name;
};

constexpr NewCharacter NEW_CHARACTERS[] = {
    {0x2FFC, {15, 1}, false, "IDEOGRAPHIC DESCRIPTION CHARACTER SURROUND FROM RIGHT"},
    {0x31EF, {15, 1}, false, "IDEOGRAPHIC DESCRIPTION CHARACTER SUBTRACTION"},
    {0x2EBF0, {15, 1}, false, "CJK UNIFIED IDEOGRAPH-2EBF0"},
    {0x2EE5D, {15, 1}, false, "CJK UNIFIED IDEOGRAPH-2EE5D"},
    {0x0897, {16, 0}, true, "ARABIC PEPET"},
    {0x10D40, {16, 0}, false, "GARAY DIGIT ZERO"},
    {0x11BC0, {16, 0}, false, "SUNUWAR LETTER DEVI"},
    {0x1CC00, {16, 0}, false, "UP-POINTING GO-KART"},
    {0x1ACF, {17, 0}, true, "COMBINING DOUBLE CARON"},
    {0x20C1, {17, 0}, false, "SAUDI RIYAL SIGN"},
    {0x10940, {17, 0}, false, "SIDETIC LETTER N01"},
    {0x16EA0, {17, 0}, false, "BERIA ERFE CAPITAL LETTER ARKAB"},
    {0x1FAEA, {17, 0}, false, "DISTORTED FACE"},
    {0x33479, {17, 0}, false, "CJK UNIFIED IDEOGRAPH-33479"},
};

TEST(UnicodeTables, NewCharactersAreAssigned) {
  for (const NewCharacter& character : NEW_CHARACTERS) {
    SCOPED_TRACE(character.name);
    EXPECT_EQ(age(static_cast<UChar32>(character.code_point)), character.age);
    EXPECT_TRUE(is_printable(character.code_point));
    EXPECT_EQ(is_grapheme_extend(character.code_point), character.grapheme_extend);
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
