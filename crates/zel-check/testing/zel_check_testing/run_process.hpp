// Test support: runs a program to its end and collects its exit status and output.
//
//   const auto run = zel_check_testing::run_process({ZEL_SELFCHECK, "--list"});
//   EXPECT_EQ(run.exit_status, 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel_check_testing {

struct ProcessResult {
  int exit_status = -1;        ///< the exit status, or -1 when a signal ended the process
  int signal = 0;              ///< the signal that ended the process, 0 when it exited
  std::string out;             ///< everything written to standard output
  std::string err;             ///< everything written to standard error
  bool timed_out = false;      ///< it ran past `ProcessOptions::time_limit` and was killed
  long peak_resident_kib = 0;  ///< the program's peak resident size, as wait4 reports it
};

/// The entry that keeps a program from keeping its cases' durations (its cache folder cannot be
/// made): tests' runs start every time as a first run would, and write into no user's cache.
inline constexpr std::string_view NO_DURATIONS_CACHE = "XDG_CACHE_HOME=/dev/null";

struct ProcessOptions {
  /// "NAME=value" entries added to this process's environment for the program, each in place of
  /// the variable of its name; `NO_DURATIONS_CACHE` unless they name XDG_CACHE_HOME.
  std::vector<std::string> environment;
  /// Called with the program's process id and its standard output so far, after each read.
  std::function<void(pid_t, std::string_view)> on_output;
  /// When above zero, how long the program may run: then it runs in a process group of its own,
  /// which is killed (SIGKILL) once the time is up, and its output is read for at most a second
  /// more. Zero: it runs in this process's group for as long as it takes.
  std::chrono::milliseconds time_limit{0};
  /// A file to be the program's standard input; when empty, it reads this process's. (Given a
  /// default, so that g++ does not warn of the rows that leave it out.)
  std::string standard_input = {};  // NOLINT(readability-redundant-member-init)
};

/// Runs `argv[0]` with the arguments `argv` (no shell involved) and waits for it to end.
/// Throws std::system_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The processes, other than zombies, whose environment holds `entry` ("NAME=value") as it was
/// when they started their program.
std::vector<pid_t> living_processes_with(std::string_view entry);

}  // namespace zel_check_testing
