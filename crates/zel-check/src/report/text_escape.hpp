// Writing arbitrary bytes as JSON strings and XML text, for the runner's machine reports, and as
// text a terminal shows as it stands.
//
//   write_json_string(out, "say \"hi\"\n");  // "say \"hi\"\n"
//   write_xml_text(out, "a < b", XmlContext::Attribute);
//   write_terminal_text(out, "a\rb", TerminalContext::Line);  // a\rb: a backslash and r
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace zel_check::detail {

/// Writes `text` as a JSON string, quotes included. Well-formed UTF-8 is written unchanged
/// except that `"`, `\` and the control characters U+0000 to U+001F are escaped; each byte that
/// does not start a well-formed UTF-8 sequence is written as `\ufffd`, and decoding goes on at
/// the next byte.
void write_json_string(std::ostream& out, std::string_view text);

enum class XmlContext : std::uint8_t { Text, Attribute };

/// Writes `text` as XML 1.0 character data or attribute value (without the quotes). `&`, `<`,
/// `>`, `"`, `'` and carriage return become references; in an attribute, tab and line feed
/// too, so that a parser reads them back unchanged. Characters XML cannot hold at all (the
/// control characters other than those three, U+FFFE, U+FFFF) and each byte that does not start
/// a well-formed UTF-8 sequence are written as U+FFFD.
void write_xml_text(std::ostream& out, std::string_view text, XmlContext context);

enum class TerminalContext : std::uint8_t { Line, Lines };

/// Writes `text` for a terminal, where a control character would move the cursor, erase or
/// recolour what is shown: the C0 and C1 control characters and DEL are written as escapes
/// (`\r`, `\x1b`, `\u009b`), except, in `Lines`, line feed and tab. Each byte that does not
/// start a well-formed UTF-8 sequence is written as U+FFFD.
void write_terminal_text(std::ostream& out, std::string_view text, TerminalContext context);

}  // namespace zel_check::detail
