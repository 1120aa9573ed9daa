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
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zel_check_testing/run_process.hpp"

namespace {

using testing::HasSubstr;

// Far beyond how long the runner takes to stop and report.
constexpr std::chrono::seconds LIMIT{60};

// Starts the crash fixture with `args`, its standard output a pipe this test reads only when it
// wants; its processes carry `entry` in their environment. It starts with SIGINT's default
// action, as a person starts it, whatever this test program was started with.
pid_t start_fixture(const std::vector<std::string>& args, const std::string& entry, int out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    zel_check_testing::default_signals_for_exec();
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

// However the test ends, what it started does not run on: the processes that carry `entry` are
// killed and `runner` is reaped.
class EndAtExit {
 public:
  EndAtExit(std::string entry, pid_t runner) : entry_(std::move(entry)), runner_(runner) {}
  EndAtExit(const EndAtExit&) = delete;
  EndAtExit& operator=(const EndAtExit&) = delete;
  ~EndAtExit() {
    for (const pid_t pid : zel_check_testing::living_processes_with(entry_)) {
      ::kill(pid, SIGKILL);
    }
    static_cast<void>(::waitpid(runner_, nullptr, 0));  // at once when it was reaped already
  }

 private:
  std::string entry_;
  pid_t runner_;
};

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
  const EndAtExit end_at_exit{entry, runner};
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
  const bool read = zel_check_testing::read_to_end(out[0], report, LIMIT);
  ::close(out[0]);
  EXPECT_TRUE(read) << "the runner's report did not end within " << LIMIT.count() << " s";
  const std::optional<int> status =
      zel_check_testing::wait_or_kill(runner, read ? LIMIT : std::chrono::seconds(0));
  if (!status) {
    FAIL() << "the runner did not end within " << LIMIT.count()
           << " s of the interrupt, and was killed";
  }
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_THAT(report, HasSubstr(R"({"type":"interrupted","reason":"interrupted by SIGINT",)"
                                R"("stopped":["crash::hangs"],"not_run":[]})"));
}

}  // namespace
