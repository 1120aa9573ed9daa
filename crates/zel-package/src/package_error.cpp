/*
 * Implements rendering, streaming and one-line messages for the package error types. One local
 * name table serves both the kind's rendering and the Cap'n Proto message. Two visitor structs map
 * each of the five payload alternatives, one to its debug rendering and the other to its message,
 * and the public render and message functions apply them with std::visit. Each operator<< goes
 * through zel_debug::write_to, so streamed text matches the rendering.
 */
#include "zel_package/package_error.hpp"

#include <ostream>
#include <string_view>

namespace zel_package {
namespace {

// The only table of kind names, so render and Message always agree. A value outside the four
// enumerators falls through to an empty view.
constexpr std::string_view name(CapnpErrorKind kind) noexcept {
  switch (kind) {
    case CapnpErrorKind::Failed:
      return "Failed";
    case CapnpErrorKind::Overloaded:
      return "Overloaded";
    case CapnpErrorKind::Disconnected:
      return "Disconnected";
    case CapnpErrorKind::Unimplemented:
      return "Unimplemented";
  }
  return {};  // unreachable for a valid kind
}

// Writes one variant as its name and its payload in parentheses.
struct RenderVariant {
  zel_debug::Sink& sink;

  zel_debug::WriteResult operator()(const CapnpError& error) const {
    return zel_debug::emit(sink, "Capnp(", error, ")");
  }
  zel_debug::WriteResult operator()(const std::error_code& error) const {
    return zel_debug::emit(sink, "Io(", error, ")");
  }
  zel_debug::WriteResult operator()(const zel_debug::Utf8Error& error) const {
    return zel_debug::emit(sink, "Utf8(", error, ")");
  }
  zel_debug::WriteResult operator()(NotInSchema error) const {
    return zel_debug::emit(sink, "SchemaEnum(", error, ")");
  }
  zel_debug::WriteResult operator()(const std::string& message) const {
    return zel_debug::emit(sink, "Invalid(", message, ")");
  }
};

// Builds the line for people. Unlike RenderVariant it adds no variant name and no quoting: Capnp
// Failed with "bad pointer" gives "Cap'n Proto error (Failed): bad pointer".
struct Message {
  std::string operator()(const CapnpError& error) const {
    return "Cap'n Proto error (" + std::string(name(error.kind)) + "): " + error.description;
  }
  std::string operator()(const std::error_code& error) const {
    return "I/O error: " + error.message();
  }
  std::string operator()(const zel_debug::Utf8Error& error) const {
    return "text is not UTF-8: " + zel_debug::message(error);
  }
  std::string operator()(NotInSchema error) const {
    // The uint16 value is promoted to an integer overload of std::to_string, so 65535 prints as
    // digits, never as a character.
    return "enumerant " + std::to_string(error.value) + " is not in the schema";
  }
  // Invalid already holds the failed check's text, so it is returned unchanged.
  std::string operator()(const std::string& message) const { return message; }
};

}  // namespace

zel_debug::WriteResult render(zel_debug::Sink& sink, CapnpErrorKind kind) {
  return sink.write(name(kind));
}

std::ostream& operator<<(std::ostream& out, CapnpErrorKind kind) {
  return zel_debug::write_to(out, kind);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const CapnpError& error) {
  return zel_debug::emit(sink, "Error { kind: ", error.kind, ", extra: ", error.description, " }");
}

std::ostream& operator<<(std::ostream& out, const CapnpError& error) {
  return zel_debug::write_to(out, error);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, NotInSchema error) {
  return zel_debug::emit(sink, "NotInSchema(", error.value, ")");
}

std::ostream& operator<<(std::ostream& out, NotInSchema error) {
  return zel_debug::write_to(out, error);
}

// Without std::visit, which could throw for a payload without a value.
std::optional<PackageError::Source> PackageError::source() const noexcept {
  if (const auto* error = std::get_if<CapnpError>(&payload_)) {
    return Source(error);
  }
  if (const auto* error = std::get_if<std::error_code>(&payload_)) {
    return Source(error);
  }
  if (const auto* error = std::get_if<zel_debug::Utf8Error>(&payload_)) {
    return Source(error);
  }
  if (const auto* error = std::get_if<NotInSchema>(&payload_)) {
    return Source(error);
  }
  return std::nullopt;  // Invalid: a message, no error underneath
}

// std::visit throws bad_variant_access if the payload is valueless, so this function is not
// noexcept, while source, which uses get_if, is.
std::string PackageError::message() const { return std::visit(Message{}, payload_); }

zel_debug::WriteResult render(zel_debug::Sink& sink, const PackageError& error) {
  return std::visit(RenderVariant{sink}, error.payload());
}

std::ostream& operator<<(std::ostream& out, const PackageError& error) {
  return zel_debug::write_to(out, error);
}

}  // namespace zel_package
