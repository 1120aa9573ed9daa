// The runner on a terminal, from the bytes it writes to a pseudo-terminal, read through a small
// model of a screen; and its report into a pipe.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check_testing/run_process.hpp"

namespace {

using testing::HasSubstr;

// What a terminal `width` columns wide shows of `bytes`: carriage return, line feed, erase to
// the end of the line, cursor up and right, wrapping at the width; colours and other escape
// sequences change nothing. Rows are never scrolled off. `resize_at` (byte offsets, new widths)
// narrows or widens it where its size changed.
std::vector<std::string> screen(
    std::string_view bytes, std::size_t width,
    const std::vector<std::pair<std::size_t, std::size_t>>& resize_at = {}) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  const auto at_row = [&]() -> std::string& {
    if (rows.size() <= row) {
      rows.resize(row + 1);
    }
    return rows[row];
  };
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const auto& [offset, columns] : resize_at) {
      if (offset == at) {
        width = columns;
        column = std::min(column, width - 1);
      }
    }
    const char byte = bytes[at];
    if (byte == '\r') {
      column = 0;
    } else if (byte == '\n') {
      ++row;
    } else if (byte == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) {
        ++end;
      }
      const std::string_view parameter = bytes.substr(at + 2, end - at - 2);
      const std::size_t count = parameter.empty() ? 1 : std::stoul(std::string(parameter));
      switch (end < bytes.size() ? bytes[end] : '\0') {
        case 'K':
          at_row().resize(std::min({at_row().size(), column, width - 1}));
          break;
        case 'A':
          row -= std::min(row, count);
          break;
        case 'C':
          column = std::min(width - 1, column + count);
          break;
        default:
          break;
      }
      at = end;
    } else if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) {
      if (column >= width) {  // the last column was written: this character starts a row
        ++row;
        column = 0;
      }
      std::string& line = at_row();
      line.resize(std::max(line.size(), column), ' ');
      line.replace(column, 1, 1, byte);
      ++column;
    }
  }
  return rows;
}

// A program run on a pseudo-terminal; everything it wrote to it, standard error included, and
// what the terminal echoed.
class OnTerminal {
 public:
  OnTerminal(std::vector<std::string> argv, std::size_t width) {
    const winsize size{
        .ws_row = 24, .ws_col = static_cast<unsigned short>(width), .ws_xpixel = 0, .ws_ypixel = 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args;
      args.reserve(argv.size() + 1);
      for (std::string& arg : argv) {
        args.push_back(arg.data());
      }
      args.push_back(nullptr);
      // The program hears the terminal's Ctrl-C however this test program was started.
      zel_check_testing::default_signals_for_exec();
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;
  ~OnTerminal() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
      ::close(master_);
    }
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

  // Reads until `done` holds of what was read, or the program closed the terminal, or a minute
  // passed; whether `done` held.
  bool read_until(const std::function<bool(std::string_view)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done(bytes_)) {
      if (std::chrono::steady_clock::now() > give_up || !read_some(1000)) {
        return done(bytes_);
      }
    }
    return true;
  }
  // Reads until nothing came for `quiet_ms`.
  void read_while_busy(int quiet_ms) {
    while (read_some(quiet_ms) && !closed_) {
    }
  }
  // Reads everything until the program ends; its wait status.
  int read_to_end() {
    read_until([](std::string_view) { return false; });
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

  void type(std::string_view keys) const {
    [[maybe_unused]] const ssize_t written = ::write(master_, keys.data(), keys.size());
  }
  void resize(std::size_t width) const {
    winsize size{
        .ws_row = 24, .ws_col = static_cast<unsigned short>(width), .ws_xpixel = 0, .ws_ypixel = 0};
    ::ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends the program SIGWINCH
  }

 private:
  // False once nothing came within `wait_ms` or the terminal is closed.
  bool read_some(int wait_ms) {
    pollfd entry{.fd = master_, .events = POLLIN, .revents = 0};
    if (closed_ || ::poll(&entry, 1, wait_ms) <= 0) {
      return false;
    }
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(master_, buffer.data(), buffer.size());
    if (got <= 0) {  // EIO once the program's side is closed
      closed_ = true;
      return false;
    }
    bytes_.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool closed_ = false;
  std::string bytes_;
};

// The rows of `rows` that hold what the status line says.
std::vector<std::string> status_rows(const std::vector<std::string>& rows) {
  std::vector<std::string> found;
  for (const std::string& row : rows) {
    if (row.find(" finished, ") != std::string::npos ||
        row.find("running: ") != std::string::npos) {
      found.push_back(row);
    }
  }
  return found;
}

// Four cases that sleep a second each, all at once, and three quick ones.
const std::vector<std::string> SLEEPERS = {ZEL_FAULT_FIXTURE, "at_once::", "--skip=at_once::0"};

bool shows_running(std::string_view bytes) {
  return bytes.find("; running: ") != std::string_view::npos;
}

TEST(Terminal, NothingOfTheStatusLineStaysAfterACtrlC) {
  for (const std::size_t width : {std::size_t{80}, std::size_t{40}}) {
    for (const std::string_view format : {"--format=pretty", "--format=terse"}) {
      SCOPED_TRACE(std::to_string(width) + " columns, " + std::string(format));
      std::vector<std::string> argv = SLEEPERS;
      argv.insert(argv.end(), {std::string(format), "--test-threads=4"});
      OnTerminal run(argv, width);
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.read_until(shows_running)) << run.bytes();
      run.type("\x03");  // Ctrl-C: the terminal echoes "^C" and sends SIGINT
      const int status = run.read_to_end();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
      const auto rows = screen(run.bytes(), width);
      EXPECT_THAT(run.bytes(), HasSubstr("run interrupted by SIGINT"));
      EXPECT_THAT(status_rows(rows), testing::IsEmpty()) << testing::PrintToString(rows);
    }
  }
}

TEST(Terminal, AResizedTerminalKeepsNoStaleRowAfterTheCaseLines) {
  std::vector<std::string> argv = SLEEPERS;
  argv.emplace_back("--test-threads=2");  // two of the sleepers end after the resize
  OnTerminal run(argv, 80);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.read_until(shows_running)) << run.bytes();
  // Between two of the line's redraws, which come as its seconds go up.
  run.read_while_busy(50);
  const std::size_t resized_at = run.bytes().size();
  run.resize(40);
  const int status = run.read_to_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.bytes();
  const auto rows = screen(run.bytes(), 80, {{resized_at, 40}});
  EXPECT_THAT(status_rows(rows), testing::IsEmpty()) << testing::PrintToString(rows);
  // After the first line, the case lines alone, then the closing part.
  const auto first = std::ranges::find(rows, "running 7 cases");
  ASSERT_LT(first + 8, rows.end()) << testing::PrintToString(rows);
  EXPECT_TRUE(std::all_of(first + 1, first + 8, [](const std::string& row) {
    return row.starts_with("case at_once::");
  })) << testing::PrintToString(rows);
  EXPECT_EQ(first[8], "") << testing::PrintToString(rows);
}

TEST(Terminal, AnInterruptThatWaitsForCasesSaysSoAtOnce) {
  OnTerminal run({ZEL_FAULT_FIXTURE, "--isolation=none", "--exact", "at_once::1_sleeps"}, 80);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.read_until(shows_running)) << run.bytes();
  run.type("\x03");
  const int status = run.read_to_end();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const std::string notice =
      "interrupted by SIGINT: waiting for the running case to end, which --isolation none cannot "
      "stop: at_once::1_sleeps; a second Ctrl-C (SIGINT) ends the run now";
  const std::size_t said = run.bytes().find(notice);
  ASSERT_NE(said, std::string::npos) << run.bytes();
  // Said before the case ended. (The case writes to the terminal itself, in the runner's
  // process: what the screen shows of the status line is not the runner's alone here.)
  EXPECT_LT(said, run.bytes().find("case at_once::1_sleeps ... ok")) << run.bytes();
}

TEST(Terminal, AReportIntoAPipeStartsWithItsFirstLine) {
  for (const std::string_view format : {"--format=pretty", "--format=terse"}) {
    SCOPED_TRACE(format);
    const auto result = zel_check_testing::run_process(
        {ZEL_FAULT_FIXTURE, std::string(format), "--exact", "at_once::4_passes"});
    ASSERT_FALSE(result.out.empty());
    EXPECT_NE(result.out.front(), '\n');
    EXPECT_THAT(result.out, testing::StartsWith("running 1 case\n"));
  }
}

}  // namespace
