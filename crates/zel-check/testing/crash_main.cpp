// A self-check executable over the runner's crash table, for end-to-end tests of the isolation
// modes and of the machine reports. As programs do before they run their cases, it can first
// change SIGCHLD (ZEL_CRASH_FIXTURE_SIGCHLD=ignore, or =reap for a handler that reaps every
// child) or start a thread that holds a lock (ZEL_CRASH_FIXTURE_THREAD=1).
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "zel_check/runner.hpp"
#include "zel_check_testing/crash_cases.hpp"

namespace {

extern "C" void reap_children(int /*signal*/) {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void change_the_process() {
  const char* const sigchld = std::getenv("ZEL_CRASH_FIXTURE_SIGCHLD");
  if (sigchld != nullptr && std::string_view(sigchld) == "ignore") {
    std::signal(SIGCHLD, SIG_IGN);
  } else if (sigchld != nullptr && std::string_view(sigchld) == "reap") {
    struct sigaction action {};
    action.sa_handler = reap_children;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
  }
  if (std::getenv("ZEL_CRASH_FIXTURE_THREAD") != nullptr) {
    static std::mutex held;
    held.lock();
    std::thread([] { const std::scoped_lock lock(held); }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  change_the_process();
  zel_check::startup(argc, argv);
  zel_check::run_static(zel_check_testing::crash_cases());
  return 0;
}
