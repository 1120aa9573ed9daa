// An interrupt while the runner waits to write its report: the run stops its cases even though
// nobody reads the report yet.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "zel_check_testing/run_process.hpp"

namespace {

using testing::HasSubstr;

// Starts the crash fixture with `args`, its standard output a pipe this test reads only when it
// wants; its processes carry `entry` in their environment.
pid_t start_fixture(const std::vector<std::string>& args, const std::string& entry, int out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZEL_CRASH_FIXTURE));  // NOLINT(*-const-cast): execv's type
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(*-const-cast)
    }
    argv.push_back(nullptr);
    ::putenv(const_cast<char*>(entry.c_str()));  // NOLINT(*-const-cast)
    ::execv(ZEL_CRASH_FIXTURE, argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(Interrupts, StopTheCasesWhileTheReportWaitsOnAFullPipe) {
  // One case hangs in a worker; the other writes 64 KiB, which its JSON line carries, more than
  // the pipe holds: the runner waits to write it while the first case runs.
  const std::string entry = "ZEL_INTERRUPT_TEST=" + std::to_string(::getpid());
  std::array<int, 2> out{};
  ASSERT_EQ(::pipe2(out.data(), O_CLOEXEC), 0);
  const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const pid_t runner = start_fixture({"--format=json", "--test-threads=2", "--exact",
                                      "crash::hangs", "crash::writes_64_kib_then_fails"},
                                     entry, out[1]);
  ASSERT_GT(runner, 0);
  ::close(out[1]);
  const auto full = [&] {
    int waiting = 0;
    // No room for a write that the pipe keeps whole: the runner waits.
    return ::ioctl(out[0], FIONREAD, &waiting) == 0 && waiting + PIPE_BUF > capacity;
  };
  const auto others = [&] {
    std::vector<pid_t> found = zel_check_testing::living_processes_with(entry);
    std::erase(found, runner);
    return found;
  };
  for (int i = 0; i < 1000 && (!full() || others().empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(full());
  ASSERT_FALSE(others().empty()) << "the hanging case's worker runs";
  ::kill(runner, SIGINT);
  // Its report still unread, the runner stops the hanging case.
  bool stopped = false;
  for (int i = 0; i < 1000 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopped = others().empty();
  }
  EXPECT_TRUE(stopped) << "the hanging case still runs while the report waits";
  std::string report;
  std::array<char, 4096> buffer{};
  for (ssize_t count = 0; (count = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    report.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_THAT(report, HasSubstr(R"({"type":"interrupted","reason":"interrupted by SIGINT",)"
                                R"("stopped":["crash::hangs"],"not_run":[]})"));
  for (const pid_t pid : others()) {
    ::kill(pid, SIGKILL);
  }
}

}  // namespace
