// zel-frame: frames tile images for their tiles and reads frame streams back, in blocks of whole
// frames, so that files of any size go through in constant memory. `zel-frame --help` tells
// the commands; exit status 0 for good input, 1 for input that is not, 2 for bad usage or a file
// that cannot be read or written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "files.hpp"
#include "options.hpp"
#include "zel_debug/render.hpp"
#include "zel_debug/utf8.hpp"
#include "zel_driver/frame_reading.hpp"
#include "zel_driver/framing.hpp"
#include "zel_driver/tile_exception.hpp"
#include "zel_driver/tile_exception_render.hpp"

namespace zel_frame {
namespace {

using zel_driver::FRAME_PAYLOAD_SIZE;
using zel_driver::FRAME_SIZE;

constexpr int GOOD = 0;
constexpr int NOT_GOOD = 1;
constexpr int TROUBLE = 2;  // bad usage, or a file that cannot be read or written

// Frames go through in blocks of this many: 1 MiB of frames at a time.
constexpr std::size_t BLOCK_FRAMES = 1024;

// Why a command stops early: the file and the reason, and the exit status.
struct Stop {
  std::string file;
  std::string reason;
  int status;
};

Stop trouble(FileError error) {
  return Stop{std::move(error.file), std::move(error.reason), TROUBLE};
}

// Says why on standard error, "zel-frame: FILE: reason", and gives the exit status.
int report(const Stop& stop) {
  std::cerr << "zel-frame: " << stop.file << ": " << stop.reason << '\n';
  return stop.status;
}

int report(FileError error) { return report(trouble(std::move(error))); }

// The message of an `Invalid` error, which is what the driver's errors here are.
std::string message_of(const zel_driver::DriverError& error) {
  if (const auto* invalid = std::get_if<zel_driver::DriverError::Invalid>(&error.payload())) {
    return invalid->message;
  }
  return zel_debug::to_string(error);
}

int pack(const Pack& command) {
  auto input = Input::open(command.image);
  if (!input) {
    return report(input.error());
  }
  // Two image blocks: the one being framed, and the next, read first to know whether the one
  // being framed ends the image.
  Block current(BLOCK_FRAMES * FRAME_PAYLOAD_SIZE);
  Block next(BLOCK_FRAMES * FRAME_PAYLOAD_SIZE);
  const Block frames(BLOCK_FRAMES * FRAME_SIZE);
  auto filled = input->read_block(current.bytes());
  if (!filled) {
    return report(filled.error());
  }
  if (*filled == 0) {
    return report(Stop{command.image, "cannot frame empty tile image", NOT_GOOD});
  }
  auto output = Output::open(command.output);
  if (!output) {
    return report(output.error());
  }
  std::uint64_t first_frame = 0;
  while (*filled != 0) {
    auto following =
        *filled == current.bytes().size() ? input->read_block(next.bytes()) : std::size_t{0};
    if (!following) {
      return report(following.error());
    }
    const auto part = current.bytes().first(*filled);
    const std::size_t length = zel_driver::framed_size(part.size()).value_or(0);
    const auto part_frames = frames.bytes().first(length);
    const auto framed = zel_driver::frame_tile_part_into(
        part_frames, command.physical_tile, part, first_frame,
        *following == 0 ? zel_driver::ImagePart::Last : zel_driver::ImagePart::Inner);
    if (!framed) {  // not reached: the parts are whole payloads but the last, and not empty
      return report(Stop{command.image, message_of(framed.error()), NOT_GOOD});
    }
    if (auto written = output->write(part_frames); !written) {
      return report(written.error());
    }
    first_frame += length / FRAME_SIZE;
    std::swap(current, next);
    filled = following;
  }
  if (auto committed = output->commit(); !committed) {
    return report(committed.error());
  }
  return GOOD;
}

// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
// that starts no well-formed UTF-8 sequence (a file name need not be UTF-8) as U+FFFD.
std::string json_string(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const auto decoded = zel_debug::decode_utf8(text);
    if (!decoded) {
      json += "\\ufffd";
      text.remove_prefix(decoded.error().value_or(text.size()));
      continue;
    }
    const char32_t code_point = decoded->code_point;
    if (code_point == '"' || code_point == '\\') {
      json += '\\';
      json += static_cast<char>(code_point);
    } else if (code_point < 0x20) {
      static constexpr std::string_view DIGITS = "0123456789abcdef";
      json += "\\u00";
      json += DIGITS[code_point >> 4U];
      json += DIGITS[code_point & 0xFU];
    } else {
      json.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  return json + "\"";
}

std::string flags_text(std::uint32_t flags) {
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "0x%08x", flags);
  return text.data();
}

// Reads `command.stream` block after block, checking each, and hands every good block to
// `consume` with the position before it; `consume` gives nothing to go on, or why to stop. Gives
// the position after the whole stream, or why it is not good or cannot be read.
template <class Consume>
std::expected<zel_driver::FrameStreamPosition, Stop> read_stream(const Read& command,
                                                                 std::size_t block_frames,
                                                                 const Consume& consume) {
  auto input = Input::open(command.stream);
  if (!input) {
    return std::unexpected(trouble(std::move(input.error())));
  }
  const zel_driver::FrameExpectations expectations{command.physical_tile, command.image_size};
  const auto not_good = [&](const zel_driver::DriverError& error) {
    return std::unexpected(Stop{command.stream, message_of(error), NOT_GOOD});
  };
  const Block block(block_frames * FRAME_SIZE);
  zel_driver::FrameStreamPosition position;
  // A block is filled but at the stream's end, so only the last one may end inside a frame.
  std::span<const std::uint8_t> rest;
  for (;;) {
    auto filled = input->read_block(block.bytes());
    if (!filled) {
      return std::unexpected(trouble(std::move(filled.error())));
    }
    const auto bytes = block.bytes().first(*filled);
    auto part = zel_driver::read_frame_part(bytes, position, expectations);
    if (!part) {
      return not_good(part.error());
    }
    if (auto stop = consume(*part, position)) {
      return std::unexpected(std::move(*stop));
    }
    position = part->next;
    if (*filled < block.bytes().size()) {
      rest = bytes.subspan(part->consumed);
      break;
    }
  }
  if (auto ended = zel_driver::end_frame_stream(position, rest, expectations); !ended) {
    return not_good(ended.error());
  }
  return position;
}

int check(const Check& command) {
  const bool json = command.format == Format::Json;
  const auto list = [&](const zel_driver::FramePart& part,
                        const zel_driver::FrameStreamPosition& before) {
    const std::size_t count = part.payloads.frame_count();
    for (std::size_t i = 0; command.list_frames && i < count; ++i) {
      const std::uint64_t frame = before.frames + i;
      // Only the final frame has flags, and it ends its part.
      const std::uint32_t flags =
          part.next.ended && i + 1 == count ? zel_driver::FRAME_FINAL_FLAG : 0;
      const std::size_t payload = part.payloads.payload(i).size();
      if (json) {
        std::cout << R"({"type":"frame","frame":)" << frame << R"(,"byte":)" << frame * FRAME_SIZE
                  << R"(,"physical_tile":)" << part.payloads.physical_tile() << R"(,"flags":)"
                  << flags << R"(,"payload_bytes":)" << payload << "}\n";
      } else {
        std::cout << "frame " << frame << " at byte " << frame * FRAME_SIZE << ": tile "
                  << part.payloads.physical_tile() << ", flags " << flags_text(flags)
                  << (flags != 0 ? " (final), " : ", ") << payload << " payload bytes\n";
      }
    }
    return std::optional<Stop>{};
  };
  // Listed frame by frame, so that the frames before a bad one are all listed.
  const auto read = read_stream(command.read, command.list_frames ? 1 : BLOCK_FRAMES, list);
  if (!read) {
    if (json && read.error().status == NOT_GOOD) {
      std::cout << R"({"type":"summary","file":)" << json_string(command.read.stream)
                << R"(,"ok":false,"error":)" << json_string(read.error().reason) << "}\n";
    }
    return report(read.error());
  }
  const std::uint64_t payload_bytes = read->frames * FRAME_PAYLOAD_SIZE;
  if (json) {
    std::cout << R"({"type":"summary","file":)" << json_string(command.read.stream)
              << R"(,"ok":true,"frames":)" << read->frames << R"(,"physical_tile":)"
              << read->physical_tile << R"(,"payload_bytes":)" << payload_bytes
              << R"(,"image_bytes":)";
    if (command.read.image_size) {
      std::cout << *command.read.image_size;
    } else {
      std::cout << "null";
    }
    std::cout << "}\n";
  } else {
    std::cout << command.read.stream << ": " << read->frames << " frames for physical tile "
              << read->physical_tile << ", " << payload_bytes << " payload bytes";
    if (command.read.image_size) {
      std::cout << " holding an image of " << *command.read.image_size << " bytes";
    }
    std::cout << '\n';
  }
  return GOOD;
}

int unpack(const Unpack& command) {
  auto output = Output::open(command.output);
  if (!output) {
    return report(output.error());
  }
  const Block image(BLOCK_FRAMES * FRAME_PAYLOAD_SIZE);
  const auto write = [&](const zel_driver::FramePart& part,
                         const zel_driver::FrameStreamPosition&) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < part.payloads.frame_count(); ++i) {
      const auto payload = part.payloads.payload(i);
      std::ranges::copy(payload, image.bytes().subspan(size).begin());
      size += payload.size();
    }
    if (auto written = output->write(image.bytes().first(size)); !written) {
      return std::optional(trouble(std::move(written.error())));
    }
    return std::optional<Stop>{};
  };
  if (const auto read = read_stream(command.read, BLOCK_FRAMES, write); !read) {
    return report(read.error());
  }
  if (auto committed = output->commit(); !committed) {
    return report(committed.error());
  }
  return GOOD;
}

std::string_view kind(zel_driver::TileException code) {
  if (code == zel_driver::TileException::None) {
    return "no exception";
  }
  return zel_driver::is_debug(code) ? "a debug break" : "a fault";
}

int status(const Status& command) {
  const zel_driver::TileException code = zel_driver::from_status(command.status_word);
  std::cout << "status 0x" << std::hex << command.status_word << std::dec << ": "
            << zel_debug::to_string(code) << " (" << zel_driver::architecture_name(code) << "), "
            << kind(code) << '\n';
  return GOOD;
}

// Makes std::cout write through `buffer`, which keeps why a write failed, for its lifetime; its
// own buffer is given back before `buffer` is destroyed.
class StandardOutputUse {
 public:
  explicit StandardOutputUse(StandardOutputBuffer& buffer) : previous_(std::cout.rdbuf(&buffer)) {}
  StandardOutputUse(const StandardOutputUse&) = delete;
  StandardOutputUse& operator=(const StandardOutputUse&) = delete;
  ~StandardOutputUse() { std::cout.rdbuf(previous_); }

 private:
  std::streambuf* previous_;
};

int run(std::span<const std::string_view> arguments) {
  const auto command = parse_command_line(arguments);
  if (!command) {
    std::cerr << "zel-frame: " << command.error().message << "\nusage: " << command.error().usage
              << "\ntry 'zel-frame --help' for more\n";
    return TROUBLE;
  }
  return std::visit(
      [](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Chosen, Help>) {
          std::cout << help_text();
          return GOOD;
        } else if constexpr (std::is_same_v<Chosen, Version>) {
          std::cout << "zel-frame (zel_driver) " ZEL_FRAME_VERSION "\n";
          return GOOD;
        } else if constexpr (std::is_same_v<Chosen, Pack>) {
          return pack(chosen);
        } else if constexpr (std::is_same_v<Chosen, Check>) {
          return check(chosen);
        } else if constexpr (std::is_same_v<Chosen, Unpack>) {
          return unpack(chosen);
        } else {
          return status(chosen);
        }
      },
      *command);
}

}  // namespace
}  // namespace zel_frame

int main(int argc, char** argv) {
  try {
    zel_frame::remove_temporary_file_on_signals();
    std::ios::sync_with_stdio(false);
    zel_frame::StandardOutputBuffer standard_output;
    const zel_frame::StandardOutputUse in_use(standard_output);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const int exit_status = zel_frame::run(arguments);
    std::cout.flush();
    if (standard_output.error() != 0) {
      std::cerr << "zel-frame: -: " << std::strerror(standard_output.error()) << '\n';
      return 2;
    }
    return exit_status;
  } catch (const std::exception& error) {  // no memory for a block, say
    std::cerr << "zel-frame: " << error.what() << '\n';
    return 2;
  }
}
