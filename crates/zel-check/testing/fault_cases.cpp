#include "zel_check_testing/fault_cases.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zel_check/check.hpp"

namespace {

std::int64_t monotonic_nanoseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (std::int64_t{now.tv_sec} * 1'000'000'000) + now.tv_nsec;
}

using zel_check_testing::CaseLogEntry;

// How each kind of entry is written in the case log.
using LogWord = std::pair<std::string_view, CaseLogEntry::Kind>;
constexpr std::array<LogWord, 3> LOG_WORDS{{{"start", CaseLogEntry::Kind::Start},
                                            {"end", CaseLogEntry::Kind::End},
                                            {"child", CaseLogEntry::Kind::Child}}};

// Appends one line to the case log, in one write: the processes of several cases append to it
// at once.
void log_entry(CaseLogEntry::Kind kind, pid_t pid) {
  const char* const path = std::getenv(zel_check_testing::CASE_LOG_VARIABLE);
  if (path == nullptr) {
    return;
  }
  const std::string line =
      std::string(std::ranges::find(LOG_WORDS, kind, &LogWord::second)->first) + ' ' +
      std::to_string(pid) + ' ' + std::to_string(monotonic_nanoseconds()) + '\n';
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  zel_check::check(fd >= 0, "the case log opens");
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  zel_check::check_eq(written, static_cast<ssize_t>(line.size()));
}

// A line on standard output, which wakes the runner as it reads it.
void say_started() {
  constexpr std::string_view LINE = "started\n";
  zel_check::check_eq(::write(STDOUT_FILENO, LINE.data(), LINE.size()),
                      static_cast<ssize_t>(LINE.size()));
}

// The descriptors above the standard ones that this process has open, as a library that does
// something to all of them finds them.
std::vector<int> descriptors_above_standard() {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd > STDERR_FILENO) {
      found.push_back(fd);
    }
  }
  // One of them was the listing's own, closed now.
  std::erase_if(found, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
  return found;
}

}  // namespace

namespace at_once {

// How long the aborting case and the sleepers run: long beside the time a slot may queue ahead
// (10 ms), and the abort well before a sleeper that started beside it ends, so that the cases
// the abort hands back wait for a free thread.
constexpr std::chrono::milliseconds ABORTS_AFTER{100};
constexpr std::chrono::milliseconds SLEEPS_FOR{250};

void aborts_after_output() {
  log_entry(CaseLogEntry::Kind::Start, ::getpid());
  say_started();
  std::this_thread::sleep_for(ABORTS_AFTER);
  log_entry(CaseLogEntry::Kind::End, ::getpid());
  std::abort();
}

void sleeps() {
  log_entry(CaseLogEntry::Kind::Start, ::getpid());
  say_started();
  std::this_thread::sleep_for(SLEEPS_FOR);
  log_entry(CaseLogEntry::Kind::End, ::getpid());
}

void passes() {
  log_entry(CaseLogEntry::Kind::Start, ::getpid());
  log_entry(CaseLogEntry::Kind::End, ::getpid());
}

}  // namespace at_once

namespace fault {

void child_escapes_at_once() {
  // The child leaves the case's process group at once and lives on; the case does not wait.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::alarm(60);  // in case nothing stops it
    ::pause();
    ::_exit(0);
  }
  zel_check::check(child > 0, "child > 0");
  log_entry(CaseLogEntry::Kind::Child, child);
}

void closes_its_sockets() {
  // What a library that closes the sockets it did not open would do: here every socket the
  // process has above the standard descriptors.
  for (const int fd : descriptors_above_standard()) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
      ::close(fd);
    }
  }
}

void forked_child_exits() {
  // The child ends through `exit`, as a child that is done with its work does.
  const pid_t child = ::fork();
  if (child == 0) {
    std::exit(0);
  }
  zel_check::check(child > 0, "child > 0");
  int status = -1;
  zel_check::check_eq(::waitpid(child, &status, 0), child);
  zel_check::check(WIFEXITED(status), "the child exited");
  zel_check::check_eq(WEXITSTATUS(status), 0);
}

void kills_its_child_and_returns() {
  // SIGKILL is sent, but the child may not have died yet when the case returns, and nobody
  // waits for it here.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  zel_check::check(child > 0, "child > 0");
  zel_check::check_eq(::kill(child, SIGKILL), 0);
}

void makes_output_nonblocking() {
  // As event-loop libraries do with the descriptors they watch.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  zel_check::check(flags >= 0, "flags >= 0");
  zel_check::check_eq(::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK), 0);
}

void prints_a_mib() {
  // Whatever a non-blocking output refuses is dropped, as stdio drops it; the case passes.
  const std::string bytes(std::size_t{1024} * 1024, 'm');
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  (void)std::fflush(stdout);
  std::clearerr(stdout);
}

void replaces_descriptors_with_dev_null() {
  // What a daemonizing library does to the descriptors it did not open.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  zel_check::check(null >= 0, "/dev/null opens");
  for (const int fd : descriptors_above_standard()) {
    if (fd != null) {
      ::dup2(null, fd);
    }
  }
  ::close(null);
}

void replaces_pipes_with_dev_null() {
  // What a library that silences the pipes it inherited does: here every pipe above the
  // standard descriptors.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  zel_check::check(null >= 0, "/dev/null opens");
  for (const int fd : descriptors_above_standard()) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
      ::dup2(null, fd);
    }
  }
  ::close(null);
}

void unsynced_cout_then_fails() {
  std::ios::sync_with_stdio(false);
  std::cout << zel_check_testing::UNSYNCED_LINE;
  zel_check::check(false, "wrote through std::cout");
}

void written_cout_then_fails() {
  std::cout << zel_check_testing::FLUSHED_LINE << std::flush;
  zel_check::check(false, "wrote through std::cout");
}

}  // namespace fault

namespace then {

// Cases that run after a fault, in the same worker when there is one.
void passes() {}

}  // namespace then

namespace zel_check_testing {
namespace {

using zel_check::make_case;

// The `at_once` rows stand in this order so that, as a worker runner hands out chunks of cases,
// the second worker gets the last ones while the first still runs the aborting case, and the
// three sleepers the first had not started come back when it aborts.
constexpr std::array FAULT_CASES{
    make_case<at_once::aborts_after_output>("at_once::0_aborts_after_output"),
    make_case<at_once::sleeps>("at_once::1_sleeps"),
    make_case<at_once::sleeps>("at_once::2_sleeps"),
    make_case<at_once::sleeps>("at_once::3_sleeps"),
    make_case<at_once::passes>("at_once::4_passes"),
    make_case<at_once::passes>("at_once::5_passes"),
    make_case<at_once::passes>("at_once::6_passes"),
    make_case<at_once::sleeps>("at_once::7_sleeps"),
    make_case<fault::child_escapes_at_once>("fault::child_escapes_at_once"),
    make_case<fault::closes_its_sockets>("fault::closes_its_sockets"),
    make_case<fault::forked_child_exits>("fault::forked_child_exits"),
    make_case<fault::kills_its_child_and_returns>("fault::kills_its_child_and_returns"),
    make_case<fault::makes_output_nonblocking>("fault::makes_output_nonblocking"),
    make_case<fault::prints_a_mib>("fault::prints_a_mib"),
    make_case<fault::replaces_descriptors_with_dev_null>(
        "fault::replaces_descriptors_with_dev_null"),
    make_case<fault::replaces_pipes_with_dev_null>("fault::replaces_pipes_with_dev_null"),
    make_case<fault::unsynced_cout_then_fails>("fault::unsynced_cout_then_fails"),
    make_case<fault::written_cout_then_fails>("fault::written_cout_then_fails"),
    make_case<then::passes>("then::passes_1"),
    make_case<then::passes>("then::passes_2"),
    make_case<then::passes>("then::passes_3"),
};

}  // namespace

std::span<const zel_check::Case> fault_cases() noexcept { return FAULT_CASES; }

std::vector<CaseLogEntry> read_case_log(const std::string& path) {
  std::vector<CaseLogEntry> log;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string word;
    CaseLogEntry entry;
    fields >> word >> entry.pid >> entry.nanoseconds;
    const auto* const kind = std::ranges::find(LOG_WORDS, std::string_view(word), &LogWord::first);
    if (!fields || kind == LOG_WORDS.end()) {
      throw std::runtime_error("not a case log entry: " + line);
    }
    entry.kind = kind->second;
    log.push_back(entry);
  }
  return log;
}

std::size_t most_at_once(std::span<const CaseLogEntry> log) {
  std::vector<std::pair<std::int64_t, int>> changes;  // (when, +1 or -1), ends first at a tie
  for (const CaseLogEntry& entry : log) {
    if (entry.kind != CaseLogEntry::Kind::Child) {
      changes.emplace_back(entry.nanoseconds, entry.kind == CaseLogEntry::Kind::Start ? 1 : -1);
    }
  }
  std::ranges::sort(changes);
  std::size_t most = 0;
  std::ptrdiff_t running = 0;
  for (const auto& [when, change] : changes) {
    running += change;
    most = std::max(most, static_cast<std::size_t>(std::max<std::ptrdiff_t>(running, 0)));
  }
  return most;
}

}  // namespace zel_check_testing
