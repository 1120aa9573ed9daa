// The driver library's check cases, in namespace `tests`, and the case table of the self-check
// executable. Built into the self-check executable only; each case function stands where its
// table row says.
#include "lib.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"
#include "zel_driver/framing.hpp"
#include "zel_driver/host_storage.hpp"
#include "zel_driver/tile_exception_render.hpp"
#include "zel_package/host_call.hpp"

namespace zel_driver::tests {

using zel_check::check;
using zel_check::check_eq;
using zel_check::check_ok;

// The little-endian 32-bit word at bytes `offset` to `offset + 3` of `bytes`.
std::uint32_t le32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Each byte i is shifted left by 8 * i and OR-ed in, so bytes 11 00 00 00 at `offset` give 17;
  // `offset + 4` must not exceed the span's size.
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    word |= std::uint32_t{bytes[offset + i]} << (8 * i);
  }
  return word;
}

void framing_marks_final_packet() {
  const std::vector<std::uint8_t> data(993, 0x5A);
  // `check_ok` yields the framed bytes of tile 17. The 993 payload bytes must take exactly two
  // frames, and only the second carries the final flag.
  const std::vector<std::uint8_t> framed = check_ok(frame_tile(17, data));
  check_eq(framed.size(), 2 * FRAME_SIZE);
  // Bytes 4 to 7 of the first frame hold the tile number that was passed to `frame_tile`.
  check_eq(le32_at(framed, 4), std::uint32_t{17});
  // The first frame's word at offset 8 is 0, because it is not the last frame.
  check_eq(le32_at(framed, 8), std::uint32_t{0});
  check_eq(le32_at(framed, FRAME_SIZE + 8), FRAME_FINAL_FLAG);
  // The last FRAME_TRAILER_SIZE bytes of the first frame must all be 0xFF.
  check(
      std::ranges::all_of(
          std::span(framed).subspan(FRAME_SIZE - FRAME_TRAILER_SIZE, FRAME_TRAILER_SIZE),
          [](std::uint8_t byte) { return byte == 0xFF; }),
      "framed[FRAME_SIZE -\n                    FRAME_TRAILER_SIZE..FRAME_SIZE].iter().all(|byte|\n"
      "        *byte == 0xff)");
}

// The slice of `size` positions from `page_offset` on host page `page`, at file offset 0.
zel_package::HostSlice host_slice(std::uint32_t page, std::uint64_t page_offset,
                                  std::uint64_t size) {
  // Every slice made here starts at file offset 0, so the calls below differ only in page, offset
  // and size.
  return {.page = page, .page_offset = page_offset, .file_offset = 0, .size = size};
}

void detects_reused_host_transfer_storage() {
  // The inputs are on pages 1 and 2, and the output sits at offset 4096 of page 1, just past the
  // first input's 4096 positions, so nothing is shared.
  zel_package::HostCall call{
      .name = "graph",
      .command = 0,
      .phases = 0,
      .inputs = {host_slice(1, 0, 4096), host_slice(2, 0, 4096)},
      .outputs = {host_slice(1, 4096, 4)},
      .invocations = 1,
      .input_batch_ends = {},
      .output_batch_ends = {},
  };
  check(!host_call_reuses_storage(call), "!host_call_reuses_storage(&call)");
  // Moving the second input onto page 1 puts both inputs at the same page and offset, which must
  // be reported as reuse.
  call.inputs[1].page = 1;
  check(host_call_reuses_storage(call), "host_call_reuses_storage(&call)");
}

void decodes_every_zel21_exception_type() {
  // A code's position in ALL_TILE_EXCEPTIONS is its value, so each index is decoded both as a byte
  // and as a status word.
  for (std::size_t value = 0; value < std::size(ALL_TILE_EXCEPTIONS); ++value) {
    const TileException exception = ALL_TILE_EXCEPTIONS[value];
    check_eq(try_from(static_cast<std::uint8_t>(value)),
             std::expected<TileException, std::uint8_t>(exception));
    // The value sits in bits 4 to 7 of the status word: value 4 becomes 0x40.
    check_eq(from_status(static_cast<std::uint32_t>(value) << 4U), exception);
    check(architecture_name(exception).starts_with("TEXCPT_"),
          "exception.architecture_name().starts_with(\"TEXCPT_\")");
  }
  // 16 is the first byte with no code, and the error carries the rejected byte itself.
  check_eq(try_from(16), std::expected<TileException, std::uint8_t>(std::unexpect, 16));
  check(is_debug(TileException::BreakOnSync), "TileException::BreakOnSync.is_debug()");
  check(!is_debug(TileException::InvalidExchangeConfiguration),
        "!TileException::InvalidExchangeConfiguration.is_debug()");
}

}  // namespace zel_driver::tests

namespace zel_driver {
namespace {

// Stored in every row; lib_test.cpp reads the file at this path under ZEL_SOURCE_ROOT to find each
// case function's name.
constexpr std::string_view SOURCE_FILE = "crates/zel-driver/src/lib.cpp";

// Rows stay in byte order of their names, so the case functions stand in this file in reverse
// table order. start_line and the columns give the 1-based position of the function's name on its
// definition line: column 6 follows "void ", and end_column is the '(' after the name, e.g. 6 + 26
// = 32 for framing_marks_final_packet. Adding lines above a case, or renaming one, means updating
// its row; lib_test.cpp checks every row.
constexpr std::array CASES{
    zel_check::Case{
        .name = "tests::decodes_every_zel21_exception_type",
        .ignored = false,
        .ignore_reason = std::nullopt,
        .source_file = SOURCE_FILE,
        .start_line = 72,
        .start_column = 6,
        .end_line = 72,
        .end_column = 40,
        .expected_failure = {},
        .compile_fail = false,
        .no_run = false,
        .kind = zel_check::CaseKind::Unit,
        .function = zel_check::case_function<tests::decodes_every_zel21_exception_type>,
    },
    zel_check::Case{
        .name = "tests::detects_reused_host_transfer_storage",
        .ignored = false,
        .ignore_reason = std::nullopt,
        .source_file = SOURCE_FILE,
        .start_line = 56,
        .start_column = 6,
        .end_line = 56,
        .end_column = 42,
        .expected_failure = {},
        .compile_fail = false,
        .no_run = false,
        .kind = zel_check::CaseKind::Unit,
        .function = zel_check::case_function<tests::detects_reused_host_transfer_storage>,
    },
    zel_check::Case{
        .name = "tests::framing_marks_final_packet",
        .ignored = false,
        .ignore_reason = std::nullopt,
        .source_file = SOURCE_FILE,
        .start_line = 35,
        .start_column = 6,
        .end_line = 35,
        .end_column = 32,
        .expected_failure = {},
        .compile_fail = false,
        .no_run = false,
        .kind = zel_check::CaseKind::Unit,
        .function = zel_check::case_function<tests::framing_marks_final_packet>,
    },
};

}  // namespace

// Expects the arguments already stored by zel_check::startup, which main.cpp calls first.
void main() { zel_check::run_static(CASES); }

// CASES has static storage, so the returned span stays valid for the whole run.
std::span<const zel_check::Case> self_check_cases() noexcept { return CASES; }

}  // namespace zel_driver
