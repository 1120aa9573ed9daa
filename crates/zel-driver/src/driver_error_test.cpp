/*
 * Pins down how `DriverError` behaves: it moves but never copies, and its `StaticText` is built
 * only from string literals. Each payload variant renders to exactly the text in `renderings()`,
 * through `renders_as`, a stream and `to_string`, also after a move. Further tests check the order
 * of the variants, that an Io error points at its literal rather than a copy, that errors pass
 * through `std::expected` results, and that a failed `zel_check::check_ok` reports the rendering
 * after `SUCCESS_LEAD_IN`.
 */
#include "zel_driver/driver_error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "zel_check/check.hpp"
#include "zel_debug_testing/renders_as.hpp"

namespace zel_driver {
namespace {

using zel_package::NotInSchema;
using zel_package::PackageError;

// Moved, never copied.
static_assert(!std::is_copy_constructible_v<DriverError> &&
              !std::is_copy_assignable_v<DriverError>);
// Nothrow moves mean that moving an error out of a `std::expected`, as the tests below do, cannot
// throw.
static_assert(std::is_nothrow_move_constructible_v<DriverError> &&
              std::is_nothrow_move_assignable_v<DriverError>);

// A static text comes only from a string literal.
static_assert(StaticText("open").view() == "open" && StaticText("").view().empty());
// None of these converts, so text made at run time cannot stand in for the static text whose
// address `KeepsTheStaticOperationTextWithoutCopyingIt` checks.
static_assert(!std::is_constructible_v<StaticText, const char*> &&
              !std::is_constructible_v<StaticText, std::string> &&
              !std::is_constructible_v<StaticText, std::string_view>);

struct Rendered {
  DriverError error;
  std::string_view rendering;
};

// Two rows for each variant, in declaration order, which `VariantsStandInDeclarationOrder` relies
// on. A default `std::error_code` renders with category "system", code 0 and "Success", and the
// timeout message shows its quotes and newline escaped.
std::array<Rendered, 10> renderings() {
  return {{
      {DriverError::Io{"open", std::make_error_code(std::errc::no_such_file_or_directory)},
       R"(Io { operation: "open", source: Os { category: "generic", code: 2, message: "No such file or directory" } })"},
      {DriverError::Io{"", std::error_code()},
       R"(Io { operation: "", source: Os { category: "system", code: 0, message: "Success" } })"},
      {DriverError::Invalid{"cannot frame empty tile image"},
       R"(Invalid("cannot frame empty tile image"))"},
      {DriverError::Invalid{""}, R"(Invalid(""))"},
      {DriverError::Timeout{"tile 17 never said \"ready\"\nafter 5 s"},
       R"(Timeout("tile 17 never said \"ready\"\nafter 5 s"))"},
      {DriverError::Timeout{""}, R"(Timeout(""))"},
      {PackageError::invalid("x"), R"(Package(Invalid("x")))"},
      {PackageError(NotInSchema{65535}), "Package(SchemaEnum(NotInSchema(65535)))"},
      {ElfError{"not an ELF file"}, R"(Elf(Error("not an ELF file")))"},
      {ElfError{""}, R"(Elf(Error("")))"},
  }};
}

// Each also refused at every write in turn, and rendered again once moved.
TEST(DriverError, EveryVariantRendersAsTheTableSays) {
  // The temporary array lives for the whole loop, and the bindings are not const, so each error
  // can be moved out after its checks.
  for (auto& [error, rendering] : renderings()) {
    EXPECT_TRUE(zel_debug_testing::renders_as(error, rendering));
    std::ostringstream streamed;
    streamed << error;
    EXPECT_EQ(streamed.str(), rendering);
    // Rendering the moved-to object checks that the move carries the whole payload.
    const DriverError moved = std::move(error);
    EXPECT_EQ(zel_debug::to_string(moved), rendering);
  }
}

TEST(DriverError, VariantsStandInDeclarationOrder) {
  const auto rows = renderings();
  // Two rows per variant, so each index from 0 to 4 appears twice: Io, Invalid, Timeout, Package,
  // Elf.
  const std::size_t expected[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(rows[row].error.payload().index(), expected[row]) << rows[row].rendering;
  }
}

constexpr char OPERATION[] = "read";

TEST(DriverError, KeepsTheStaticOperationTextWithoutCopyingIt) {
  const DriverError error = DriverError::Io{OPERATION, std::make_error_code(std::errc::io_error)};
  const auto& io = std::get<DriverError::Io>(error.payload());
  // Equal data pointers show that the operation text points at the array itself, not at a copy.
  EXPECT_EQ(io.operation.view().data(), OPERATION);
  EXPECT_EQ(io.source, std::make_error_code(std::errc::io_error));
}

// The failure of an operation that frames a tile image, as `frame_tile` reports an empty one.
std::expected<std::vector<std::uint8_t>, DriverError> frame_empty() {
  return std::unexpected(DriverError::Invalid{"cannot frame empty tile image"});
}

// A package failure handed on unchanged.
std::expected<int, DriverError> read_package() {
  std::expected<int, PackageError> read = std::unexpected(PackageError::invalid("no tile images"));
  if (!read) {
    // The `PackageError` converts into a `DriverError`; the `Package(...)` rendering checked below
    // shows that it lands in the package alternative.
    return std::unexpected(std::move(read).error());
  }
  return *read;
}

TEST(DriverError, ReachesTheCallerThroughAResult) {
  EXPECT_EQ(zel_debug::to_string(frame_empty().error()),
            R"(Invalid("cannot frame empty tile image"))");
  // `to_string` of a whole result wraps its error's own text in `Err(...)`.
  EXPECT_EQ(zel_debug::to_string(read_package()), R"(Err(Package(Invalid("no tile images"))))");

  const DriverError moved = std::move(frame_empty().error());
  EXPECT_EQ(std::get<DriverError::Invalid>(moved.payload()).message,
            "cannot frame empty tile image");
}

// A failed success check shows the error's rendering, for the errors of both libraries and
// results with a value or without.
TEST(DriverError, FailedSuccessCheckShowsTheRendering) {
  struct Row {
    void (*check)();
    std::string_view rendering;
  };
  // A function pointer needs a lambda without captures. Each lambda discards the check's result,
  // since only the throw matters.
  const Row rows[] = {
      {[] { static_cast<void>(zel_check::check_ok(frame_empty())); },
       R"(Invalid("cannot frame empty tile image"))"},
      {[] { static_cast<void>(zel_check::check_ok(read_package())); },
       R"(Package(Invalid("no tile images")))"},
      {[] {
         zel_check::check_ok(std::expected<void, DriverError>(std::unexpect, ElfError{"no ELF"}));
       },
       R"(Elf(Error("no ELF")))"},
      {[] {
         // The package library's own error, built in place through `std::unexpect`, renders
         // without the driver's `Package(...)` wrapping.
         zel_check::check_ok(std::expected<void, PackageError>(std::unexpect, NotInSchema{9}));
       },
       "SchemaEnum(NotInSchema(9))"},
  };
  for (const auto& [check, rendering] : rows) {
    try {
      check();
      // Reached only if `check_ok` returned, which the test counts as a failure.
      ADD_FAILURE() << "the check held: " << rendering;
    } catch (const zel_check::CheckFailure& failure) {
      // The message is the lead-in, a colon and a space, then the bare error rendering with no
      // `Err(...)` around it.
      EXPECT_EQ(failure.message(),
                std::string(zel_check::SUCCESS_LEAD_IN) + ": " + std::string(rendering));
    }
  }
}

}  // namespace
}  // namespace zel_driver
