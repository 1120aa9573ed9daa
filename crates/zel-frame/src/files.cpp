#include "files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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

// The signals that end a program run at a terminal or stopped by a service manager.
constexpr std::array<int, 3> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// The named temporary file that a signal removes, when `temporary_named` is set. Written only
// with the ending signals blocked, read by their handler.
std::array<char, PATH_MAX> temporary_path{};
volatile std::sig_atomic_t temporary_named = 0;

extern "C" void remove_temporary_and_end(int signal) {
  if (temporary_named != 0) {
    ::unlink(temporary_path.data());
  }
  // The handler was reset to the default action on entry (SA_RESETHAND), and the signal is not
  // blocked in it (SA_NODEFER): raised again, it ends the program as it would have.
  ::raise(signal);
}

// Blocks the ending signals for its lifetime: what it guards happens whole before a handler runs.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : ENDING_SIGNALS) {
      sigaddset(&held, signal);
    }
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

// Registers `path` as the temporary file a signal removes, or none for an empty one. Called with
// the ending signals held.
void register_temporary(const std::string& path) noexcept {
  temporary_named = 0;
  if (!path.empty() && path.size() < temporary_path.size()) {
    std::memcpy(temporary_path.data(), path.c_str(), path.size() + 1);
    temporary_named = 1;
  }
}

// A name in `directory` that no file has yet, for the temporary file: ".zel-frame-" and six
// random letters and digits, short enough beside any legal name.
std::string temporary_name(const std::filesystem::path& directory) {
  static constexpr std::string_view LETTERS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    random = {};  // unlikely; a name that is taken is tried again with the next one
  }
  std::string name = ".zel-frame-";
  for (const std::uint8_t byte : random) {
    name += LETTERS[byte % LETTERS.size()];
  }
  return (directory / name).string();
}

// The directory in which `path` is, for its temporary file.
std::filesystem::path directory_of(const std::string& path) {
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  return directory.empty() ? std::filesystem::path(".") : directory;
}

}  // namespace

void remove_temporary_file_on_signals() {
  for (const int signal : ENDING_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;  // ignored, as under nohup: left so
    }
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    ::sigaction(signal, &action, nullptr);
  }
}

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

std::expected<Output, FileError> Output::open(const std::string& path, Temporary temporary) {
  if (is_standard_stream(path)) {
    return Output(path, Kind::Direct, STDOUT_FILENO);
  }
  struct stat status {};
  std::optional<Replaced> replaced;
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe cannot be replaced: it is written as it is (/dev/null, a FIFO).
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        return std::unexpected(file_error(path, errno));
      }
      return Output(path, Kind::Direct, fd);
    }
    // Refused as `>` refuses it: a file the user may not write is not replaced either.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return std::unexpected(file_error(path, errno));
    }
    replaced = Replaced{status.st_mode & 07777, status.st_uid, status.st_gid};
  } else if (errno != ENOENT) {
    return std::unexpected(file_error(path, errno));  // a name too long, say
  }

  const std::filesystem::path directory = directory_of(path);
  std::optional<Output> output;
  if (temporary == Temporary::UnnamedWherePossible) {
    // Linked by its descriptor's name in /proc when it is complete; without /proc, named.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 && ::access("/proc/self/fd", X_OK) == 0) {
      output.emplace(Output(path, Kind::Unnamed, fd));
    } else if (fd >= 0) {
      ::close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR) {  // EISDIR: a kernel without O_TMPFILE
      return std::unexpected(file_error(path, errno));
    }
  }
  if (!output) {
    const std::string name = (directory / ".zel-frame-XXXXXX").string();
    std::vector<char> pattern(name.c_str(), name.c_str() + name.size() + 1);
    const SignalsHeld held;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(file_error(path, errno));
    }
    output.emplace(Output(path, Kind::Named, fd));
    output->temporary_.assign(pattern.data());
    register_temporary(output->temporary_);
  }
  output->replaced_ = replaced;
  return std::move(*output);
}

Output::Output(Output&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      replaced_(other.replaced_) {
  other.temporary_.clear();
}

Output::~Output() {
  if (fd_ > STDERR_FILENO) {
    ::close(fd_);
  }
  if (!temporary_.empty()) {  // not committed
    const SignalsHeld held;
    ::unlink(temporary_.c_str());
    register_temporary("");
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
  if (kind_ == Kind::Direct) {
    return {};
  }
  // The file keeps the mode of the one it replaces, and its owner and group where this user may
  // give them (as cp does; set-user-ID and set-group-ID bits only with them). A new file gets
  // the mode a new file would: what the umask leaves of rw-rw-rw-.
  mode_t mode = 0;
  if (replaced_) {
    mode = replaced_->mode;
    if (::fchown(fd_, replaced_->owner, replaced_->group) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), replaced_->group) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) {
    return std::unexpected(error(errno));
  }
  return replace();
}

std::expected<void, FileError> Output::replace() {
  // Held from the naming of the temporary file to its rename: a signal then ends the program
  // with the output complete, and no temporary file left.
  const SignalsHeld held;
  if (kind_ == Kind::Unnamed) {
    std::array<char, 32> descriptor{};
    std::snprintf(descriptor.data(), descriptor.size(), "/proc/self/fd/%d", fd_);
    const std::filesystem::path directory = directory_of(path_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      std::string name = temporary_name(directory);
      if (::linkat(AT_FDCWD, descriptor.data(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(name);
        register_temporary(temporary_);
      } else if (errno != EEXIST || attempt == 100) {
        return std::unexpected(error(errno));
      }
    }
  }
  if (::close(std::exchange(fd_, -1)) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(error(errno));  // the destructor removes the temporary file
  }
  temporary_.clear();
  register_temporary("");
  return {};
}

StandardOutputBuffer::StandardOutputBuffer() : buffer_(new char[BUFFER_SIZE]) {
  setp(buffer_.get(), buffer_.get() + BUFFER_SIZE);
}

StandardOutputBuffer::~StandardOutputBuffer() { (void)flush_buffer(); }

bool StandardOutputBuffer::flush_buffer() {
  const char* bytes = pbase();
  const char* const end = pptr();
  while (error_ == 0 && bytes != end) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes, static_cast<std::size_t>(end - bytes));
    if (count >= 0) {
      bytes += count;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  setp(buffer_.get(), buffer_.get() + BUFFER_SIZE);
  return error_ == 0;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type character) {
  if (!flush_buffer()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(character, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(character);
    pbump(1);
  }
  return traits_type::not_eof(character);
}

int StandardOutputBuffer::sync() { return flush_buffer() ? 0 : -1; }

}  // namespace zel_frame
