#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

namespace zel_frame {
namespace {

FileError file_error(std::string file, int number) {
  return FileError{std::move(file), std::strerror(number)};
}

bool is_standard_stream(const std::string& path) { return path == "-"; }

}  // namespace

Block::Block(std::size_t size) : size_(size) {
  constexpr std::size_t PAGE = 4096;
  const std::size_t whole_pages = (size + PAGE - 1) / PAGE * PAGE;
  data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(PAGE, whole_pages)));
  if (!data_) {
    throw std::bad_alloc();
  }
}

std::expected<Input, FileError> Input::open(const std::string& path) {
  if (is_standard_stream(path)) {
    return Input(path, STDIN_FILENO);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(file_error(path, errno));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Input(path, fd);
}

Input::Input(Input&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Input::~Input() {
  if (fd_ > STDERR_FILENO) {
    ::close(fd_);
  }
}

std::expected<std::size_t, FileError> Input::read_block(std::span<std::uint8_t> block) {
  std::size_t filled = 0;
  while (filled < block.size()) {
    const ssize_t count = ::read(fd_, block.data() + filled, block.size() - filled);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(file_error(path_, errno));
    }
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

std::expected<Output, FileError> Output::open(const std::string& path) {
  if (is_standard_stream(path)) {
    return Output(path, "", STDOUT_FILENO);
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    // A device or a pipe cannot be replaced: it is written as it is (/dev/null, a FIFO).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(file_error(path, errno));
    }
    return Output(path, "", fd);
  }
  const std::filesystem::path target(path);
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "." + std::string.
  std::string hidden(".");
  hidden.append(target.filename().string()).append(".zel-frame-XXXXXX");
  std::string temporary = (target.parent_path() / hidden).string();
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(file_error(path, errno));
  }
  temporary.assign(name.data());
  return Output(path, std::move(temporary), fd);
}

Output::Output(Output&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)) {}

Output::~Output() {
  if (fd_ > STDERR_FILENO) {
    ::close(fd_);
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());  // not committed
  }
}

FileError Output::error(int number) const { return file_error(path_, number); }

std::expected<void, FileError> Output::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, FileError> Output::commit() {
  if (temporary_.empty()) {
    return {};
  }
  // The file gets the mode a new file would: what the umask leaves of rw-rw-rw-.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::close(std::exchange(fd_, -1)) != 0 ||
      ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(error(errno));
  }
  temporary_.clear();
  return {};
}

}  // namespace zel_frame
