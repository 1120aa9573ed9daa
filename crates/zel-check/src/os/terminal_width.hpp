// The width of the terminal a report is shown on, followed as the terminal is resized.
#pragma once

#include <signal.h>

#include <cstddef>

namespace zel_check::detail {

/// The columns of the terminal on `fd`; `fallback` when it does not say.
[[nodiscard]] std::size_t terminal_columns(int fd, std::size_t fallback) noexcept;

/// While it lives, SIGWINCH (the terminal was resized) only sets a flag, and `width` reads the
/// size of the terminal on `fd` again once the flag is set. The signal's previous action comes
/// back at the end. One at a time.
class TerminalWidth {
 public:
  TerminalWidth(int fd, std::size_t width) noexcept;
  TerminalWidth(const TerminalWidth&) = delete;
  TerminalWidth& operator=(const TerminalWidth&) = delete;
  ~TerminalWidth();

  [[nodiscard]] std::size_t width() noexcept;

 private:
  int fd_;
  std::size_t width_;
  struct sigaction previous_ {};
};

}  // namespace zel_check::detail
