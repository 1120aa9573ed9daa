// Interrupts of a run: the signal handler and the wake pipe it writes to.
#include "os/interruption.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace zel_check::detail {

struct InterruptState {
  std::unique_ptr<std::atomic<pid_t>[]> groups;
  std::size_t capacity = 0;
  std::array<int, 2> wake{-1, -1};
  pid_t runner = 0;
  std::array<struct sigaction, 3> previous{};
};

namespace {

constexpr std::array SIGNALS{SIGINT, SIGTERM, SIGHUP};

constinit std::atomic<int> caught_signal{0};
constinit std::atomic<bool> answered{false};
constinit std::atomic<InterruptState*> current_state{nullptr};

extern "C" void handle_interrupt(int signal) {
  const int saved_errno = errno;
  const InterruptState* state = current_state.load();
  int first = 0;
  if (state == nullptr || ::getpid() != state->runner) {
    // A child that inherited the handler, or a signal after the run: what the signal does
    // by default, once this handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  } else if (caught_signal.compare_exchange_strong(first, signal)) {
    if (state->wake[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = ::write(state->wake[1], &byte, 1);
    }
  } else if (signal == SIGINT) {
    // The second interrupt: end now, with the groups of the running children.
    for (std::size_t i = 0; i < state->capacity; ++i) {
      if (const pid_t group = state->groups[i].load(); group > 0) {
        ::kill(-group, SIGKILL);
      }
    }
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  errno = saved_errno;
}

}  // namespace

InterruptScope::InterruptScope(std::size_t group_capacity)
    : state_(std::make_unique<InterruptState>()) {
  state_->groups = std::make_unique<std::atomic<pid_t>[]>(group_capacity);
  state_->capacity = group_capacity;
  state_->runner = ::getpid();
  if (::pipe2(state_->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    state_->wake = {-1, -1};
  }
  caught_signal.store(0);
  answered.store(false);
  current_state.store(state_.get());
  struct sigaction action {};
  action.sa_handler = handle_interrupt;
  action.sa_flags = 0;  // a blocked write of the report returns, and the run goes on to stop
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    ::sigaction(SIGNALS[i], nullptr, &state_->previous[i]);
    // A signal the program ignores (SIGHUP under nohup) stays ignored.
    if (state_->previous[i].sa_handler != SIG_IGN) {
      ::sigaction(SIGNALS[i], &action, nullptr);
    }
  }
}

InterruptScope::~InterruptScope() {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    ::sigaction(SIGNALS[i], &state_->previous[i], nullptr);
  }
  current_state.store(nullptr);
  for (const int fd : state_->wake) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

sigset_t InterruptScope::signals() noexcept {
  sigset_t set{};
  sigemptyset(&set);
  for (const int signal : SIGNALS) {
    sigaddset(&set, signal);
  }
  // The status line follows the terminal's width from the runner's thread alone.
  sigaddset(&set, SIGWINCH);
  return set;
}

int InterruptScope::wake_fd() const noexcept { return state_->wake[0]; }

int InterruptScope::caught() noexcept { return caught_signal.load(); }

bool InterruptScope::unanswered() noexcept { return caught_signal.load() != 0 && !answered.load(); }

void InterruptScope::answer() noexcept { answered.store(true); }

bool InterruptScope::add_group(pid_t group) noexcept {
  for (std::size_t i = 0; i < state_->capacity; ++i) {
    pid_t empty = 0;
    if (state_->groups[i].compare_exchange_strong(empty, group)) {
      return true;
    }
  }
  return false;
}

void InterruptScope::remove_group(pid_t group) noexcept {
  for (std::size_t i = 0; i < state_->capacity; ++i) {
    pid_t expected = group;
    if (state_->groups[i].compare_exchange_strong(expected, 0)) {
      return;
    }
  }
}

}  // namespace zel_check::detail
