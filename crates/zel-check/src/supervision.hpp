// Process supervision: a child process in a process group of its own, the pipes it writes to,
// and its end. The runner's scheduler owns one `ChildProcess` per running case.
//
//   auto child = ChildProcess::start(body, &context);   // forks; the child runs body and ends
//   ... poll on child->add_poll_entries(entries), then child->update(entries) ...
//   if (child->exited() || out_of_time) { child->kill_group(); ChildEnd end = child->finish(); }
//
// The child's end is taken from the child itself (a pidfd in the poll set, or a check at each
// tick where pidfds are not available), never from its pipes: processes it started may hold
// them open long after it ended. Once it ended, whatever is in the pipes is read without
// blocking, every process left in its group is killed, and the pipes are closed.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

 private:
  int fd_ = -1;
};

/// Writes all of `bytes` to `fd`, again after an interrupted call; false when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes) noexcept;

/// Why a child process could not be started: the call that failed and its `errno`.
struct StartFailure {
  std::string_view call;
  int error = 0;

  /// Descriptors, processes or memory ran short: starting may work once another child ended.
  [[nodiscard]] bool shortage() const noexcept;
  /// "fork: Resource temporarily unavailable"
  [[nodiscard]] std::string text() const;
};

/// The child's end of its message pipe. Only the child itself sends: a process that the child
/// forked and that returns into the child's code sends nothing.
class ChildChannel {
 public:
  ChildChannel(int fd, pid_t child) noexcept : fd_(fd), child_(child) {}
  /// Writes all of `bytes`; false when the runner is gone or this is not the child itself.
  bool send(std::string_view bytes) const noexcept;

 private:
  int fd_;
  pid_t child_;
};

/// What the child runs; it returns when its work is done, and the child then ends.
using ChildBody = void (*)(const ChildChannel& channel, const void* context) noexcept;

/// How a supervised child ended.
struct ChildEnd {
  int wait_status = 0;          ///< as `waitpid` gives it
  bool killed = false;          ///< its group was killed before the child ended on its own
  bool left_processes = false;  ///< processes of its group outlived it; they have been killed
};

/// Status with which a child ends when its output could not be sent to the output pipe; it then
/// runs nothing.
inline constexpr int REDIRECT_FAILED_STATUS = 125;

/// A child process that runs a `ChildBody`, in a process group of its own (the group's id is the
/// child's pid), with its standard output and error going to one pipe and its messages to
/// another. Until it is finished, destroying it kills the whole group and reaps the child.
class ChildProcess {
 public:
  /// What is kept of the child's output; more is read and dropped, and `output_cut` says so.
  static constexpr std::size_t OUTPUT_LIMIT_BYTES = std::size_t{64} * 1024;

  /// Forks a child that runs `body(channel, context)` and then ends with `_exit(0)`. Of its
  /// output, `output_limit` bytes are kept: a caller that keeps more empties `output()` as it goes.
  [[nodiscard]] static std::expected<ChildProcess, StartFailure> start(
      ChildBody body, const void* context, std::size_t output_limit = OUTPUT_LIMIT_BYTES);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  /// Whether its end can only be noticed by checking at a tick (no pidfd could be opened).
  [[nodiscard]] bool needs_tick() const noexcept { return !pidfd_.open(); }

  /// Appends what to wait on: the child's end and its pipes.
  void add_poll_entries(std::vector<pollfd>& entries);
  /// Reads what is ready on the pipes and notes whether the child ended, from the entries that
  /// `add_poll_entries` added to `entries`.
  void update(std::span<const pollfd> entries);
  /// Whether the child has ended (it is not reaped yet: `finish` does that).
  [[nodiscard]] bool exited() const noexcept { return exited_; }

  /// Kills the whole group now (a time limit ran out, the run was interrupted).
  void kill_group() noexcept;
  /// Reaps the child, kills what is left of its group, reads what is in the pipes without
  /// blocking and closes them. Call it once the child exited or its group was killed.
  [[nodiscard]] ChildEnd finish();

  /// Everything the child sent so far.
  [[nodiscard]] const std::string& messages() const noexcept { return messages_; }
  /// The first `output_limit` bytes of what the child wrote to standard output and error.
  [[nodiscard]] std::string& output() noexcept { return output_; }
  /// Whether it wrote more than `output` holds.
  [[nodiscard]] bool output_cut() const noexcept { return output_cut_; }

 private:
  ChildProcess(pid_t pid, Fd pidfd, Fd messages, Fd output, std::size_t output_limit) noexcept;
  void check_exited() noexcept;
  void drain();
  void reap_after_kill() noexcept;

  pid_t pid_ = -1;  ///< -1 once reaped
  Fd pidfd_;
  Fd message_pipe_;
  Fd output_pipe_;
  std::size_t first_entry_ = 0;  ///< where its entries start in the poll entries
  std::size_t entry_count_ = 0;
  std::string messages_;
  std::string output_;
  std::size_t output_limit_ = OUTPUT_LIMIT_BYTES;
  bool output_cut_ = false;
  bool exited_ = false;
  bool killed_ = false;
};

/// What a run's poll loop waits on: its wake pipe and its children's pipes and ends, for no
/// longer than the nearest deadline.
///
///   PollSet poll(entries, interrupt.wake_fd());
///   for (child : children) { poll.add(child); poll.until(started + limit); }
///   poll.wait();  // then child.update(entries) for each
class PollSet {
 public:
  /// How often to look at children whose end no pidfd announces, and at the interrupt flag when
  /// there is no wake pipe (`wake_fd` -1).
  static constexpr std::chrono::milliseconds TICK{10};

  PollSet(std::vector<pollfd>& entries, int wake_fd);
  void add(ChildProcess& child);
  /// Wakes no later than `deadline`.
  void until(std::chrono::steady_clock::time_point deadline) noexcept;
  /// Waits until something is ready or the time is up; an interrupted wait is no error.
  void wait();

 private:
  std::vector<pollfd>& entries_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait_ = std::chrono::milliseconds::max();
};

/// How many children may run at once within this process's limit of open files, given the
/// descriptors open now, and that limit.
struct DescriptorBudget {
  std::size_t children = 0;
  std::size_t open_files_limit = 0;
};
/// What a running child holds in the runner: its pidfd and the runner's ends of its two pipes.
inline constexpr std::size_t CHILD_DESCRIPTORS = 3;
/// The budget when each child takes `per_child` descriptors.
[[nodiscard]] DescriptorBudget descriptor_budget(
    std::size_t per_child = CHILD_DESCRIPTORS) noexcept;

}  // namespace zel_check::detail
