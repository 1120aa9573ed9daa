// Process supervision: forking a child into a group of its own, following its pipes and its
// end, and leaving nothing of it behind.
#include "supervision.hpp"

#include <dirent.h>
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

bool redirect_output(int fd) noexcept {
  const auto redirect = [fd](int target) {
    while (::dup2(fd, target) < 0) {
      if (errno != EINTR && errno != EBUSY) {
        return false;
      }
    }
    return true;
  };
  return redirect(STDOUT_FILENO) && redirect(STDERR_FILENO);
}

[[noreturn]] void run_child(ChildBody body, const void* context, int message_fd, int output_fd,
                            pid_t parent) noexcept {
  ::setpgid(0, 0);
  // A child must not outlive a runner that was killed: nobody would wait for it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(EXIT_FAILURE);
  }
  if (!redirect_output(output_fd)) {
    const int error = errno;
    constexpr std::string_view LEAD = "zel_check: cannot send the child's output to the runner: ";
    const ChildChannel output(output_fd, ::getpid());
    output.send(LEAD);
    output.send(std::strerror(error));
    ::_exit(REDIRECT_FAILED_STATUS);
  }
  body(ChildChannel(message_fd, ::getpid()), context);
  ::_exit(EXIT_SUCCESS);
}

// Reads what is ready on `fd`, at most `reads` chunks, appending to `bytes` what fits under
// `limit` and noting in `cut` whether some did not fit. Closes `fd` at its end.
void read_pipe(Fd& fd, std::string& bytes, std::size_t limit, bool& cut, std::size_t reads) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): read fills what is used of it
  std::array<char, READ_CHUNK_BYTES> buffer;
  for (std::size_t i = 0; i < reads && fd.open(); ++i) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return;
    }
    if (count <= 0) {
      fd.reset();
      return;
    }
    const auto size = static_cast<std::size_t>(count);
    const std::size_t kept = std::min(size, limit - std::min(limit, bytes.size()));
    bytes.append(buffer.data(), kept);
    cut = cut || kept < size;
  }
}

}  // namespace

void Fd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool StartFailure::shortage() const noexcept {
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

std::string StartFailure::text() const { return std::string(call) + ": " + std::strerror(error); }

bool ChildChannel::send(std::string_view bytes) const noexcept {
  if (::getpid() != child_) {
    return false;  // a process the child forked, returning through the child's code
  }
  return write_all(fd_, bytes);
}

std::expected<ChildProcess, StartFailure> ChildProcess::start(ChildBody body, const void* context,
                                                              std::size_t output_limit) {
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
    run_child(body, context, messages->write.get(), output->write.get(), parent);
  }
  // Both sides set the group, so that it exists before either goes on.
  ::setpgid(pid, pid);
  return ChildProcess(pid, open_pidfd(pid), std::move(messages->read), std::move(output->read),
                      output_limit);
}

ChildProcess::ChildProcess(pid_t pid, Fd pidfd, Fd messages, Fd output,
                           std::size_t output_limit) noexcept
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      message_pipe_(std::move(messages)),
      output_pipe_(std::move(output)),
      output_limit_(output_limit) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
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
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::add_poll_entries(std::vector<pollfd>& entries) {
  first_entry_ = entries.size();
  for (const Fd* fd : {&pidfd_, &message_pipe_, &output_pipe_}) {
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
      read_pipe(message_pipe_, messages_, messages_.max_size(), cut, READS_PER_UPDATE);
    } else if (entry.fd == output_pipe_.get()) {
      read_pipe(output_pipe_, output_, output_limit_, output_cut_, READS_PER_UPDATE);
    }
  }
  entry_count_ = 0;
  if (!pidfd_.open()) {
    check_exited();
  }
}

void ChildProcess::check_exited() noexcept {
  siginfo_t info{};
  exited_ = exited_ ||
            (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_);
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
  while (::waitpid(pid_, &end.wait_status, 0) < 0 && errno == EINTR) {
  }
  // Processes left in the group keep its id taken, so the group can still be reached once the
  // child is reaped: if any is left, it is killed here.
  end.left_processes = !killed_ && ::kill(-pid_, SIGKILL) == 0;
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
  read_pipe(message_pipe_, messages_, messages_.max_size(), cut, reads);
  read_pipe(output_pipe_, output_, output_limit_, output_cut_, reads);
}

PollSet::PollSet(std::vector<pollfd>& entries, int wake_fd) : entries_(entries) {
  entries_.clear();
  if (wake_fd >= 0) {
    entries_.push_back({wake_fd, POLLIN, 0});
  } else {
    wait_ = TICK;
  }
}

void PollSet::add(ChildProcess& child) {
  child.add_poll_entries(entries_);
  if (child.needs_tick()) {
    wait_ = std::min(wait_, TICK);
  }
}

void PollSet::until(std::chrono::steady_clock::time_point deadline) noexcept {
  wait_ = std::min(wait_, std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now_)));
}

void PollSet::wait() {
  const int wait_ms =
      wait_ == std::chrono::milliseconds::max()
          ? -1
          : static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait_.count(), INT_MAX));
  if (::poll(entries_.data(), entries_.size(), wait_ms) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "poll");
  }
}

DescriptorBudget descriptor_budget(std::size_t per_child) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return {SIZE_MAX, SIZE_MAX};
  }
  const auto open_files_limit = static_cast<std::size_t>(limit.rlim_cur);
  // The descriptors open now, read from /proc; where it cannot be read, a generous guess.
  std::size_t open = 64;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* entry = ::readdir(directory)) {
      open += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(directory);
  }
  // Starting a child needs its ends of the pipes for a moment, and the runner's interrupt pipe
  // takes two.
  constexpr std::size_t SPARE = 8;
  const std::size_t free = open_files_limit - std::min(open_files_limit, open + SPARE);
  return {std::max<std::size_t>(1, free / std::max<std::size_t>(1, per_child)), open_files_limit};
}

}  // namespace zel_check::detail
