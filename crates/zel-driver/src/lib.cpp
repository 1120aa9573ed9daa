// The driver library's check cases, in namespace `tests`, and the case table of the self-check
// executable. Built into the self-check executable only; each case function stands where its
// table row says.
#include "lib.hpp"

#include <array>
#include <cstdint>
#include <expected>

#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"
#include "zel_driver/tile_exception.hpp"

namespace zel_driver::tests {

using zel_check::check;
using zel_check::check_eq;

void decodes_every_zel21_exception_type() {
  for (std::size_t value = 0; value < ALL_TILE_EXCEPTIONS.size(); ++value) {
    const TileException exception = ALL_TILE_EXCEPTIONS[value];
    check_eq(try_from(static_cast<std::uint8_t>(value)),
             std::expected<TileException, std::uint8_t>(exception));
    check_eq(from_status(static_cast<std::uint32_t>(value) << 4U), exception);
    check(architecture_name(exception).starts_with("TEXCPT_"),
          "exception.architecture_name().starts_with(\"TEXCPT_\")");
  }
  check_eq(try_from(16), std::expected<TileException, std::uint8_t>(std::unexpect, 16));
  check(is_debug(TileException::BreakOnSync), "TileException::BreakOnSync.is_debug()");
  check(!is_debug(TileException::InvalidExchangeConfiguration),
        "!TileException::InvalidExchangeConfiguration.is_debug()");
}

}  // namespace zel_driver::tests

namespace zel_driver {
namespace {

constexpr std::string_view SOURCE_FILE = "crates/zel-driver/src/lib.cpp";

constexpr std::array CASES{
    zel_check::Case{
        .name = "tests::decodes_every_zel21_exception_type",
        .ignored = false,
        .ignore_reason = std::nullopt,
        .source_file = SOURCE_FILE,
        .start_line = 19,
        .start_column = 6,
        .end_line = 19,
        .end_column = 40,
        .expected_failure = {},
        .compile_fail = false,
        .no_run = false,
        .kind = zel_check::CaseKind::Unit,
        .function = zel_check::case_function<tests::decodes_every_zel21_exception_type>,
    },
};

}  // namespace

void main() { zel_check::run_static(CASES); }

std::span<const zel_check::Case> self_check_cases() noexcept { return CASES; }

}  // namespace zel_driver
