/*
 * Turns the arguments after the program name into one command: a help or version request, or pack,
 * check, unpack or status with its options parsed and checked. parse_command_line finds the
 * command by its first argument, gathers options and operands into a Given record while asking
 * takes_option whether this command accepts each one, then checks the operand count and parses
 * numbers with parse_number before building the command. A refusal carries the chosen command's
 * usage line, or every usage when no command was recognized.
 */
#include "options.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace zel_frame {
namespace {

constexpr std::string_view PACK_USAGE = "zel-frame pack --tile N [-o OUT] IMAGE";
constexpr std::string_view CHECK_USAGE =
    "zel-frame check [--tile N] [--length BYTES] [--frames] [--format F] FILE";
constexpr std::string_view UNPACK_USAGE =
    "zel-frame unpack [--tile N] [--length BYTES] [-o OUT] FILE";
constexpr std::string_view STATUS_USAGE = "zel-frame status WORD";
// The same four lines appear in HELP, so a changed usage must be changed in each place; the later
// lines are indented seven spaces to sit under the "usage: " that main prints first.
constexpr std::string_view ALL_USAGES =
    "zel-frame pack --tile N [-o OUT] IMAGE\n"
    "       zel-frame check [--tile N] [--length BYTES] [--frames] [--format F] FILE\n"
    "       zel-frame unpack [--tile N] [--length BYTES] [-o OUT] FILE\n"
    "       zel-frame status WORD";

constexpr std::string_view HELP =
    "usage: zel-frame pack --tile N [-o OUT] IMAGE\n"
    "       zel-frame check [--tile N] [--length BYTES] [--frames] [--format F] FILE\n"
    "       zel-frame unpack [--tile N] [--length BYTES] [-o OUT] FILE\n"
    "       zel-frame status WORD\n"
    "\n"
    "Frames tile images into the 1024-byte frames that a physical tile receives, and\n"
    "reads frame streams back, checking every frame.\n"
    "\n"
    "commands:\n"
    "  pack      frame IMAGE for tile N, to OUT or standard output\n"
    "  check     check that FILE holds the frames of one image; print what they\n"
    "            carry in one line, or with --frames one line per frame\n"
    "  unpack    check FILE as check does, and write the image it carries to OUT or\n"
    "            standard output\n"
    "  status    decode the tile exception of a 32-bit status word\n"
    "\n"
    "options:\n"
    "  --tile N            the physical tile, 0 to 4294967295; check and unpack\n"
    "                      refuse frames for another tile\n"
    "  --length BYTES      the image's length, which the frames do not record: they\n"
    "                      must be exactly the frames it needs, with zero padding\n"
    "                      after it; unpack writes that many bytes (else 992 a frame)\n"
    "  -o, --output OUT    write to OUT, replaced by rename only once the whole input\n"
    "                      was good, keeping its mode (default: standard output, as\n"
    "                      for -)\n"
    "  --frames            check: one line per frame, then the summary\n"
    "  --format F          check: the report as text (F: text, the default) or as\n"
    "                      JSON lines (F: json)\n"
    "  -h, --help          print this help\n"
    "  --version           print the version\n"
    "\n"
    "N, BYTES and WORD are decimal, or hexadecimal after 0x. FILE and IMAGE may be -\n"
    "for standard input. Files of any size go through in blocks of 1 MiB.\n"
    "\n"
    "exit status:\n"
    "  0    the input is good\n"
    "  1    it is not: a malformed frame stream, or an empty image to pack; the\n"
    "       reason on standard error, 'zel-frame: FILE: frame 3 at byte 3072: ...'\n"
    "  2    bad usage, or a file that cannot be read or written\n";

// Decides both which options takes_option accepts and which command record parse_command_line
// builds at the end.
enum class Kind : std::uint8_t { Pack, Check, Unpack, Status };

struct CommandName {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string_view operand;
};

// Matched by exact name; `operand` is the word in refusals such as "pack takes one IMAGE, not 2".
constexpr CommandName COMMANDS[] = {
    {"pack", Kind::Pack, PACK_USAGE, "IMAGE"},
    {"check", Kind::Check, CHECK_USAGE, "FILE"},
    {"unpack", Kind::Unpack, UNPACK_USAGE, "FILE"},
    {"status", Kind::Status, STATUS_USAGE, "WORD"},
};

// The options each command takes; every one but --frames has a value.
bool takes_option(Kind kind, std::string_view option) {
  if (option == "--tile") {
    return kind != Kind::Status;
  }
  if (option == "--length") {
    return kind == Kind::Check || kind == Kind::Unpack;
  }
  if (option == "--output") {
    return kind == Kind::Pack || kind == Kind::Unpack;
  }
  if (option == "--frames" || option == "--format") {
    return kind == Kind::Check;
  }
  // Any other spelling is refused here; -o has already been turned into --output, and -h, --help
  // and --version never reach this.
  return false;
}

// Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "'" + std::string.
std::string quoted(std::string_view text) { return std::string("'").append(text).append("'"); }

// What the options of one command line said, before they are checked against each other.
struct Given {
  // Views into the arguments, so they live only as long as those strings; a repeated option
  // overwrites the earlier value.
  std::optional<std::string_view> tile;
  std::optional<std::string_view> length;
  std::optional<std::string_view> output;
  std::optional<std::string_view> format;
  bool frames = false;
  bool help = false;
  bool version = false;
  std::vector<std::string_view> operands;
};

}  // namespace

std::string_view help_text() noexcept { return HELP; }

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what,
                                                       std::uint64_t largest) {
  // Without a base prefix the text is decimal; "0x" alone leaves no digits, which from_chars
  // refuses, so it is reported as not a number.
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  const std::string_view digits = hexadecimal ? text.substr(2) : text;
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hexadecimal ? 16 : 10);
  const bool whole = end == digits.data() + digits.size();
  // Too large only when every character was a digit: "99999999999999999999" is too large,
  // "99999999999999999999x" is not a number. With largest 4294967295, "0x100000000" is 4294967296
  // and is refused as too large.
  if ((error == std::errc::result_out_of_range && whole) ||
      (error == std::errc{} && whole && value > largest)) {
    return std::unexpected(std::string(what)
                               .append(": ")
                               .append(quoted(text))
                               .append(" is too large: at most " + std::to_string(largest)));
  }
  // Also catches a leading sign, since from_chars takes none for an unsigned value: "-1" and "+1"
  // are not numbers.
  if (error != std::errc{} || !whole) {
    return std::unexpected(
        std::string(what)
            .append(": ")
            .append(quoted(text))
            .append(" is not a number: expected a decimal number, or a hexadecimal one after 0x"));
  }
  return value;
}

std::expected<Command, UsageError> parse_command_line(std::span<const std::string_view> arguments) {
  if (arguments.empty()) {
    return std::unexpected(
        UsageError{"no command: expected pack, check, unpack or status", ALL_USAGES});
  }
  // Only as the first argument do these skip the command lookup; after a command they are recorded
  // and win below.
  if (arguments[0] == "-h" || arguments[0] == "--help") {
    return Help{};
  }
  if (arguments[0] == "--version") {
    return Version{};
  }
  const CommandName* command = nullptr;
  for (const CommandName& candidate : COMMANDS) {
    if (candidate.name == arguments[0]) {
      command = &candidate;
    }
  }
  if (command == nullptr) {
    return std::unexpected(UsageError{
        "unknown command " + quoted(arguments[0]) + ": expected pack, check, unpack or status",
        ALL_USAGES});
  }
  const auto refused = [command](std::string message) {
    return std::unexpected(UsageError{std::move(message), command->usage});
  };

  Given given;
  bool options_ended = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // "-" is a file; so is anything after "--"; "-1" is a number, for `status`.
    const bool option = !options_ended && argument.size() > 1 && argument[0] == '-' &&
                        (argument[1] < '0' || argument[1] > '9');
    if (!option) {
      given.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      given.help = true;
      continue;
    }
    if (argument == "--version") {
      given.version = true;
      continue;
    }
    std::optional<std::string_view> value;
    // "-oOUT" gives OUT as the value; a bare "-o" leaves the value to the next argument below.
    if (argument.starts_with("-o") && !argument.starts_with("--")) {
      if (argument.size() > 2) {
        value = argument.substr(2);
      }
      argument = "--output";
    } else if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    // The refusal quotes the argument as typed, "--bogus=3", not the name split from it.
    if (!takes_option(command->kind, argument)) {
      return refused("unknown option " + quoted(arguments[i]) + " for " +
                     std::string(command->name));
    }
    if (argument == "--frames") {
      if (value) {
        return refused("--frames takes no value");
      }
      given.frames = true;
      continue;
    }
    // The next argument is taken whatever it looks like, so "--output -" names standard output and
    // "--tile --frames" makes "--frames" the tile number, which parse_number then refuses.
    if (!value) {
      if (i + 1 == arguments.size()) {
        return refused(std::string(argument) + " needs a value");
      }
      value = arguments[++i];
    }
    if (argument == "--tile") {
      given.tile = value;
    } else if (argument == "--length") {
      given.length = value;
    } else if (argument == "--output") {
      given.output = value;
    } else {
      given.format = value;
    }
  }
  // Help and version win over a wrong operand count or a bad number, which are only checked after
  // this; refusals from the loop above still come first.
  if (given.help) {
    return Help{};
  }
  if (given.version) {
    return Version{};
  }

  // Counts operands after "--" too: "check a b" is refused with "check takes one FILE, not 2".
  if (given.operands.size() != 1) {
    return refused(std::string(command->name) + " takes one " + std::string(command->operand) +
                   ", not " + std::to_string(given.operands.size()));
  }
  const std::string operand(given.operands[0]);
  std::optional<std::uint32_t> tile;
  if (given.tile) {
    const auto number =
        parse_number(*given.tile, "--tile", std::numeric_limits<std::uint32_t>::max());
    if (!number) {
      return refused(number.error());
    }
    // The cast keeps every bit, since parse_number refused anything above the largest 32-bit
    // value.
    tile = static_cast<std::uint32_t>(*number);
  }
  std::optional<std::size_t> length;
  if (given.length) {
    const auto number =
        parse_number(*given.length, "--length", std::numeric_limits<std::size_t>::max());
    if (!number) {
      return refused(number.error());
    }
    // A zero length is refused here rather than by parse_number, which accepts 0.
    if (*number == 0) {
      return refused("--length: a tile image has at least 1 byte");
    }
    length = *number;
  }
  // "-" means standard output to Output::open, the default when no -o or --output was given.
  const std::string output(given.output.value_or("-"));

  switch (command->kind) {
    case Kind::Pack:
      // Only pack requires a tile; check and unpack keep it optional and then accept frames for
      // any tile.
      if (!tile) {
        return refused("pack needs --tile");
      }
      return Pack{*tile, operand, output};
    case Kind::Check: {
      Format format = Format::Text;
      // Comparing the optional with "json" is false when no format was given, so a missing
      // --format means text.
      if (given.format == "json") {
        format = Format::Json;
      } else if (given.format && given.format != "text") {
        return refused("--format: " + quoted(*given.format) + " is neither text nor json");
      }
      return Check{Read{tile, length, operand}, given.frames, format};
    }
    case Kind::Unpack:
      return Unpack{Read{tile, length, operand}, output};
    case Kind::Status: {
      // The operand itself is the number here: "0x80000001" is read as hexadecimal, and "-1",
      // though kept as an operand above, is refused as not a number.
      const auto word =
          parse_number(operand, "status word", std::numeric_limits<std::uint32_t>::max());
      if (!word) {
        return refused(word.error());
      }
      return Status{static_cast<std::uint32_t>(*word)};
    }
  }
  return refused("unknown command");  // not reached: every kind is handled above
}

}  // namespace zel_frame
