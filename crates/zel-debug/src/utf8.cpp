/*
 * Describes a Utf8Error in two ways: as a human-readable message giving the sequence length and
 * byte offset, and as a record rendered through a Sink, which is also used for ostream output.
 */
#include "zel_debug/utf8.hpp"

#include <ostream>

namespace zel_debug {

std::string message(const Utf8Error& error) {
  const std::string at = " at byte " + std::to_string(error.valid_up_to);
  // An empty error_len means the input ended inside a sequence.
  if (!error.error_len) {
    return "incomplete UTF-8 sequence" + at;
  }
  const unsigned length = *error.error_len;
  return "invalid UTF-8 sequence of " + std::to_string(length) +
         (length == 1 ? " byte" : " bytes") + at;
}

WriteResult render(Sink& sink, const Utf8Error& error) {
  return emit(sink, "Utf8Error { valid_up_to: ", error.valid_up_to,
              ", error_len: ", error.error_len, " }");
}

std::ostream& operator<<(std::ostream& out, const Utf8Error& error) { return write_to(out, error); }

}  // namespace zel_debug
