// The parts of the checks' showing of values that are the same for every type.
#include "zel_check/show.hpp"

#include <array>
#include <charconv>

namespace zel_check {
namespace {

// The prefix of a name that the compiler gives a namespace without a name: g++ and clang write
// it differently.
constexpr std::array<std::string_view, 2> ANONYMOUS_NAMESPACES{"{anonymous}::",
                                                               "(anonymous namespace)::"};

}  // namespace

zel_debug::WriteResult show_address(zel_debug::Sink& sink, const volatile void* address) {
  if (address == nullptr) {
    return sink.write("nullptr");
  }
  std::array<char, 2 + 16> text{'0', 'x'};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address, as a number
  const auto number = reinterpret_cast<std::uintptr_t>(address);
  const char* const end = std::to_chars(text.data() + 2, text.data() + text.size(), number, 16).ptr;
  return sink.write(std::string_view(text.data(), end));
}

zel_debug::WriteResult show_byte(zel_debug::Sink& sink, unsigned char byte) {
  constexpr std::string_view HEX = "0123456789abcdef";
  const std::array<char, 4> text{'0', 'x', HEX[byte >> 4U], HEX[byte & 0xFU]};
  return sink.write(std::string_view(text.data(), text.size()));
}

zel_debug::WriteResult show_type_name(zel_debug::Sink& sink, std::string_view pretty_function) {
  // g++: "... type_function() [with T = ns::Color; std::string_view = ...]"; clang: "...
  // type_function() [T = ns::Color]".
  constexpr std::string_view KEY = "T = ";
  std::string_view name = pretty_function.substr(pretty_function.find(KEY) + KEY.size());
  name = name.substr(0, name.find_first_of(";]"));
  zel_debug::WriteResult written;
  while (written && !name.empty()) {
    std::size_t anonymous = std::string_view::npos;
    std::size_t length = 0;
    for (const std::string_view prefix : ANONYMOUS_NAMESPACES) {
      if (const std::size_t at = name.find(prefix); at < anonymous) {
        anonymous = at;
        length = prefix.size();
      }
    }
    written = sink.write(name.substr(0, anonymous));
    name =
        anonymous == std::string_view::npos ? std::string_view() : name.substr(anonymous + length);
  }
  return written ? sink.write("(") : written;
}

zel_debug::WriteResult show_skipped(zel_debug::Sink& sink, std::size_t skipped) {
  std::array<char, 32> text{'.', '.', '.', ' '};
  char* end = std::to_chars(text.data() + 4, text.data() + text.size(), skipped).ptr;
  for (const char character : std::string_view(" more")) {
    *end++ = character;
  }
  return sink.write(std::string_view(text.data(), end));
}

zel_debug::WriteResult show_object_size(zel_debug::Sink& sink, std::size_t size) {
  std::array<char, 32> text{'<'};
  char* end = std::to_chars(text.data() + 1, text.data() + text.size(), size).ptr;
  for (const char character : std::string_view("-byte object>")) {
    *end++ = character;
  }
  return sink.write(std::string_view(text.data(), end));
}

}  // namespace zel_check
