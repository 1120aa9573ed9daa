/*
 * Follows the terminal's width: a SIGWINCH handler only sets a file-wide flag, and the next
 * width() call asks the terminal again.
 */
#include "os/terminal_width.hpp"

#include <sys/ioctl.h>

#include <atomic>

namespace zel_check::detail {
namespace {

constinit std::atomic<bool> resized{false};

// Does nothing but an atomic store, which a signal handler may do.
extern "C" void note_resize(int /*signal*/) { resized.store(true); }

}  // namespace

std::size_t terminal_columns(int fd, std::size_t fallback) noexcept {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 ? size.ws_col : fallback;
}

TerminalWidth::TerminalWidth(int fd, std::size_t width) noexcept : fd_(fd), width_(width) {
  resized.store(false);
  struct sigaction action {};
  action.sa_handler = note_resize;
  action.sa_flags = SA_RESTART;  // the report's writes go on; a poll returns early, and loops
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGWINCH, &action, &previous_);
}

TerminalWidth::~TerminalWidth() { ::sigaction(SIGWINCH, &previous_, nullptr); }

std::size_t TerminalWidth::width() noexcept {
  // exchange clears the flag as it reads it, so several resizes between calls cost one ioctl. When
  // the ioctl fails, the last width stays.
  if (resized.exchange(false)) {
    width_ = terminal_columns(fd_, width_);
  }
  return width_;
}

}  // namespace zel_check::detail
