// zel-frame's files: an input read in whole blocks, an output that replaces its file only
// when committed, and standard output that keeps the reason of a failed write.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <utility>

namespace zel_frame {

/// A buffer that starts on a page, for the kernel to copy file pages into and out of. One that
/// starts 16 bytes into a page, as the heap gives large ones, made reading a cached file take
/// three times the system time of `cat` on the AMD EPYC machines here (the copy's `rep movsb`
/// is slow when source and destination sit at nearby offsets in their pages).
class Block {
 public:
  explicit Block(std::size_t size);
  [[nodiscard]] std::span<std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(std::uint8_t* data) const noexcept { std::free(data); }
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_;
};

/// Why a file could not be read or written: its name as given, and the system's reason.
struct FileError {
  std::string file;
  std::string reason;
};

/// A file read from its start to its end, or standard input for "-".
class Input {
 public:
  /// Opens `path`.
  [[nodiscard]] static std::expected<Input, FileError> open(const std::string& path);
  Input(Input&& other) noexcept;
  Input& operator=(Input&&) = delete;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  /// Fills `block` from the file, reading until it is full or the file ends, and gives how many
  /// bytes it holds: fewer than its size only at the file's end.
  [[nodiscard]] std::expected<std::size_t, FileError> read_block(std::span<std::uint8_t> block);

 private:
  Input(std::string path, int fd) noexcept : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

/// Where a command's output goes: standard output for "-"; a device or pipe named by its path
/// directly; any other path through a temporary file in its directory, which replaces it by
/// rename only when the output is committed, and is removed otherwise. The temporary file has no
/// name where the file system allows (O_TMPFILE), and is named only for the rename; elsewhere it
/// has a short name of its own (".zel-frame-XXXXXX"), so that any legal name can be the output.
/// A file that is replaced keeps its mode, and its owner and group where the user may set them;
/// one that the user may not write is refused, as the shell's `>` refuses it.
class Output {
 public:
  /// How the temporary file is made: without a name where the file system allows, or always
  /// with one (for file systems that have no unnamed files, and to test that way).
  enum class Temporary : std::uint8_t { UnnamedWherePossible, Named };

  [[nodiscard]] static std::expected<Output, FileError> open(
      const std::string& path, Temporary temporary = Temporary::UnnamedWherePossible);
  Output(Output&& other) noexcept;
  Output& operator=(Output&&) = delete;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  [[nodiscard]] std::expected<void, FileError> write(std::span<const std::uint8_t> bytes);
  /// Makes what was written the file's contents.
  [[nodiscard]] std::expected<void, FileError> commit();

 private:
  // What a replaced file had, for the new one to keep.
  struct Replaced {
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  enum class Kind : std::uint8_t { Direct, Unnamed, Named };

  Output(std::string path, Kind kind, int fd) noexcept
      : path_(std::move(path)), kind_(kind), fd_(fd) {}
  [[nodiscard]] FileError error(int number) const;
  [[nodiscard]] std::expected<void, FileError> replace();

  std::string path_;
  Kind kind_;
  int fd_;
  std::string temporary_;  // the name of a named temporary file, until it is renamed
  std::optional<Replaced> replaced_;
};

/// Makes SIGINT, SIGTERM and SIGHUP remove the named temporary file of an output not yet
/// committed, then end the program by that signal, as if it did not catch it. A signal that
/// was ignored when the program started stays ignored.
void remove_temporary_file_on_signals();

/// A stream buffer that writes to standard output, as `std::cout`'s: unlike the standard one, it
/// keeps the system's reason when a write fails. Every later write then fails too.
class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer();
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;
  ~StandardOutputBuffer() override;

  /// The errno of the first write that failed, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type character) override;
  int sync() override;

 private:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{64} * 1024;
  [[nodiscard]] bool flush_buffer();
  std::unique_ptr<char[]> buffer_;
  int error_ = 0;
};

}  // namespace zel_frame
