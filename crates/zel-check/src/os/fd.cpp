/*
 * Closes owned descriptors, reads a descriptor to its end, writes a whole buffer to one and names
 * the open file a descriptor refers to by its device and inode.
 */
#include "os/fd.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zel_check::detail {

void Fd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marking it closed makes a second reset, or the destructor after one, close nothing twice.
    fd_ = -1;
  }
}

std::expected<std::string, int> read_all(int fd) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      // End of file: what was read so far, possibly empty.
      return text;
    } else if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // Someone made the descriptor non-blocking (the open file is shared with what a case
      // runs): wait for room, as a blocking write would.
      pollfd entry{fd, POLLOUT, 0};
      // An interrupted poll just retries the write; any other poll failure gives up.
      if (::poll(&entry, 1, -1) < 0 && errno != EINTR) {
        return false;
      }
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<FileIdentity> file_identity(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace zel_check::detail
