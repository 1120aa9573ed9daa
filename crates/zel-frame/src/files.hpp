// zel-frame's files: an input read in whole blocks, and an output that replaces its file only
// when committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <string>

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
