#include "zel_check_testing/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace zel_check_testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Reaps the child `pid` once it has ended, looking each millisecond until `deadline`: its wait
// status; none when it still runs then. Throws std::system_error when it is no child of this
// process.
std::optional<int> reap_by(pid_t pid, Clock::time_point deadline, rusage& usage) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) {
      return status;
    }
    if (ended < 0 && errno != EINTR) {
      throw_errno("wait4");
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Reaps the child `pid`, which was killed: its wait status.
int reap(pid_t pid, rusage& usage) {
  int status = 0;
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw_errno("wait4");
    }
  }
  return status;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {  // only the dup2 copies reach the program
      throw_errno("pipe");
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_end(fds_[0]); }
  void close_write() { close_end(fds_[1]); }

 private:
  static void close_end(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  std::array<int, 2> fds_{-1, -1};
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  if (!options.standard_input.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.standard_input.c_str(),
                                     O_RDONLY, 0);
  }
  // The program starts with its three standard descriptors only, whatever this process was
  // given (ctest passes on one of its own): tests that lower the descriptor limit count on it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));  // posix_spawn takes them non-const
  }
  args.push_back(nullptr);

  // The program starts with the default handling of the signals that end a process, none of
  // them blocked, however this one was started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (const int signal : ENDING_SIGNALS) {
    sigaddset(&defaults, signal);
    sigdelset(&mask, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  const bool limited = options.time_limit.count() > 0;
  if (limited) {
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, which the limit kills
  }
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              (limited ? POSIX_SPAWN_SETPGROUP : 0)));

  // This process's environment, but the variables the options set, which take their place.
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> given = options.environment;
  if (std::ranges::none_of(given, [&](const std::string& entry) {
        return name_of(entry) == name_of(NO_DURATIONS_CACHE);
      })) {
    given.emplace_back(NO_DURATIONS_CACHE);
  }
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::ranges::none_of(given, [&](const std::string& entry_given) {
          return name_of(entry_given) == name_of(*entry);
        })) {
      environment.push_back(*entry);
    }
  }
  for (const std::string& entry : given) {
    environment.push_back(const_cast<char*>(entry.c_str()));
  }
  environment.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argv.at(0));
  }
  out.close_write();
  err.close_write();

  ProcessResult result;
  std::array<pollfd, 2> fds{pollfd{out.read_end(), POLLIN, 0}, pollfd{err.read_end(), POLLIN, 0}};
  std::array<std::string*, 2> targets{&result.out, &result.err};
  std::array<char, 4096> buffer{};
  // Once the program was killed, what it left running may hold the pipes open: they are read
  // for a second more at most.
  constexpr std::chrono::seconds LAST_READS{1};
  const pid_t killed = limited ? -pid : pid;  // its group, when it has one
  const auto kill_it = [&] {
    ::kill(killed, SIGKILL);
    result.timed_out = true;
  };
  Clock::time_point deadline =
      Clock::now() + (limited ? options.time_limit : std::chrono::milliseconds(LONGEST_RUN));
  for (int open = 2; open > 0;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      if (result.timed_out) {
        break;
      }
      kill_it();
      deadline = now + LAST_READS;
    }
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait_ms)) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno("poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        targets[i]->append(buffer.data(), static_cast<std::size_t>(count));
        if (i == 0 && options.on_output) {
          options.on_output(pid, result.out);
        }
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of output; the pipe closes with its owner
        --open;
      }
    }
  }

  // It may run on after closing its output.
  rusage usage{};
  const std::optional<int> ended = result.timed_out ? std::nullopt : reap_by(pid, deadline, usage);
  if (!ended && !result.timed_out) {
    kill_it();
  }
  const int status = ended ? *ended : reap(pid, usage);
  if (!limited && result.timed_out) {
    throw std::runtime_error(argv.at(0) + " still ran after " +
                             std::to_string(LONGEST_RUN.count()) +
                             " s with no time limit of its own, and was killed");
  }
  result.peak_resident_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

void default_signals_for_exec() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (const int signal : ENDING_SIGNALS) {
    ::sigaction(signal, &action, nullptr);
    sigaddset(&unblocked, signal);
  }
  ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
}

bool read_to_end(int fd, std::string& into, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled == 0) {
      return false;
    }
    const ssize_t count = polled > 0 ? ::read(fd, buffer.data(), buffer.size()) : -1;
    if (count > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      return true;  // its end, or an error that ends the reading as well
    }
  }
}

std::optional<int> wait_or_kill(pid_t pid, std::chrono::milliseconds limit) {
  rusage usage{};
  if (std::optional<int> status = reap_by(pid, Clock::now() + limit, usage)) {
    return status;
  }
  ::kill(pid, SIGKILL);
  static_cast<void>(reap(pid, usage));
  return std::nullopt;
}

std::vector<pid_t> living_processes_with(std::string_view entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A zombie's environment can no longer be read, so only living processes are found.
    std::ifstream file(process.path() / "environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(file), {}};
    std::string_view rest = environment;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\0'), rest.size());
      if (rest.substr(0, end) == entry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return found;
}

}  // namespace zel_check_testing
