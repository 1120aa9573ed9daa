// A supervised child process: in a process group of its own, the pipes it writes to, and its
// end. What the child runs is the caller's (a `ChildBody`); like the rest of os/, this knows
// nothing of cases.
//
//   auto child = ChildProcess::start(body, &context);  // forks; the child runs body and ends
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

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.hpp"
#include "os/interruption.hpp"

namespace zel_check::detail {

/// Why a child process could not be started: the call that failed and its `errno`.
struct StartFailure {
  std::string_view call;
  int error = 0;

  /// "fork: Resource temporarily unavailable"
  [[nodiscard]] std::string text() const;
};

/// The child's end of its message channel to the runner. Only the child itself sends: a process
/// that the child forked and that returns into the child's code sends nothing.
class ChildChannel {
 public:
  ChildChannel(int fd, pid_t child) noexcept : fd_(fd), child_(child), file_(file_identity(fd)) {}
  /// Writes all of `bytes`. When the case closed or replaced the channel's descriptor, the child
  /// ends at once with `CHANNEL_LOST_STATUS`. False when this is not the child itself.
  bool send(std::string_view bytes) const noexcept;
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
  pid_t child_;
  std::optional<FileIdentity> file_;  ///< what the descriptor refers to
};

/// What the child runs; it returns when its work is done, and the child then ends. `kept` holds
/// the new numbers of the descriptors `ChildOptions::keep` asked for, then the output's.
using ChildBody = void (*)(const ChildChannel& channel, std::span<const int> kept,
                           const void* context) noexcept;

/// How a supervised child ended.
struct ChildEnd {
  int wait_status = 0;         ///< as `waitpid` gives it
  bool status_lost = false;    ///< another waiter reaped it: `wait_status` says nothing
  bool killed = false;         ///< its group was killed before the child ended on its own
  bool left_in_group = false;  ///< processes of its group outlived it; they have been killed
};

/// Status with which a child ends when its standard streams could not be set up; it then runs
/// nothing.
inline constexpr int REDIRECT_FAILED_STATUS = 125;
/// Status with which a child ends when its channel to the runner was closed or replaced under it.
inline constexpr int CHANNEL_LOST_STATUS = 124;

/// How a child is started.
struct ChildOptions {
  /// Descriptors of this process the child keeps (out of ordinary reach, see below).
  std::span<const int> keep;
  /// Whether the child also keeps a descriptor of its own on its output, for the body.
  bool output_descriptor = false;
  /// What is kept of the child's output; more is read and dropped, and `output_cut` says so. A
  /// caller that keeps more empties `output()` as it goes.
  std::size_t output_limit = std::size_t{64} * 1024;
  /// Where the child's process group is registered while it may run, so that a second interrupt
  /// stops it; none for no registration.
  InterruptScope* interrupt = nullptr;
};

/// A child process that runs a `ChildBody`, in a process group of its own (the group's id is the
/// child's pid), with its standard input reading /dev/null, its standard output and error going
/// to one pipe and its messages to another. Every other descriptor is closed in the child, but
/// those it keeps (its channel first): they are moved to the top of the descriptor table, where
/// a case that opens or writes to a stale low number cannot meet them. Its group is registered
/// with the interrupt scope from its start until it is reaped. Until it is finished, destroying
/// it kills the whole group and reaps the child.
class ChildProcess {
 public:
  static constexpr std::size_t OUTPUT_LIMIT_BYTES = ChildOptions{}.output_limit;

  /// Forks a child that runs `body(channel, kept, context)` and then ends with `_exit(0)`.
  [[nodiscard]] static std::expected<ChildProcess, StartFailure> start(
      ChildBody body, const void* context, const ChildOptions& options = {});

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
  /// Reads what is ready on the pipes (its output before its messages) and notes whether the
  /// child ended, from the entries that `add_poll_entries` added to `entries`.
  void update(std::span<const pollfd> entries);
  /// Reads every message sent so far; true when the pipe was read to its current end.
  bool read_all_messages();
  /// Whether the child has ended (it is not reaped yet: `finish` does that).
  [[nodiscard]] bool exited() const noexcept { return exited_; }

  /// Kills the whole group now (a time limit ran out, the run was interrupted).
  void kill_group() noexcept;
  /// Kills what is left of its group, reaps the child, reads what is in the pipes without
  /// blocking and closes them. Call it once the child exited or its group was killed. The group
  /// is killed before the child is reaped: until then the child keeps the group's id from being
  /// given to another.
  [[nodiscard]] ChildEnd finish();

  /// What the child sent and was not taken yet.
  [[nodiscard]] std::string& messages() noexcept { return messages_; }
  /// The first `output_limit` bytes of what the child wrote to standard output and error, as far
  /// as they were not taken yet.
  [[nodiscard]] std::string& output() noexcept { return output_; }
  /// Whether it wrote more than `output` holds.
  [[nodiscard]] bool output_cut() const noexcept { return output_cut_; }

 private:
  ChildProcess(pid_t pid, Fd pidfd, Fd messages, Fd output, const ChildOptions& options) noexcept;
  void check_exited() noexcept;
  void drain();
  void reap_after_kill() noexcept;

  pid_t pid_ = -1;  ///< -1 once reaped
  InterruptScope* interrupt_ = nullptr;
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

}  // namespace zel_check::detail
