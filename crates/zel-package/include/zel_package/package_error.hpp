// The package library's error value, and the Cap'n Proto error values it carries.
//
//   std::expected<Records, zel_package::PackageError> read(...) {
//     if (!valid) return std::unexpected(zel_package::PackageError::invalid("no tile images"));
//     if (!text) return std::unexpected(text.error());  // a Utf8Error converts into Utf8
//   }
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "zel_debug/render.hpp"
#include "zel_debug/utf8.hpp"

namespace zel_package {

/// Kinds of failure the Cap'n Proto library reports, named after its exception types.
enum class CapnpErrorKind : std::uint8_t {
  Failed,         ///< the operation failed, for instance on a malformed message
  Overloaded,     ///< a resource ran short; trying later may succeed
  Disconnected,   ///< the peer or the underlying stream went away
  Unimplemented,  ///< the operation is not implemented
};

/// Writes the kind's name: `Failed`, `Overloaded`, ...
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, CapnpErrorKind kind);
ZEL_API std::ostream& operator<<(std::ostream& out, CapnpErrorKind kind);

/// An error the Cap'n Proto library reported.
struct CapnpError {
  CapnpErrorKind kind = CapnpErrorKind::Failed;
  std::string description;

  friend bool operator==(const CapnpError&, const CapnpError&) = default;
};

/// `Error { kind: Failed, extra: "description" }`
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, const CapnpError& error);
ZEL_API std::ostream& operator<<(std::ostream& out, const CapnpError& error);

/// An enumerant number that the schema does not define.
struct NotInSchema {
  std::uint16_t value = 0;

  friend constexpr bool operator==(NotInSchema, NotInSchema) noexcept = default;
};

/// `NotInSchema(9)`
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, NotInSchema error);
ZEL_API std::ostream& operator<<(std::ostream& out, NotInSchema error);

/// The error value of the package library: one of five variants, each with its payload.
class ZEL_API PackageError {
 public:
  /// The variants in order: Capnp, Io, Utf8, SchemaEnum, Invalid (the failed check's message).
  using Payload =
      std::variant<CapnpError, std::error_code, zel_debug::Utf8Error, NotInSchema, std::string>;

  /// What `source` points at: the wrapped error, never null.
  using Source = std::variant<const CapnpError*, const std::error_code*,
                              const zel_debug::Utf8Error*, const NotInSchema*>;

  // Each underlying error converts implicitly, so that `return std::unexpected(error);` carries
  // it on unchanged.
  PackageError(CapnpError error) noexcept : payload_(std::in_place_index<0>, std::move(error)) {}
  PackageError(std::error_code error) noexcept : payload_(std::in_place_index<1>, error) {}
  PackageError(zel_debug::Utf8Error error) noexcept : payload_(std::in_place_index<2>, error) {}
  PackageError(NotInSchema error) noexcept : payload_(std::in_place_index<3>, error) {}

  /// `Invalid`: a check of the decoded records failed; `message` says which.
  [[nodiscard]] static PackageError invalid(std::string message) noexcept {
    return PackageError(Payload(std::in_place_index<4>, std::move(message)));
  }

  /// The variant and its payload.
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }

  /// The wrapped error of Capnp, Io, Utf8 and SchemaEnum; nothing for Invalid.
  [[nodiscard]] std::optional<Source> source() const noexcept;

  /// One line for people, holding the payload's own message (for Invalid, the text itself).
  [[nodiscard]] std::string message() const;

 private:
  explicit PackageError(Payload payload) noexcept : payload_(std::move(payload)) {}

  Payload payload_;
};

/// `Capnp(Error { kind: Failed, extra: "x" })`, `Io(Os { ... })`,
/// `Utf8(Utf8Error { valid_up_to: 5, error_len: Some(1) })`, `SchemaEnum(NotInSchema(9))`,
/// `Invalid("x")`.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink,
                                                    const PackageError& error);
ZEL_API std::ostream& operator<<(std::ostream& out, const PackageError& error);

}  // namespace zel_package
