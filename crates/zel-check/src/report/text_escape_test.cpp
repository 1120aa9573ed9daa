#include "report/text_escape.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zel_check::detail {
namespace {

std::string json(std::string_view text) {
  std::ostringstream out;
  write_json_string(out, text);
  return out.str();
}

std::string xml(std::string_view text, XmlContext context) {
  std::ostringstream out;
  write_xml_text(out, text, context);
  return out.str();
}

struct Escape {
  std::string_view input;
  std::string_view json;
  std::string_view xml_text;
  std::string_view xml_attribute;
};

// Each row: bytes, and their JSON string, XML text and XML attribute forms.
constexpr Escape ESCAPES[] = {
    {"", R"("")", "", ""},
    {"plain", R"("plain")", "plain", "plain"},
    {R"(say "hi" \o/)", R"("say \"hi\" \\o/")", "say &quot;hi&quot; \\o/",
     "say &quot;hi&quot; \\o/"},
    {"<a href='x'>&</a>", R"("<a href='x'>&</a>")", "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;",
     "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;"},
    {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")", "tab\tcr&#13;lf\n", "tab&#9;cr&#13;lf&#10;"},
    {"\b\f", R"("\b\f")", "&#xFFFD;&#xFFFD;", "&#xFFFD;&#xFFFD;"},
    {std::string_view("nul\0!", 5), R"("nul\u0000!")", "nul&#xFFFD;!", "nul&#xFFFD;!"},
    {"\x01\x1b\x1f\x7f", "\"\\u0001\\u001b\\u001f\x7f\"", "&#xFFFD;&#xFFFD;&#xFFFD;\x7f",
     "&#xFFFD;&#xFFFD;&#xFFFD;\x7f"},
    // Well-formed UTF-8 of two, three and four bytes passes unchanged.
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa0", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa0\"",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa0"},
    // Each byte that does not start a well-formed sequence becomes one U+FFFD: a stray
    // continuation, a lone lead, a truncated sequence at the end, an overlong form, a
    // surrogate, a value above U+10FFFF.
    {"a\x80z", R"("a\ufffdz")", "a&#xFFFD;z", "a&#xFFFD;z"},
    {"\xff", R"("\ufffd")", "&#xFFFD;", "&#xFFFD;"},
    {"\xe2\x82", R"("\ufffd\ufffd")", "&#xFFFD;&#xFFFD;", "&#xFFFD;&#xFFFD;"},
    {"\xc0\xaf", R"("\ufffd\ufffd")", "&#xFFFD;&#xFFFD;", "&#xFFFD;&#xFFFD;"},
    {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "&#xFFFD;&#xFFFD;&#xFFFD;",
     "&#xFFFD;&#xFFFD;&#xFFFD;"},
    {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;",
     "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
    // XML cannot hold U+FFFE and U+FFFF; JSON can.
    {"\xef\xbf\xbe\xef\xbf\xbf", "\"\xef\xbf\xbe\xef\xbf\xbf\"", "&#xFFFD;&#xFFFD;",
     "&#xFFFD;&#xFFFD;"},
};

TEST(TextEscape, JsonAndXmlFormsOfAnyBytes) {
  for (const Escape& row : ESCAPES) {
    SCOPED_TRACE(json(row.input));
    EXPECT_EQ(json(row.input), row.json);
    EXPECT_EQ(xml(row.input, XmlContext::Text), row.xml_text);
    EXPECT_EQ(xml(row.input, XmlContext::Attribute), row.xml_attribute);
  }
}

std::string terminal(std::string_view text, TerminalContext context) {
  std::ostringstream out;
  write_terminal_text(out, text, context);
  return out.str();
}

TEST(TextEscape, TerminalFormsLeaveNoControlCharacter) {
  struct Row {
    std::string_view input;
    std::string_view line;
    std::string_view lines;
  };
  constexpr Row ROWS[] = {
      {R"(plain \ "quoted")", R"(plain \ "quoted")", R"(plain \ "quoted")"},
      {"over\rwrite", R"(over\rwrite)", R"(over\rwrite)"},
      {"two\nlines\tand tab", R"(two\nlines\tand tab)", "two\nlines\tand tab"},
      {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)", R"(\x1b[31mred\x1b[0m)"},
      {std::string_view("nul\0bell\a del\x7f", 14), R"(nul\x00bell\x07 del\x7f)",
       R"(nul\x00bell\x07 del\x7f)"},
      // C1 controls (here CSI, U+009B) act as ESC [ on many terminals.
      {"\xc2\x9b"
       "2J",
       R"(\u009b2J)", R"(\u009b2J)"},
      {"caf\xc3\xa9 \xf0\x9f\x90\xa0", "caf\xc3\xa9 \xf0\x9f\x90\xa0",
       "caf\xc3\xa9 \xf0\x9f\x90\xa0"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Row& row : ROWS) {
    SCOPED_TRACE(json(row.input));
    EXPECT_EQ(terminal(row.input, TerminalContext::Line), row.line);
    EXPECT_EQ(terminal(row.input, TerminalContext::Lines), row.lines);
  }
}

}  // namespace
}  // namespace zel_check::detail
