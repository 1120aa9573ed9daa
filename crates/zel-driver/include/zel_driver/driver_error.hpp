// The error value of the driver library's fallible operations, with its diagnostic rendering.
//
//   if (image.empty()) {
//     return std::unexpected(zel_driver::DriverError::Invalid{"cannot frame empty tile image"});
//   }
//   zel_debug::to_string(error);  // Invalid("cannot frame empty tile image")
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "zel_debug/render.hpp"
#include "zel_package/package_error.hpp"

namespace zel_driver {

/// A text that is a constant of the program. It can be made only from a string literal, at
/// compile time, so it refers to static storage and can neither dangle nor need releasing.
class StaticText {
 public:
  template <std::size_t N>
  consteval StaticText(const char (&literal)[N]) : text_(literal, N - 1) {
    if (literal[N - 1] != '\0') {
      throw "StaticText needs a string literal";  // fails the compilation, never runs
    }
  }

  [[nodiscard]] constexpr std::string_view view() const noexcept { return text_; }

 private:
  std::string_view text_;
};

/// The text, quoted.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, StaticText text);
ZEL_API std::ostream& operator<<(std::ostream& out, StaticText text);

/// The error of the ELF file reader: a static message.
struct ElfError {
  StaticText message;
};

/// `Error("message")`
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, const ElfError& error);
ZEL_API std::ostream& operator<<(std::ostream& out, const ElfError& error);

/// The error value of the driver library: one of five variants, each with its payload. It is
/// moved from the failing operation to its caller, never copied.
class DriverError {
 public:
  /// An input or output operation of the platform failed.
  struct Io {
    StaticText operation;    ///< the operation that failed, such as "open"
    std::error_code source;  ///< the platform's report of the failure
  };
  /// The driver was given input that it cannot accept; `message` says what is wrong.
  struct Invalid {
    std::string message;
  };
  /// A time-out, described by `message`.
  struct Timeout {
    std::string message;
  };

  /// The variants in order: Io, Invalid, Timeout, Package, Elf.
  using Payload = std::variant<Io, Invalid, Timeout, zel_package::PackageError, ElfError>;

  // Each payload converts implicitly, so that `return std::unexpected(payload);` makes the error.
  DriverError(Io io) noexcept : payload_(io) {}
  DriverError(Invalid invalid) noexcept : payload_(std::move(invalid)) {}
  DriverError(Timeout timeout) noexcept : payload_(std::move(timeout)) {}
  DriverError(zel_package::PackageError error) noexcept : payload_(std::move(error)) {}
  DriverError(ElfError error) noexcept : payload_(error) {}

  DriverError(const DriverError&) = delete;
  DriverError& operator=(const DriverError&) = delete;
  DriverError(DriverError&&) noexcept = default;
  DriverError& operator=(DriverError&&) noexcept = default;
  ~DriverError() = default;

  /// The variant and its payload.
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }

 private:
  Payload payload_;
};

/// `Io { operation: "open", source: Os { ... } }`, `Invalid("...")`, `Timeout("...")`,
/// `Package(Invalid("x"))` with the package error's own rendering, `Elf(Error("..."))`.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink,
                                                    const DriverError& error);
ZEL_API std::ostream& operator<<(std::ostream& out, const DriverError& error);

}  // namespace zel_driver
