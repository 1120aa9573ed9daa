/*
 * Checks tile exception decoding. Each of the codes is compared with a table of its value, both
 * names and debug class. `from_status` must read only bits 4 to 7 of a status word, and `try_from`
 * must reject every byte from 16 on, returning that byte as the error. Compile-time checks show
 * that decoding is constexpr and that neither decoder takes an argument that would narrow.
 * Rendering through sinks, streams and `zel_debug::to_string` of a decode result is checked as
 * well.
 */
#include "zel_driver/tile_exception.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "zel_debug_testing/renders_as.hpp"
#include "zel_debug_testing/sinks.hpp"
#include "zel_driver/tile_exception_render.hpp"

namespace zel_driver {
namespace {

using Decoded = std::expected<TileException, std::uint8_t>;

// Decoding is usable at compile time.
static_assert(from_status(0x0000'00F0U) == TileException::InstructionBreak);
// The error side holds the rejected byte, here 16.
static_assert(try_from(16) == Decoded(std::unexpect, 16));
static_assert(architecture_name(TileException::BreakOnSync) == "TEXCPT_BOS");
static_assert(is_debug(TileException::DataBreak) && !is_debug(TileException::None));

// No narrowing: `try_from` takes a byte and `from_status` a 32-bit word. A variable of a wider
// or signed type does not compile, nor does a constant out of range; a constant in range, as in
// `try_from(4)`, or a narrower unsigned variable does.
template <class Value>
concept TryFromTakesVariable = requires(Value value) {
  // True when a variable of type Value can be passed, with no constant value known.
  try_from(value);
};
template <class Value>
concept FromStatusTakesVariable = requires(Value value) {
  from_status(value);
};
// The call sits inside a template argument, so it must be well-formed and a constant expression.
// The comma discards its result and yields true.
template <auto VALUE>
concept TryFromTakesConstant = requires {
  typename std::bool_constant<(static_cast<void>(try_from(VALUE)), true)>;
};
template <auto VALUE>
concept FromStatusTakesConstant = requires {
  typename std::bool_constant<(static_cast<void>(from_status(VALUE)), true)>;
};

// A reference to a const byte is accepted as well as a plain byte.
static_assert(TryFromTakesVariable<std::uint8_t> && TryFromTakesVariable<const std::uint8_t&>);
static_assert(!TryFromTakesVariable<int> && !TryFromTakesVariable<unsigned>);
static_assert(!TryFromTakesVariable<std::int8_t> && !TryFromTakesVariable<std::uint16_t>);
static_assert(!TryFromTakesVariable<std::size_t> && !TryFromTakesVariable<bool>);
static_assert(!TryFromTakesVariable<TileException>);
// 255 is the largest constant accepted; `try_from` then returns an error for it at run time.
static_assert(TryFromTakesConstant<4> && TryFromTakesConstant<0> && TryFromTakesConstant<255>);
// The type of a constant does not matter when its value fits in a byte.
static_assert(TryFromTakesConstant<std::size_t{16}>);
// 256 and 260 are one byte too large, and -1 is negative, so none of them compiles.
static_assert(!TryFromTakesConstant<256> && !TryFromTakesConstant<260> &&
              !TryFromTakesConstant<-1>);
static_assert(!TryFromTakesConstant<std::size_t{256}> && !TryFromTakesConstant<true>);

// A byte variable widens to the 32-bit word without loss, so `from_status` accepts it.
static_assert(FromStatusTakesVariable<std::uint32_t> && FromStatusTakesVariable<std::uint8_t>);
static_assert(!FromStatusTakesVariable<int> && !FromStatusTakesVariable<std::int64_t>);
static_assert(!FromStatusTakesVariable<std::uint64_t> && !FromStatusTakesVariable<long>);
static_assert(FromStatusTakesConstant<0x70> && FromStatusTakesConstant<0xFFFF'FFFF>);
// A 64-bit constant is accepted when its value fits in 32 bits; 0x1'0000'0000, one past, is not.
static_assert(FromStatusTakesConstant<std::uint64_t{0xFFFF'FFFF}>);
static_assert(!FromStatusTakesConstant<0x1'0000'0000> && !FromStatusTakesConstant<-1>);

// A constant in range means what it says: 4 is BreakOnSync, and the check is at compile time.
static_assert(try_from(4) == Decoded(TileException::BreakOnSync));
// 4 shifted into bits 4 to 7 gives 0x40.
static_assert(from_status(0x40) == TileException::BreakOnSync);

// One expected line per code: the name it renders as, its architecture name, and whether it is a
// debug code.
struct Row {
  TileException code;
  std::string_view name;
  std::string_view architecture_name;
  bool is_debug;
};

// Every code in value order with its names and class.
constexpr Row ROWS[] = {
    {TileException::None, "None", "TEXCPT_NONE", false},
    {TileException::RetirementBreak, "RetirementBreak", "TEXCPT_RBRK", true},
    {TileException::PatchedBreak0, "PatchedBreak0", "TEXCPT_PBRK0", true},
    {TileException::PatchedBreak1, "PatchedBreak1", "TEXCPT_PBRK1", true},
    {TileException::BreakOnSync, "BreakOnSync", "TEXCPT_BOS", true},
    {TileException::FloatingPoint, "FloatingPoint", "TEXCPT_FP", false},
    {TileException::MemoryConflict, "MemoryConflict", "TEXCPT_CONFLICT", false},
    {TileException::InvalidExchangeConfiguration, "InvalidExchangeConfiguration", "TEXCPT_EXCONF",
     false},
    {TileException::InvalidMemoryAddress, "InvalidMemoryAddress", "TEXCPT_INVALID_ADDR", false},
    {TileException::InvalidOperand, "InvalidOperand", "TEXCPT_INVALID_OP", false},
    {TileException::InvalidProgramCounter, "InvalidProgramCounter", "TEXCPT_INVALID_PC", false},
    {TileException::DataBreak, "DataBreak", "TEXCPT_DBRK", true},
    {TileException::InvalidInstruction, "InvalidInstruction", "TEXCPT_INVALID_INSTR", false},
    {TileException::ExchangeError, "ExchangeError", "TEXCPT_EXERR", false},
    {TileException::MemoryError, "MemoryError", "TEXCPT_MEMERR", false},
    {TileException::InstructionBreak, "InstructionBreak", "TEXCPT_IBRK", true},
};

TEST(TileException, EveryCodeHasItsValueNamesAndClass) {
  ASSERT_EQ(std::size(ROWS), std::size(ALL_TILE_EXCEPTIONS));
  for (std::size_t index = 0; index < std::size(ROWS); ++index) {
    const Row& row = ROWS[index];
    const auto value = static_cast<std::uint8_t>(index);
    SCOPED_TRACE(row.name);
    // A code's underlying value equals its position in ROWS, e.g. BreakOnSync at index 4.
    EXPECT_EQ(static_cast<std::uint8_t>(row.code), value);
    EXPECT_EQ(ALL_TILE_EXCEPTIONS[value], row.code);
    EXPECT_EQ(try_from(value), Decoded(row.code));
    // The value is placed in bits 4 to 7, e.g. index 7 gives 0x70.
    EXPECT_EQ(from_status(std::uint32_t{value} << 4U), row.code);
    EXPECT_EQ(architecture_name(row.code), row.architecture_name);
    EXPECT_EQ(is_debug(row.code), row.is_debug);
    EXPECT_TRUE(zel_debug_testing::renders_as(row.code, row.name));
    zel_debug_testing::RecordingSink sink;
    ASSERT_TRUE(render(sink, row.code));
    // `render` must hand the name to the sink in a single write.
    EXPECT_EQ(sink.writes().size(), 1U) << "in one write";
    std::ostringstream streamed;
    streamed << row.code;
    EXPECT_EQ(streamed.str(), row.name);
  }
}

TEST(TileException, FromStatusReadsOnlyBits4To7) {
  // The low nibble and bits 8 to 31 are ignored: 0xFFFF'FF0F has 0 in bits 4 to 7 and gives None,
  // while 0xABCD'E07F has 7 there and gives InvalidExchangeConfiguration.
  const std::pair<std::uint32_t, TileException> cases[] = {
      {0x0000'0000, TileException::None},
      {0x0000'000F, TileException::None},
      {0xFFFF'FF0F, TileException::None},
      {0x0000'00F0, TileException::InstructionBreak},
      {0xFFFF'FFFF, TileException::InstructionBreak},
      {0x0000'0070, TileException::InvalidExchangeConfiguration},
      {0xABCD'E07F, TileException::InvalidExchangeConfiguration},
      {0x8000'0071, TileException::InvalidExchangeConfiguration},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(from_status(status), expected) << std::hex << status;
  }
  // Bits 4 to 7 hold 7 and every other bit takes every value of a sparse walk.
  for (std::uint32_t others = 0; others < 0xFFFF'FFF0U; others += 0x0001'0F0FU) {
    // The mask clears bits 4 to 7 of `others`, and OR-ing 0x70 sets them to 7.
    EXPECT_EQ(from_status((others & ~0xF0U) | 0x70U), TileException::InvalidExchangeConfiguration);
  }
}

TEST(TileException, TryFromRejectsEveryValueFrom16On) {
  EXPECT_EQ(try_from(0), Decoded(TileException::None));
  EXPECT_EQ(try_from(15), Decoded(TileException::InstructionBreak));
  // The counter is unsigned rather than a byte: a byte would wrap from 255 to 0 and the loop could
  // never pass 255.
  for (unsigned value = 16; value <= 255; ++value) {
    EXPECT_EQ(try_from(static_cast<std::uint8_t>(value)),
              Decoded(std::unexpect, static_cast<std::uint8_t>(value)));
  }
}

TEST(TileException, ACodeNeverEqualsAnErrorValue) {
  // An error that holds 4 must differ from the code whose value is 4.
  EXPECT_NE(Decoded(std::unexpect, 4), Decoded(TileException::BreakOnSync));
  EXPECT_NE(Decoded(TileException::None), Decoded(std::unexpect, 0));
}

TEST(TileException, ResultsRenderAsOkOrErr) {
  // A decode result renders as Ok(name) for a code and as Err(byte in decimal) for a rejected
  // value.
  EXPECT_EQ(zel_debug::to_string(try_from(4)), "Ok(BreakOnSync)");
  EXPECT_EQ(zel_debug::to_string(try_from(16)), "Err(16)");
  EXPECT_EQ(zel_debug::to_string(try_from(0)), "Ok(None)");
}

TEST(TileException, ArchitectureNamesAreDistinctAndWellFormed) {
  std::set<std::string_view> names;
  for (const TileException code : ALL_TILE_EXCEPTIONS) {
    const std::string_view name = architecture_name(code);
    EXPECT_TRUE(name.starts_with("TEXCPT_")) << name;
    // The bounds fit the table: "TEXCPT_FP" has 9 characters and "TEXCPT_INVALID_INSTR" has 20.
    EXPECT_GE(name.size(), 9U) << name;
    EXPECT_LE(name.size(), 20U) << name;
    names.insert(name);
  }
  // The set holds each name once, so its size equal to the code count means no two names repeat.
  EXPECT_EQ(names.size(), std::size(ALL_TILE_EXCEPTIONS));
  // The six debug codes are RetirementBreak, PatchedBreak0, PatchedBreak1, BreakOnSync, DataBreak
  // and InstructionBreak.
  EXPECT_EQ(std::ranges::count_if(ALL_TILE_EXCEPTIONS, is_debug), 6);
}

}  // namespace
}  // namespace zel_driver
