#include "zel_debug/render.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <ostream>

namespace zel_debug {

WriteResult StringSink::write(std::string_view text) {
  text_.append(text);
  return {};
}

WriteResult OstreamSink::write(std::string_view text) {
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!*out_) {
    return std::unexpected(WriteError{});
  }
  return {};
}

WriteResult render(Sink& sink, bool value) { return sink.write(value ? "true" : "false"); }

namespace {
template <class T>
WriteResult render_decimal(Sink& sink, T value) {
  std::array<char, std::numeric_limits<T>::digits10 + 2> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  static_cast<void>(error);  // the buffer fits every value of T
  return sink.write(std::string_view(digits.data(), end));
}

// The shortest text that reads back as `value`, in one write.
template <class T>
WriteResult render_shortest(Sink& sink, T value) {
  // A sign, up to 21 significant digits (long double), a point, "e-" and 4 exponent digits.
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  static_cast<void>(error);  // the buffer fits every value of T
  return sink.write(std::string_view(text.data(), end));
}
}  // namespace

WriteResult render(Sink& sink, float value) { return render_shortest(sink, value); }
WriteResult render(Sink& sink, double value) { return render_shortest(sink, value); }
WriteResult render(Sink& sink, long double value) { return render_shortest(sink, value); }

WriteResult render_unsigned(Sink& sink, std::uint64_t value) { return render_decimal(sink, value); }
WriteResult render_signed(Sink& sink, std::int64_t value) { return render_decimal(sink, value); }

}  // namespace zel_debug
