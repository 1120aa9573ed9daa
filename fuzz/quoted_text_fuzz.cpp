// Quoted texts of arbitrary bytes: one line of valid UTF-8 between double quotes, from which
// the escapes decode back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "zel_debug/render.hpp"
#include "zel_debug/utf8.hpp"
#include "zel_debug_testing/encode_utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::optional<std::uint32_t> parse_hex(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char digit : digits) {
    const bool decimal = digit >= '0' && digit <= '9';
    const bool letter = digit >= 'a' && digit <= 'f';
    if (!decimal && !letter) {
      return std::nullopt;  // escapes are lower case
    }
    value = value * 16 + static_cast<std::uint32_t>(decimal ? digit - '0' : digit - 'a' + 10);
  }
  return value;
}

// The value of `digits` in hexadecimal; aborts when they are none.
std::uint32_t hex_value(std::string_view digits) {
  const auto value = parse_hex(digits);
  if (!value) {
    std::abort();
  }
  return *value;
}

// The bytes that a quoted rendering stands for; aborts on a malformed escape.
std::string unquote(std::string_view quoted) {
  require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    require(c != '"');  // a double quote inside is always escaped
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    require(i + 1 < body.size());
    const char kind = body[++i];
    switch (kind) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x': {
        require(i + 2 < body.size());
        const std::uint32_t value = hex_value(body.substr(i + 1, 2));
        require(value >= 0x80);  // only bytes outside valid UTF-8
        out.push_back(static_cast<char>(value));
        i += 2;
        break;
      }
      case 'u': {
        require(i + 1 < body.size() && body[i + 1] == '{');
        const std::size_t close = body.find('}', i + 2);
        require(close != std::string_view::npos);
        const std::string_view digits = body.substr(i + 2, close - i - 2);
        const std::uint32_t value = hex_value(digits);
        require(digits.front() != '0' || digits == "0");
        require(value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF));
        zel_debug_testing::append_utf8(out, static_cast<char32_t>(value));
        i = close;
        break;
      }
      default:
        require(false);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = zel_debug::to_string(input);
  require(zel_debug::validate_utf8(quoted).has_value());
  require(quoted.find_first_of("\n\r") == std::string::npos);
  require(unquote(quoted) == input);
  return 0;
}
