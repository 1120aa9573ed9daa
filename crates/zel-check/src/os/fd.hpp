// Owned file descriptors, writing all of a buffer to one, and telling whether a descriptor
// still refers to the file it did.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zel_check::detail {

/// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool open() const noexcept { return fd_ >= 0; }
  void reset() noexcept;
  /// Gives up ownership: the descriptor, which the caller now closes.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

/// Reads `fd` to its end, again after an interrupted call; the `errno` of a read that failed.
[[nodiscard]] std::expected<std::string, int> read_all(int fd);

/// Writes all of `bytes` to `fd`, again after an interrupted call, and waiting for room when
/// someone made `fd` non-blocking; false when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes) noexcept;

/// Which open file a descriptor refers to, to tell whether it was replaced.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend constexpr bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
/// The file `fd` refers to; none when it is not open.
[[nodiscard]] std::optional<FileIdentity> file_identity(int fd) noexcept;

}  // namespace zel_check::detail
