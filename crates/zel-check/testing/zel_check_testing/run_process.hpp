// Test support: runs a program to its end and collects its exit status and output.
//
//   const auto run = zel_check_testing::run_process({ZEL_SELFCHECK, "--list"});
//   EXPECT_EQ(run.exit_status, 0);
#pragma once

#include <string>
#include <vector>

namespace zel_check_testing {

struct ProcessResult {
  int exit_status = -1;  ///< the exit status, or -1 when a signal ended the process
  int signal = 0;        ///< the signal that ended the process, 0 when it exited
  std::string out;       ///< everything written to standard output
  std::string err;       ///< everything written to standard error
};

/// Runs `argv[0]` with the arguments `argv` (no shell involved) and waits for it to end.
/// Throws std::system_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv);

}  // namespace zel_check_testing
