// Process supervision: forking a child into a group of its own, following its pipes and its
// end, and leaving nothing of it behind.
#include "os/child_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <span>

namespace zel_check::detail {
namespace {

constexpr std::size_t READ_CHUNK_BYTES = std::size_t{16} * 1024;
// What one look at a pipe reads at most, so that one flooding child cannot hold up the others.
constexpr std::size_t READS_PER_UPDATE = 8;
// What the final read of the pipes takes at most: after the group was killed only a process
// that left the group can still write, and it must not keep the runner reading.
constexpr std::size_t DRAIN_LIMIT_BYTES = std::size_t{1024} * 1024;

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, StartFailure> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::unexpected(StartFailure{"pipe", errno});
  }
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return pipe;
}

// A pidfd for `pid` (Linux 5.3 and later), or none: the caller then checks at each tick.
Fd open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return {};
#endif
}

bool redirect(int fd, int target) noexcept {
  while (::dup2(fd, target) < 0) {
    if (errno != EINTR && errno != EBUSY) {
      return false;
    }
  }
  return true;
}

// The number of the highest descriptor the child may use: the top of its table, but no higher
// than a table of 1024, which costs nothing to grow to.
int highest_descriptor() noexcept {
  constexpr rlim_t SMALL_TABLE = 1024;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return static_cast<int>(SMALL_TABLE) - 1;
  }
  return static_cast<int>(std::min(limit.rlim_cur, SMALL_TABLE)) - 1;
}

// The most descriptors a child keeps: its channel, those asked for and its output's.
constexpr std::size_t MAX_KEPT = 4;

// Moves `fds` to the top of the descriptor table, the first to the highest number, each
// close-on-exec, and closes every other descriptor from 3 up. The numbers in `fds` become the
// new ones. False when the table is too small to move them above the standard ones.
bool keep_only(std::span<int> fds) noexcept {
  const int top = highest_descriptor();
  const int lowest = top - static_cast<int>(fds.size()) + 1;
  if (lowest <= STDERR_FILENO) {
    return false;
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const int target = top - static_cast<int>(i);
    // A descriptor still to move that stands where this one goes is moved aside first.
    for (std::size_t j = i + 1; j < fds.size(); ++j) {
      if (fds[j] == target) {
        fds[j] = ::fcntl(fds[j], F_DUPFD, STDERR_FILENO + 1);
        if (fds[j] < 0) {
          return false;
        }
      }
    }
    if (fds[i] != target && ::dup3(fds[i], target, O_CLOEXEC) < 0) {
      return false;
    }
    fds[i] = target;
  }
  // A lower limit than descriptors already open leaves some above the top: those go too.
  return ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(lowest) - 1, 0) == 0 &&
         ::close_range(static_cast<unsigned>(top) + 1, ~0U, 0) == 0;
}

// The standard streams of a case: input from /dev/null, so that a case reading it ends at once
// instead of waiting on (or being stopped by) a terminal; output and error to the runner.
bool set_standard_streams(int output_fd) noexcept {
  // Opened in the place of standard input: the runner's table may have no other free slot.
  ::close(STDIN_FILENO);
  return ::open("/dev/null", O_RDONLY) == STDIN_FILENO && redirect(output_fd, STDOUT_FILENO) &&
         redirect(output_fd, STDERR_FILENO);
}

struct ChildStart {
  ChildBody body;
  const void* context;
  const ChildOptions* options;
  int message_fd;
  int output_fd;
  pid_t parent;
};

[[noreturn]] void run_child(const ChildStart& start) noexcept {
  ::setpgid(0, 0);
  // A child must not outlive a runner that was killed: nobody would wait for it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != start.parent) {
    ::_exit(EXIT_FAILURE);
  }
  std::array<int, MAX_KEPT> kept{};
  std::size_t count = 0;
  kept.at(count++) = start.message_fd;
  for (const int fd : start.options->keep) {
    kept.at(count++) = fd;
  }
  if (start.options->output_descriptor) {
    kept.at(count++) = start.output_fd;
  }
  const bool streams = set_standard_streams(start.output_fd);
  const int error = errno;
  if (!streams || !keep_only(std::span(kept).first(count))) {
    constexpr std::string_view LEAD = "zel_check: cannot set up the case's descriptors: ";
    (void)write_all(start.output_fd, LEAD);
    (void)write_all(start.output_fd, std::strerror(streams ? errno : error));
    ::_exit(REDIRECT_FAILED_STATUS);
  }
  start.body(ChildChannel(kept[0], ::getpid()), std::span(kept).subspan(1, count - 1),
             start.context);
  ::_exit(EXIT_SUCCESS);
}

// Reads what is ready on `fd`, at most `reads` chunks, appending to `bytes` what fits under
// `limit` and noting in `cut` whether some did not fit. Closes `fd` at its end. True when it read
// all there was for now.
bool read_pipe(Fd& fd, std::string& bytes, std::size_t limit, bool& cut, std::size_t reads) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): read fills what is used of it
  std::array<char, READ_CHUNK_BYTES> buffer;
  for (std::size_t i = 0; i < reads && fd.open(); ++i) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return true;
    }
    if (count <= 0) {
      fd.reset();
      return true;
    }
    const auto size = static_cast<std::size_t>(count);
    const std::size_t kept = std::min(size, limit - std::min(limit, bytes.size()));
    bytes.append(buffer.data(), kept);
    cut = cut || kept < size;
  }
  return !fd.open();
}

}  // namespace

std::string StartFailure::text() const { return std::string(call) + ": " + std::strerror(error); }

bool ChildChannel::send(std::string_view bytes) const noexcept {
  if (::getpid() != child_) {
    return false;  // a process the child forked, returning through the child's code
  }
  // A write to whatever the case put in the channel's place would pass for sent.
  if (file_identity(fd_) != file_ || !write_all(fd_, bytes)) {
    ::_exit(CHANNEL_LOST_STATUS);  // nothing else can tell the runner how the case ended
  }
  return true;
}

std::expected<ChildProcess, StartFailure> ChildProcess::start(ChildBody body, const void* context,
                                                              const ChildOptions& options) {
  auto messages = make_pipe();
  if (!messages) {
    return std::unexpected(messages.error());
  }
  auto output = make_pipe();
  if (!output) {
    return std::unexpected(output.error());
  }
  // Nothing buffered in this process may be written a second time by the child.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return std::unexpected(StartFailure{"fork", errno});
  }
  if (pid == 0) {
    run_child({body, context, &options, messages->write.get(), output->write.get(), parent});
  }
  // Both sides set the group, so that it exists before either goes on.
  ::setpgid(pid, pid);
  ChildProcess child(pid, open_pidfd(pid), std::move(messages->read), std::move(output->read),
                     options);
  if (options.interrupt != nullptr && !options.interrupt->add_group(pid)) {
    // More processes than the run allows for: a second interrupt could not stop this one.
    child.interrupt_ = nullptr;
    return std::unexpected(StartFailure{"the interrupt scope's table of process groups", EMFILE});
  }
  return child;
}

ChildProcess::ChildProcess(pid_t pid, Fd pidfd, Fd messages, Fd output,
                           const ChildOptions& options) noexcept
    : pid_(pid),
      interrupt_(options.interrupt),
      pidfd_(std::move(pidfd)),
      message_pipe_(std::move(messages)),
      output_pipe_(std::move(output)),
      output_limit_(options.output_limit) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      interrupt_(std::exchange(other.interrupt_, nullptr)),
      pidfd_(std::move(other.pidfd_)),
      message_pipe_(std::move(other.message_pipe_)),
      output_pipe_(std::move(other.output_pipe_)),
      first_entry_(other.first_entry_),
      entry_count_(other.entry_count_),
      messages_(std::move(other.messages_)),
      output_(std::move(other.output_)),
      output_limit_(other.output_limit_),
      output_cut_(other.output_cut_),
      exited_(other.exited_),
      killed_(other.killed_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap_after_kill();
    pid_ = std::exchange(other.pid_, -1);
    interrupt_ = std::exchange(other.interrupt_, nullptr);
    pidfd_ = std::move(other.pidfd_);
    message_pipe_ = std::move(other.message_pipe_);
    output_pipe_ = std::move(other.output_pipe_);
    first_entry_ = other.first_entry_;
    entry_count_ = other.entry_count_;
    messages_ = std::move(other.messages_);
    output_ = std::move(other.output_);
    output_limit_ = other.output_limit_;
    output_cut_ = other.output_cut_;
    exited_ = other.exited_;
    killed_ = other.killed_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap_after_kill(); }

void ChildProcess::reap_after_kill() noexcept {
  if (pid_ < 0) {
    return;
  }
  kill_group();
  if (interrupt_ != nullptr) {
    interrupt_->remove_group(pid_);
  }
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::add_poll_entries(std::vector<pollfd>& entries) {
  first_entry_ = entries.size();
  for (const Fd* fd : {&pidfd_, &output_pipe_, &message_pipe_}) {
    if (fd->open()) {
      entries.push_back({fd->get(), POLLIN, 0});
    }
  }
  entry_count_ = entries.size() - first_entry_;
}

void ChildProcess::update(std::span<const pollfd> entries) {
  for (const pollfd& entry : entries.subspan(first_entry_, entry_count_)) {
    if (entry.revents == 0) {
      continue;
    }
    if (entry.fd == pidfd_.get()) {
      exited_ = true;
    } else if (entry.fd == message_pipe_.get()) {
      bool cut = false;
      (void)read_pipe(message_pipe_, messages_, messages_.max_size(), cut, READS_PER_UPDATE);
    } else if (entry.fd == output_pipe_.get()) {
      (void)read_pipe(output_pipe_, output_, output_limit_, output_cut_, READS_PER_UPDATE);
    }
  }
  entry_count_ = 0;
  if (!pidfd_.open()) {
    check_exited();
  }
}

bool ChildProcess::read_all_messages() {
  bool cut = false;
  return read_pipe(message_pipe_, messages_, messages_.max_size(), cut, SIZE_MAX);
}

void ChildProcess::check_exited() noexcept {
  if (exited_) {
    return;
  }
  siginfo_t info{};
  const int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  // No such child: someone else reaped it, so it has ended.
  exited_ = (result == 0 && info.si_pid == pid_) || (result < 0 && errno == ECHILD);
}

void ChildProcess::kill_group() noexcept {
  if (pid_ >= 0) {
    // The group's id stays taken while the child is not reaped, so this reaches no stranger.
    ::kill(-pid_, SIGKILL);
    killed_ = true;
  }
}

ChildEnd ChildProcess::finish() {
  ChildEnd end;
  end.killed = killed_;
  // While the child is not reaped its id names no other group: what is left of the group goes
  // now. A process killed here that has not gone yet keeps the id taken after the child is
  // reaped, and the probe below (signal 0, harmless to anyone) finds it.
  ::kill(-pid_, SIGKILL);
  if (interrupt_ != nullptr) {
    interrupt_->remove_group(pid_);
    interrupt_ = nullptr;
  }
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid_, &end.wait_status, 0)) < 0 && errno == EINTR) {
  }
  end.status_lost = reaped < 0;
  end.left_in_group = !killed_ && ::kill(-pid_, 0) == 0;
  pid_ = -1;
  drain();
  pidfd_.reset();
  message_pipe_.reset();
  output_pipe_.reset();
  return end;
}

void ChildProcess::drain() {
  const std::size_t reads = DRAIN_LIMIT_BYTES / READ_CHUNK_BYTES;
  bool cut = false;
  (void)read_pipe(output_pipe_, output_, output_limit_, output_cut_, reads);
  (void)read_pipe(message_pipe_, messages_, messages_.max_size(), cut, reads);
}

}  // namespace zel_check::detail
