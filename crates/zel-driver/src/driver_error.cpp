/*
 * Renders the driver's errors for diagnostics. Each `render` writes to a `zel_debug::Sink`, and
 * each `operator<<` hands its value to `zel_debug::write_to`, so a stream shows the same text as a
 * sink. A `DriverError` is rendered by visiting its payload with `RenderVariant`, which nests the
 * package and ELF errors' own renderings inside the variant's name.
 */
#include "zel_driver/driver_error.hpp"

#include <ostream>

namespace zel_driver {
namespace {

// Writes one variant: Io with named fields, the others as their name and payload in parentheses.
struct RenderVariant {
  // Borrowed from the caller of `render`; the visitor lives only for one `std::visit`.
  zel_debug::Sink& sink;

  zel_debug::WriteResult operator()(const DriverError::Io& io) const {
    return zel_debug::emit(sink, "Io { operation: ", io.operation, ", source: ", io.source, " }");
  }
  zel_debug::WriteResult operator()(const DriverError::Invalid& invalid) const {
    return zel_debug::emit(sink, "Invalid(", invalid.message, ")");
  }
  zel_debug::WriteResult operator()(const DriverError::Timeout& timeout) const {
    return zel_debug::emit(sink, "Timeout(", timeout.message, ")");
  }
  // The package error goes through its own rendering, so `PackageError::invalid("x")` shows as
  // `Package(Invalid("x"))`.
  zel_debug::WriteResult operator()(const zel_package::PackageError& error) const {
    return zel_debug::emit(sink, "Package(", error, ")");
  }
  zel_debug::WriteResult operator()(const ElfError& error) const {
    return zel_debug::emit(sink, "Elf(", error, ")");
  }
};

}  // namespace

zel_debug::WriteResult render(zel_debug::Sink& sink, StaticText text) {
  return zel_debug::render(sink, text.view());
}

std::ostream& operator<<(std::ostream& out, StaticText text) {
  return zel_debug::write_to(out, text);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const ElfError& error) {
  return zel_debug::emit(sink, "Error(", error.message, ")");
}

std::ostream& operator<<(std::ostream& out, const ElfError& error) {
  return zel_debug::write_to(out, error);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const DriverError& error) {
  // The alternative the payload holds picks the overload. A payload type with no overload above
  // would not compile.
  return std::visit(RenderVariant{sink}, error.payload());
}

std::ostream& operator<<(std::ostream& out, const DriverError& error) {
  return zel_debug::write_to(out, error);
}

}  // namespace zel_driver
