// Tile exception codes of the zel21 architecture, as a tile reports them in its status word.
//
//   const zel_driver::TileException code = zel_driver::from_status(status_word);
//   if (zel_driver::is_debug(code)) { ... }  // a break the debugger set
//   std::string_view name = zel_driver::architecture_name(code);  // "TEXCPT_BOS"
//
// Light on purpose: the renderings stand in "zel_driver/tile_exception_render.hpp".
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "zel_driver/lossless.hpp"

namespace zel_driver {

/// The exception a tile reports in bits 4 to 7 of its status word; `None` for no exception.
enum class TileException : std::uint8_t {
  None = 0,
  RetirementBreak = 1,
  PatchedBreak0 = 2,
  PatchedBreak1 = 3,
  BreakOnSync = 4,
  FloatingPoint = 5,
  MemoryConflict = 6,
  InvalidExchangeConfiguration = 7,
  InvalidMemoryAddress = 8,
  InvalidOperand = 9,
  InvalidProgramCounter = 10,
  DataBreak = 11,
  InvalidInstruction = 12,
  ExchangeError = 13,
  MemoryError = 14,
  InstructionBreak = 15,
};

/// Every code, in value order: `ALL_TILE_EXCEPTIONS[v]` has value `v`. A plain array, so that
/// this header needs no `<array>`; `std::size` and range-for work on it.
inline constexpr TileException ALL_TILE_EXCEPTIONS[] = {
    TileException::None,
    TileException::RetirementBreak,
    TileException::PatchedBreak0,
    TileException::PatchedBreak1,
    TileException::BreakOnSync,
    TileException::FloatingPoint,
    TileException::MemoryConflict,
    TileException::InvalidExchangeConfiguration,
    TileException::InvalidMemoryAddress,
    TileException::InvalidOperand,
    TileException::InvalidProgramCounter,
    TileException::DataBreak,
    TileException::InvalidInstruction,
    TileException::ExchangeError,
    TileException::MemoryError,
    TileException::InstructionBreak,
};

static_assert(sizeof(ALL_TILE_EXCEPTIONS) == 16 * sizeof(TileException));

/// The code that a tile status word reports, from its bits 4 to 7; the other bits play no part.
/// Takes a 32-bit word: a variable of a wider or signed type does not compile (see `Lossless`).
[[nodiscard]] constexpr TileException from_status(Lossless<std::uint32_t> status) noexcept {
  return ALL_TILE_EXCEPTIONS[(status.value() >> 4U) & 0xFU];
}

/// The code whose value is `value`, or `value` itself as the error when it is 16 or more.
/// Takes one byte: a variable of a wider or signed type, or a constant above 255, does not
/// compile (see `Lossless`), so `try_from(260)` cannot pass for `try_from(4)`.
[[nodiscard]] constexpr std::expected<TileException, std::uint8_t> try_from(
    Lossless<std::uint8_t> value) noexcept {
  if (value.value() < sizeof(ALL_TILE_EXCEPTIONS) / sizeof(TileException)) {
    return ALL_TILE_EXCEPTIONS[value.value()];
  }
  return std::unexpected(value.value());
}

/// The code's name in the architecture's terms: static text such as "TEXCPT_BOS".
[[nodiscard]] constexpr std::string_view architecture_name(TileException exception) noexcept {
  switch (exception) {
    case TileException::None:
      return "TEXCPT_NONE";
    case TileException::RetirementBreak:
      return "TEXCPT_RBRK";
    case TileException::PatchedBreak0:
      return "TEXCPT_PBRK0";
    case TileException::PatchedBreak1:
      return "TEXCPT_PBRK1";
    case TileException::BreakOnSync:
      return "TEXCPT_BOS";
    case TileException::FloatingPoint:
      return "TEXCPT_FP";
    case TileException::MemoryConflict:
      return "TEXCPT_CONFLICT";
    case TileException::InvalidExchangeConfiguration:
      return "TEXCPT_EXCONF";
    case TileException::InvalidMemoryAddress:
      return "TEXCPT_INVALID_ADDR";
    case TileException::InvalidOperand:
      return "TEXCPT_INVALID_OP";
    case TileException::InvalidProgramCounter:
      return "TEXCPT_INVALID_PC";
    case TileException::DataBreak:
      return "TEXCPT_DBRK";
    case TileException::InvalidInstruction:
      return "TEXCPT_INVALID_INSTR";
    case TileException::ExchangeError:
      return "TEXCPT_EXERR";
    case TileException::MemoryError:
      return "TEXCPT_MEMERR";
    case TileException::InstructionBreak:
      return "TEXCPT_IBRK";
  }
  return {};  // unreachable for a valid code
}

/// The code's own name, its diagnostic rendering: "BreakOnSync", "None", ...
[[nodiscard]] constexpr std::string_view name(TileException exception) noexcept {
  switch (exception) {
    case TileException::None:
      return "None";
    case TileException::RetirementBreak:
      return "RetirementBreak";
    case TileException::PatchedBreak0:
      return "PatchedBreak0";
    case TileException::PatchedBreak1:
      return "PatchedBreak1";
    case TileException::BreakOnSync:
      return "BreakOnSync";
    case TileException::FloatingPoint:
      return "FloatingPoint";
    case TileException::MemoryConflict:
      return "MemoryConflict";
    case TileException::InvalidExchangeConfiguration:
      return "InvalidExchangeConfiguration";
    case TileException::InvalidMemoryAddress:
      return "InvalidMemoryAddress";
    case TileException::InvalidOperand:
      return "InvalidOperand";
    case TileException::InvalidProgramCounter:
      return "InvalidProgramCounter";
    case TileException::DataBreak:
      return "DataBreak";
    case TileException::InvalidInstruction:
      return "InvalidInstruction";
    case TileException::ExchangeError:
      return "ExchangeError";
    case TileException::MemoryError:
      return "MemoryError";
    case TileException::InstructionBreak:
      return "InstructionBreak";
  }
  return {};  // unreachable for a valid code
}

/// True for the six break codes, which are debug events rather than faults.
[[nodiscard]] constexpr bool is_debug(TileException exception) noexcept {
  switch (exception) {
    case TileException::RetirementBreak:
    case TileException::PatchedBreak0:
    case TileException::PatchedBreak1:
    case TileException::BreakOnSync:
    case TileException::DataBreak:
    case TileException::InstructionBreak:
      return true;
    case TileException::None:
    case TileException::FloatingPoint:
    case TileException::MemoryConflict:
    case TileException::InvalidExchangeConfiguration:
    case TileException::InvalidMemoryAddress:
    case TileException::InvalidOperand:
    case TileException::InvalidProgramCounter:
    case TileException::InvalidInstruction:
    case TileException::ExchangeError:
    case TileException::MemoryError:
      return false;
  }
  return false;
}

}  // namespace zel_driver
