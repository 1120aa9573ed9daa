// Running cases: the case function and its expectations, on threads of this process or each in
// a child process of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "runner_detail.hpp"
#include "zel_check/check.hpp"

namespace zel_check::detail {

Position position_of(const Case& row) {
  return {std::string(row.source_file), row.start_line, row.start_column};
}

std::optional<Failure> run_function(const Case& row) {
  try {
    CaseResult result = row.function();
    if (!result) {
      return Failure{std::move(result).error(), position_of(row)};
    }
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    const std::source_location& where = failure.location();
    return Failure{failure.message(), {where.file_name(), where.line(), where.column()}};
  } catch (const std::exception& error) {
    return Failure{std::string("case threw an exception: ") + error.what(), position_of(row)};
  } catch (...) {
    return Failure{"case threw an exception that is not a std::exception", position_of(row)};
  }
}

Outcome judge(const Case& row, std::optional<Failure> failure) {
  const auto failed = [](std::string message, Position position) {
    return make_outcome(Status::Failed, std::move(message), std::move(position));
  };
  const auto passed = [&row] { return make_outcome(Status::Passed, {}, position_of(row)); };
  const ExpectedFailure& expected = row.expected_failure;
  switch (expected.kind) {
    case FailureExpectation::None:
      return failure ? failed(std::move(failure->message), std::move(failure->position)) : passed();
    case FailureExpectation::Any:
      return failure ? passed() : failed("case passed but was expected to fail", position_of(row));
    case FailureExpectation::WithMessage:
      if (!failure) {
        return failed("case passed but was expected to fail with a message containing \"" +
                          std::string(expected.message) + '"',
                      position_of(row));
      }
      if (failure->message.find(expected.message) == std::string::npos) {
        return failed("case failed, but its message does not contain the expected \"" +
                          std::string(expected.message) + "\"; it was:\n" + failure->message,
                      std::move(failure->position));
      }
      return passed();
  }
  return passed();
}

std::optional<Outcome> not_run(const Case& row, IgnoredCases ignored) {
  if (row.ignored && ignored == IgnoredCases::Skip) {
    return make_outcome(Status::Ignored, std::string(row.ignore_reason.value_or("")),
                        position_of(row));
  }
  if (row.compile_fail || row.no_run) {
    return make_outcome(Status::Ignored, "not run", position_of(row));
  }
  return std::nullopt;
}

std::vector<Outcome> run_in_process(std::span<const Case* const> cases, const Options& options,
                                    Reporter& reporter) {
  std::vector<Outcome> outcomes(cases.size());
  std::atomic<std::size_t> next{0};
  std::mutex reporting;
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      const Case& row = *cases[i];
      const auto started = std::chrono::steady_clock::now();
      std::optional<Outcome> outcome = not_run(row, options.ignored);
      if (!outcome) {
        outcome = judge(row, run_function(row));
        outcome->duration = std::chrono::steady_clock::now() - started;
      }
      outcomes[i] = std::move(*outcome);
      const std::scoped_lock lock(reporting);
      reporter.finished(row, outcomes[i]);
    }
  };
  const std::size_t workers = std::min(options.threads, cases.size());
  if (workers <= 1) {
    work();  // one after another, in the given order, on this thread
  } else {
    std::vector<std::thread> pool;  // std::thread: libc++ 19 has no std::jthread
    pool.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      pool.emplace_back(work);
    }
    for (std::thread& worker : pool) {
      worker.join();
    }
  }
  return outcomes;
}

// ---- Process isolation ----------------------------------------------------------------------
//
// The parent runs on one thread: it forks a child per case, up to `threads` at once, and waits
// for them in one poll loop. Forking copies the case table and every function as they are, so
// this works for any table handed to `run`, not only the one of the running executable, and
// costs no new program start. A child runs its case, writes the outcome to the outcome pipe and
// ends with `_exit`, which flushes nothing of the parent's that it copied. Its standard output
// and error go to a second pipe, which the parent keeps as the case's output.

namespace {

constexpr std::size_t OUTPUT_LIMIT_BYTES = std::size_t{64} * 1024;
constexpr std::size_t READ_CHUNK_BYTES = 4096;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool open() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::unexpected(errno);
  }
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return pipe;
}

// The outcome record a child sends: 'P' for success; or 'F', then the line, the column, and the
// message's and the file's length and bytes, each number 8 bytes in host order.
void append_number(std::string& record, std::uint64_t value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string encode(const std::optional<Failure>& failure) {
  if (!failure) {
    return "P";
  }
  std::string record = "F";
  append_number(record, failure->position.line);
  append_number(record, failure->position.column);
  append_number(record, failure->message.size());
  record += failure->message;
  append_number(record, failure->position.file.size());
  record += failure->position.file;
  return record;
}

// A complete outcome record: success, or the failure it holds.
struct Record {
  std::optional<Failure> failure;
};

// The record in `record`, or nothing when it is cut short or malformed.
std::optional<Record> decode(std::string_view record) {
  const auto take = [&](std::size_t size) -> std::optional<std::string_view> {
    if (record.size() < size) {
      return std::nullopt;
    }
    const std::string_view part = record.substr(0, size);
    record.remove_prefix(size);
    return part;
  };
  const auto number = [&]() -> std::optional<std::uint64_t> {
    const auto bytes = take(sizeof(std::uint64_t));
    if (!bytes) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  };
  const auto text = [&]() -> std::optional<std::string_view> {
    const auto size = number();
    return size ? take(*size) : std::nullopt;
  };
  const auto kind = take(1);
  if (kind == "P" && record.empty()) {
    return Record{};
  }
  if (kind != "F") {
    return std::nullopt;
  }
  const auto line = number();
  const auto column = number();
  const auto message = text();
  const auto file = text();
  if (!line || !column || !message || !file || !record.empty()) {
    return std::nullopt;
  }
  return Record{Failure{std::string(*message), {std::string(*file), *line, *column}}};
}

void write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // the parent is gone or the pipe broke: it will report what it can
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void run_child(const Case& row, int outcome_fd, int output_fd, pid_t parent) noexcept {
  // A child must not outlive a parent that was killed: nobody would wait for it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(EXIT_FAILURE);
  }
  ::dup2(output_fd, STDOUT_FILENO);
  ::dup2(output_fd, STDERR_FILENO);
  write_all(outcome_fd, encode(run_function(row)));
  ::_exit(EXIT_SUCCESS);
}

std::string seconds_text(double seconds) {
  std::array<char, 32> buffer{};
  auto* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds).ptr;
  return {buffer.data(), end};
}

std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) {
    return "SIG" + std::string(abbreviation);
  }
  return "signal " + std::to_string(signal);
}

// Why a child that sent no complete outcome ended.
std::string ending_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    return "case process was ended by " + signal_name(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "case process exited with status " + std::to_string(WEXITSTATUS(wait_status)) +
         " before the case ended";
}

// Reads one chunk from `fd` if one is ready and appends to `bytes` what fits under `limit`;
// closes `fd` at its end. Returns how many bytes it read.
std::size_t read_some(Fd& fd, std::string& bytes, std::size_t limit) {
  if (!fd.open()) {
    return 0;
  }
  std::array<char, READ_CHUNK_BYTES> buffer{};
  const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
    return 0;
  }
  if (count <= 0) {
    fd.reset();
    return 0;
  }
  const auto size = static_cast<std::size_t>(count);
  bytes.append(buffer.data(), std::min(size, limit - std::min(limit, bytes.size())));
  return size;
}

class Child {
 public:
  Child(std::size_t index, pid_t pid, Fd outcome, Fd output,
        std::chrono::steady_clock::time_point started)
      : index_(index),
        pid_(pid),
        outcome_(std::move(outcome)),
        output_(std::move(output)),
        started_(started) {}

  [[nodiscard]] std::size_t index() const noexcept { return index_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started() const noexcept { return started_; }
  /// Both pipes have reached their end: the child has ended, or closed them.
  [[nodiscard]] bool drained() const noexcept { return !outcome_.open() && !output_.open(); }

  void add_poll_entries(std::vector<pollfd>& entries) const {
    for (const Fd* fd : {&outcome_, &output_}) {
      if (fd->open()) {
        entries.push_back({fd->get(), POLLIN, 0});
      }
    }
  }

  /// Reads what is ready on the pipes.
  void read_ready() {
    read_outcome();
    read_output();
  }

  /// Stops the child after its time ran out.
  void stop() noexcept {
    ::kill(pid_, SIGKILL);
    timed_out_ = true;
  }

  /// Waits for the child to end and reports what it did.
  [[nodiscard]] Outcome reap(const Case& row, const Options& options) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever it wrote before it ended is still in the pipes.
    while (read_outcome() || (output_bytes_.size() < OUTPUT_LIMIT_BYTES && read_output())) {
    }
    Outcome outcome;
    if (timed_out_ && options.timeout_seconds) {  // only a child with a time limit is stopped
      outcome = make_outcome(
          Status::Failed, "case timed out after " + seconds_text(*options.timeout_seconds) + " s",
          position_of(row));
    } else if (auto record = decode(outcome_bytes_);
               record && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) {
      outcome = judge(row, std::move(record->failure));
    } else {
      outcome = judge(row, Failure{ending_of(status), position_of(row)});
    }
    outcome.output = std::move(output_bytes_);
    if (output_truncated_) {
      outcome.output += "\n[output cut at " + std::to_string(OUTPUT_LIMIT_BYTES) + " bytes]\n";
    }
    outcome.duration = std::chrono::steady_clock::now() - started_;
    return outcome;
  }

 private:
  // Each reads one chunk if one is ready, and returns whether it did.
  bool read_outcome() { return read_some(outcome_, outcome_bytes_, SIZE_MAX) != 0; }
  bool read_output() {
    const std::size_t kept = output_bytes_.size();
    const std::size_t count = read_some(output_, output_bytes_, OUTPUT_LIMIT_BYTES);
    output_truncated_ = output_truncated_ || output_bytes_.size() - kept < count;
    return count != 0;
  }

  std::size_t index_;
  pid_t pid_;
  Fd outcome_;
  Fd output_;
  std::chrono::steady_clock::time_point started_;
  std::string outcome_bytes_;
  std::string output_bytes_;
  bool output_truncated_ = false;
  bool timed_out_ = false;
};

// Starts a child for `row`, or gives the outcome of a case that could not be started.
std::expected<Child, Outcome> start_child(const Case& row, std::size_t index) {
  const auto could_not_start = [&](const char* what, int error) {
    return make_outcome(
        Status::Failed,
        std::string("could not start the case's process: ") + what + ": " + std::strerror(error),
        position_of(row));
  };
  auto outcome = make_pipe();
  if (!outcome) {
    return std::unexpected(could_not_start("pipe", outcome.error()));
  }
  auto output = make_pipe();
  if (!output) {
    return std::unexpected(could_not_start("pipe", output.error()));
  }
  // Nothing buffered in this process may be written a second time by the child.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return std::unexpected(could_not_start("fork", errno));
  }
  if (pid == 0) {
    run_child(row, outcome->write.get(), output->write.get(), parent);
  }
  return Child(index, pid, std::move(outcome->read), std::move(output->read), started);
}

}  // namespace

std::vector<Outcome> run_isolated(std::span<const Case* const> cases, const Options& options,
                                  Reporter& reporter) {
  std::vector<Outcome> outcomes(cases.size());
  const auto finish = [&](std::size_t index, Outcome outcome) {
    outcomes[index] = std::move(outcome);
    reporter.finished(*cases[index], outcomes[index]);
  };
  std::optional<std::chrono::steady_clock::duration> time_limit;
  if (options.timeout_seconds) {
    time_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(*options.timeout_seconds));
  }

  std::vector<Child> running;
  std::vector<pollfd> entries;
  std::size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < options.threads) {
      const std::size_t index = next++;
      const Case& row = *cases[index];
      if (auto skipped = not_run(row, options.ignored)) {
        finish(index, std::move(*skipped));
      } else if (auto child = start_child(row, index)) {
        running.push_back(std::move(*child));
      } else {
        finish(index, std::move(child.error()));
      }
    }
    if (running.empty()) {
      continue;
    }

    int wait_ms = -1;
    const auto now = std::chrono::steady_clock::now();
    if (time_limit) {
      const auto first_start = std::ranges::min_element(running, {}, &Child::started)->started();
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first_start + *time_limit - now);
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    entries.clear();
    for (const Child& child : running) {
      child.add_poll_entries(entries);
    }
    if (::poll(entries.data(), entries.size(), wait_ms) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }

    const auto checked = std::chrono::steady_clock::now();
    for (auto child = running.begin(); child != running.end();) {
      child->read_ready();
      const bool out_of_time = time_limit && checked - child->started() >= *time_limit;
      if (!child->drained() && !out_of_time) {
        ++child;
        continue;
      }
      if (!child->drained()) {
        child->stop();
      }
      finish(child->index(), child->reap(*cases[child->index()], options));
      child = running.erase(child);
    }
  }
  return outcomes;
}

}  // namespace zel_check::detail
