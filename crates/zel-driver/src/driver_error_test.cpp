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
#include "zel_debug_testing/sinks.hpp"

namespace zel_driver {
namespace {

using zel_package::NotInSchema;
using zel_package::PackageError;

// Moved, never copied.
static_assert(!std::is_copy_constructible_v<DriverError> &&
              !std::is_copy_assignable_v<DriverError>);
static_assert(std::is_nothrow_move_constructible_v<DriverError> &&
              std::is_nothrow_move_assignable_v<DriverError>);

// A static text comes only from a string literal.
static_assert(StaticText("open").view() == "open" && StaticText("").view().empty());
static_assert(!std::is_constructible_v<StaticText, const char*> &&
              !std::is_constructible_v<StaticText, std::string> &&
              !std::is_constructible_v<StaticText, std::string_view>);

struct Rendered {
  DriverError error;
  std::string_view rendering;
};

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

TEST(DriverError, EveryVariantRendersAsTheTableSays) {
  for (const auto& [error, rendering] : renderings()) {
    EXPECT_EQ(zel_debug::to_string(error), rendering);
    std::ostringstream streamed;
    streamed << error;
    EXPECT_EQ(streamed.str(), rendering);
  }
}

TEST(DriverError, VariantsStandInDeclarationOrder) {
  const auto rows = renderings();
  const std::size_t expected[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(rows[row].error.payload().index(), expected[row]) << rows[row].rendering;
  }
}

constexpr char OPERATION[] = "read";

TEST(DriverError, KeepsTheStaticOperationTextWithoutCopyingIt) {
  const DriverError error = DriverError::Io{OPERATION, std::make_error_code(std::errc::io_error)};
  const auto& io = std::get<DriverError::Io>(error.payload());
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
    return std::unexpected(std::move(read).error());
  }
  return *read;
}

TEST(DriverError, ReachesTheCallerThroughAResult) {
  EXPECT_EQ(zel_debug::to_string(frame_empty().error()),
            R"(Invalid("cannot frame empty tile image"))");
  EXPECT_EQ(zel_debug::to_string(read_package()), R"(Err(Package(Invalid("no tile images"))))");

  const DriverError moved = std::move(frame_empty().error());
  EXPECT_EQ(std::get<DriverError::Invalid>(moved.payload()).message,
            "cannot frame empty tile image");
}

TEST(DriverError, FailedSuccessCheckShowsTheRendering) {
  try {
    static_cast<void>(zel_check::check_ok(frame_empty()));
    ADD_FAILURE() << "the check held";
  } catch (const zel_check::CheckFailure& failure) {
    EXPECT_EQ(failure.message(), std::string(zel_check::SUCCESS_LEAD_IN) +
                                     R"(: Invalid("cannot frame empty tile image"))");
  }
  for (auto& [error, rendering] : renderings()) {
    try {
      zel_check::check_ok(std::expected<void, DriverError>(std::unexpect, std::move(error)));
      ADD_FAILURE() << "the check held";
    } catch (const zel_check::CheckFailure& failure) {
      EXPECT_EQ(failure.message(),
                std::string(zel_check::SUCCESS_LEAD_IN) + ": " + std::string(rendering));
    }
  }
}

TEST(DriverError, RenderingStopsAtTheFirstRefusedWrite) {
  // "Io { operation: " "\"" "read" "\"" ", source: " ...: the fifth write is refused.
  zel_debug_testing::RefusingSink io_sink(4);
  const DriverError io = DriverError::Io{"read", std::make_error_code(std::errc::io_error)};
  EXPECT_EQ(render(io_sink, io), std::unexpected(zel_debug::WriteError{}));
  EXPECT_EQ(io_sink.text(), R"(Io { operation: "read")");
  EXPECT_EQ(io_sink.attempts(), 5);

  // "Package(" "Invalid(" "\"" "x" "\"" ")" ")": the last write is refused.
  zel_debug_testing::RefusingSink package_sink(6);
  EXPECT_FALSE(render(package_sink, DriverError(PackageError::invalid("x"))));
  EXPECT_EQ(package_sink.text(), R"(Package(Invalid("x"))");
  EXPECT_EQ(package_sink.attempts(), 7);

  // "Elf(" "Error(" "\"" ...: the quote is refused.
  zel_debug_testing::RefusingSink elf_sink(2);
  EXPECT_FALSE(render(elf_sink, DriverError(ElfError{"bad magic"})));
  EXPECT_EQ(elf_sink.text(), "Elf(Error(");
  EXPECT_EQ(elf_sink.attempts(), 3);
}

}  // namespace
}  // namespace zel_driver
