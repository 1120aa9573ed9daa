/*
 * Tests PackageError against its text forms and its conversions. A shared table pairs each
 * variant, with empty, quoted and boundary payloads among them, with its exact rendering, checked
 * through both render and operator<<. Other tests pin the order of the alternatives, check that
 * source points into the stored payload rather than at a copy, fix the one-line message texts, and
 * show the implicit conversion inside std::unexpected on return.
 */
#include "zel_package/package_error.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zel_debug_testing/renders_as.hpp"

namespace zel_package {
namespace {

using zel_debug::Utf8Error;

// ENOENT from the generic category. Its code 2 and its message appear in both the Io rendering and
// the Io message expectations.
const std::error_code NOT_FOUND = std::make_error_code(std::errc::no_such_file_or_directory);

struct Rendered {
  PackageError error;
  std::string_view rendering;
};

// A function-local static, built on first use. The escaped quotes and newlines check that string
// payloads are rendered escaped and quoted.
const std::vector<Rendered>& renderings() {
  static const std::vector<Rendered> cases = {
      {CapnpError{CapnpErrorKind::Failed, "x"}, R"(Capnp(Error { kind: Failed, extra: "x" }))"},
      {CapnpError{CapnpErrorKind::Overloaded, ""},
       R"(Capnp(Error { kind: Overloaded, extra: "" }))"},
      {CapnpError{CapnpErrorKind::Disconnected, "peer \"gone\"\n"},
       R"(Capnp(Error { kind: Disconnected, extra: "peer \"gone\"\n" }))"},
      {CapnpError{CapnpErrorKind::Unimplemented, "it's"},
       R"(Capnp(Error { kind: Unimplemented, extra: "it's" }))"},
      {NOT_FOUND,
       R"(Io(Os { category: "generic", code: 2, message: "No such file or directory" }))"},
      {Utf8Error{5, 1}, "Utf8(Utf8Error { valid_up_to: 5, error_len: Some(1) })"},
      {Utf8Error{3, std::nullopt}, "Utf8(Utf8Error { valid_up_to: 3, error_len: None })"},
      {NotInSchema{9}, "SchemaEnum(NotInSchema(9))"},
      {NotInSchema{0}, "SchemaEnum(NotInSchema(0))"},
      {NotInSchema{65535}, "SchemaEnum(NotInSchema(65535))"},
      {PackageError::invalid("x"), R"(Invalid("x"))"},
      {PackageError::invalid(""), R"(Invalid(""))"},
      {PackageError::invalid("say \"no\"\nthen stop"), R"(Invalid("say \"no\"\nthen stop"))"},
  };
  return cases;
}

// Each also refused at every write in turn.
TEST(PackageError, EveryVariantRendersAsItsNameAndPayload) {
  for (const auto& [error, rendering] : renderings()) {
    EXPECT_TRUE(zel_debug_testing::renders_as(error, rendering));
    std::ostringstream streamed;
    streamed << error;
    EXPECT_EQ(streamed.str(), rendering);
  }
}

// Pins the order of Payload's alternatives: the constructors place each payload by this index.
TEST(PackageError, VariantsStandInDeclarationOrder) {
  EXPECT_EQ(PackageError(CapnpError{}).payload().index(), 0U);
  EXPECT_EQ(PackageError(NOT_FOUND).payload().index(), 1U);
  EXPECT_EQ(PackageError(Utf8Error{}).payload().index(), 2U);
  EXPECT_EQ(PackageError(NotInSchema{}).payload().index(), 3U);
  EXPECT_EQ(PackageError::invalid("x").payload().index(), 4U);
}

// The source is the payload inside the error, equal to what was converted in.
template <class Payload>
void expect_source_is(const PackageError& error, const Payload& converted) {
  const auto source = error.source();
  if (!source) {
    FAIL() << "no source";
  }
  // std::get throws, and so fails the test, if source chose the wrong alternative. Comparing the
  // addresses then proves that it points into the error's own payload.
  const Payload* pointer = std::get<const Payload*>(*source);
  EXPECT_EQ(pointer, &std::get<Payload>(error.payload()));
  EXPECT_EQ(*pointer, converted);
}

TEST(PackageError, SourceIsTheConvertedPayloadAndNothingForInvalid) {
  const CapnpError capnp{CapnpErrorKind::Disconnected, "reset"};
  expect_source_is(PackageError(capnp), capnp);
  expect_source_is(PackageError(NOT_FOUND), NOT_FOUND);
  expect_source_is(PackageError(Utf8Error{7, std::nullopt}), Utf8Error{7, std::nullopt});
  expect_source_is(PackageError(NotInSchema{65535}), NotInSchema{65535});
  EXPECT_EQ(PackageError::invalid("bad").source(), std::nullopt);
}

// Each case's message is exactly the expected line, without the variant name or the quoting that
// render adds.
TEST(PackageError, MessageIsOneLineHoldingThePayloadsMessage) {
  const std::pair<PackageError, std::string_view> cases[] = {
      {CapnpError{CapnpErrorKind::Failed, "bad pointer"},
       "Cap'n Proto error (Failed): bad pointer"},
      {NOT_FOUND, "I/O error: No such file or directory"},
      {Utf8Error{5, 1}, "text is not UTF-8: invalid UTF-8 sequence of 1 byte at byte 5"},
      {NotInSchema{9}, "enumerant 9 is not in the schema"},
      {PackageError::invalid("no tile images"), "no tile images"},
  };
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
  }
}

// How a reader hands on a decoding error: it converts on return.
std::expected<void, PackageError> check_text(std::string_view text) {
  if (const auto valid = zel_debug::validate_utf8(text); !valid) {
    // valid.error() is a Utf8Error. The std::unexpected holding it converts to the PackageError
    // error type through the implicit constructor.
    return std::unexpected(valid.error());
  }
  return {};
}

TEST(PackageError, ConvertsOnReturn) {
  EXPECT_EQ(zel_debug::to_string(check_text("ok")), "Ok(())");
  // "ok" then 0xff: the two valid bytes give valid_up_to 2, and the lone 0xff gives error_len 1.
  EXPECT_EQ(zel_debug::to_string(check_text("ok\xff")),
            "Err(Utf8(Utf8Error { valid_up_to: 2, error_len: Some(1) }))");
}

}  // namespace
}  // namespace zel_package
