// zel-frame's files: an input read in whole blocks, and an output that replaces its file only
// when committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zel_frame {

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
/// directly; any other path through a temporary file beside it, which replaces it only when
/// the output is committed, and is removed otherwise.
class Output {
 public:
  [[nodiscard]] static std::expected<Output, FileError> open(const std::string& path);
  Output(Output&& other) noexcept;
  Output& operator=(Output&&) = delete;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  [[nodiscard]] std::expected<void, FileError> write(std::span<const std::uint8_t> bytes);
  /// Makes what was written the file's contents.
  [[nodiscard]] std::expected<void, FileError> commit();

 private:
  Output(std::string path, std::string temporary, int fd) noexcept
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
  [[nodiscard]] FileError error(int number) const;
  std::string path_;
  std::string temporary_;  // empty when writing to the file (or standard output) directly
  int fd_;
};

}  // namespace zel_frame
