// zel-frame's command line: which command, on what, with which options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zel_frame {

/// `zel-frame pack --tile N [-o OUT] IMAGE`
struct Pack {
  std::uint32_t physical_tile = 0;
  std::string image;   ///< a path, or "-" for standard input
  std::string output;  ///< a path, or "-" for standard output
};

/// `zel-frame check ... FILE` and `zel-frame unpack ... FILE`: the stream and what it must be.
struct Read {
  std::optional<std::uint32_t> physical_tile;
  std::optional<std::size_t> image_size;
  std::string stream;  ///< a path, or "-" for standard input
};

enum class Format : std::uint8_t { Text, Json };

/// `zel-frame check [--tile N] [--length BYTES] [--frames] [--format text|json] FILE`
struct Check {
  Read read;
  bool list_frames = false;
  Format format = Format::Text;
};

/// `zel-frame unpack [--tile N] [--length BYTES] [-o OUT] FILE`
struct Unpack {
  Read read;
  std::string output;  ///< a path, or "-" for standard output
};

/// `zel-frame status WORD`
struct Status {
  std::uint32_t status_word = 0;
};

/// `--help`, for the whole tool or for one command.
struct Help {};

/// `--version`.
struct Version {};

using Command = std::variant<Help, Version, Pack, Check, Unpack, Status>;

/// Why a command line was refused: the message, and the usage to show with it.
struct UsageError {
  std::string message;
  std::string_view usage;
};

/// The whole help, for `zel-frame --help`.
[[nodiscard]] std::string_view help_text() noexcept;

/// The command that `arguments` (the command line without the program's name) asks for.
[[nodiscard]] std::expected<Command, UsageError> parse_command_line(
    std::span<const std::string_view> arguments);

/// A number as the command line gives it: decimal, or hexadecimal after 0x; the whole text, no
/// sign. The error says why `text` is none, naming `what`.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                                     std::string_view what,
                                                                     std::uint64_t largest);

}  // namespace zel_frame
