// Worker isolation: up to `threads` worker processes, each running many cases one after another.
//
// The runner hands each worker the positions of the cases to run, a chunk at a time, on a
// command socket, and reads what it writes: the cases' output and, after each case, a marker with
// its outcome (see worker_protocol.hpp). A case that crashes, exits or runs out of time ends only
// its worker: that case is reported as process isolation reports it, with its own output, and
// the cases the worker had not run go to the next worker. A worker ends after a case that left
// processes running, so that they are stopped and said to belong to that case.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "runner_detail.hpp"
#include "supervision.hpp"
#include "worker_protocol.hpp"

namespace zel_check::detail {
namespace {

// A command to a worker: the position of a case in the run, 8 bytes in host order, or `STOP`.
using Command = std::uint64_t;
constexpr Command STOP = UINT64_MAX;
// The most commands sent at once: far less than a socket buffer holds, so that the runner never
// waits on a worker.
constexpr std::size_t MAX_CHUNK = 512;
// A worker beyond the first is started only once the run has lasted about as long as starting
// a process costs: a few quick cases are over before a second worker would be ready.
constexpr std::chrono::milliseconds SPAWN_AFTER{2};
constexpr std::size_t NO_CASE = SIZE_MAX;
// When cases end faster than the runner wakes, it lets their markers gather: waking once for
// many costs far less than once for each, and meanwhile the workers go on; a pipe holds the
// markers of about two thousand cases.
constexpr std::chrono::microseconds GATHER_PAUSE{200};
constexpr std::size_t GATHER_FROM = 2;  ///< cases ended at one wake

// A flag that the runner raises and its workers see: a page shared with the processes it forks.
class SharedFlag {
 public:
  SharedFlag() noexcept
      : page_(::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (page_ != MAP_FAILED) {
      flag_ = new (page_) std::atomic<bool>(false);
    }
  }
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  ~SharedFlag() {
    if (page_ != MAP_FAILED) {
      ::munmap(page_, sizeof(std::atomic<bool>));
    }
  }

  /// Raises it; when no page could be shared, nobody sees it.
  void raise() noexcept {
    if (flag_ != nullptr) {
      flag_->store(true, std::memory_order_relaxed);
    }
  }
  [[nodiscard]] bool raised() const noexcept {
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
  }

 private:
  void* page_;
  std::atomic<bool>* flag_ = nullptr;
};

struct WorkerSetup {
  std::span<const Case* const> cases;
  const Options* options = nullptr;
  SharedFlag* stop = nullptr;  ///< raised when no case is to start any more
  int commands = -1;           ///< the worker's end of its command socket
  int runner_commands = -1;    ///< the runner's end, which the worker closes
  Nonce nonce{};
};

// Reads a worker's commands, many at a time.
class CommandReader {
 public:
  explicit CommandReader(int fd) noexcept : fd_(fd) {}

  // The next command; `STOP` also when the runner is gone.
  Command next() noexcept {
    while (size_ - begin_ < sizeof(Command)) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, size_ - begin_);
      size_ -= begin_;
      begin_ = 0;
      const ssize_t count = ::read(fd_, bytes_.data() + size_, bytes_.size() - size_);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return STOP;
      }
      size_ += static_cast<std::size_t>(count);
    }
    Command command = 0;
    std::memcpy(&command, bytes_.data() + begin_, sizeof command);
    begin_ += sizeof command;
    return command;
  }

 private:
  int fd_;
  std::array<char, 4096> bytes_{};
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// Reaps the worker's children that ended; true when none is left running.
bool no_children_left() noexcept {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (pid > 0 || (pid < 0 && errno == EINTR)) {
      continue;
    }
    return pid < 0;  // ECHILD: there are none; 0: some still run
  }
}

// Set in a process that a case in a worker forked.
bool forked_by_case = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The body of a worker: runs the cases it is sent until it is told to stop, writing after each
// one the marker that carries its outcome.
void run_worker(const ChildChannel& /*channel*/, const void* context) noexcept {
  const auto& setup = *static_cast<const WorkerSetup*>(context);
  ::close(setup.runner_commands);
  // Processes that a case leaves behind become the worker's children, so that it sees them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A process that a case forks and that returns from the case function must not go on as the
  // worker; a fork marks its child, which costs nothing per case, where asking for the process id
  // would cost a system call.
  ::pthread_atfork(nullptr, nullptr, [] { forked_by_case = true; });
  // The markers' own descriptor: a case may close or redirect its standard output.
  const int markers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  CommandReader commands(setup.commands);
  std::string marker;
  for (Command position = commands.next(); position < setup.cases.size();
       position = commands.next()) {
    if (setup.stop->raised()) {
      marker.clear();
      append_worker_record(
          marker, setup.nonce,
          {.failure = {}, .duration = {}, .left_processes = false, .not_started = true});
      (void)write_all(markers, marker);
      ::_exit(EXIT_SUCCESS);
    }
    const auto started = std::chrono::steady_clock::now();
    std::optional<Failure> failure = run_function(*setup.cases[position]);
    if (forked_by_case) {
      ::_exit(EXIT_SUCCESS);
    }
    const auto duration = std::chrono::steady_clock::now() - started;
    if (::__fpending(stdout) != 0) {
      std::fflush(stdout);
    }
    const bool left_processes = !no_children_left();
    try {
      // Under --fail-fast the worker whose case failed tells the others at once, so that none
      // starts a case after it; the runner would learn of it only later.
      if (setup.options->fail_fast &&
          stops_run(*setup.options, judge(*setup.cases[position], failure))) {
        setup.stop->raise();
      }
      marker.clear();
      append_worker_record(marker, setup.nonce, {std::move(failure), duration, left_processes});
    } catch (...) {
      ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
    }
    if (!write_all(markers, marker) || left_processes) {
      ::_exit(EXIT_SUCCESS);
    }
  }
}

struct Worker {
  ChildProcess child;
  Fd commands;
  WorkerStream stream;
  std::deque<std::size_t> queue;  ///< the cases sent to it, in order; the first one runs
  std::chrono::steady_clock::time_point started;  ///< when its first case started, or about
  std::size_t refill_at = 1;  ///< it is sent more once it has this many cases left
  bool stopping = false;      ///< it was told to stop, or stops after a case that left processes
};

class WorkerPool {
 public:
  WorkerPool(std::span<const Case* const> cases, const Options& options, Reporter& reporter,
             InterruptScope& interrupt)
      : cases_(cases),
        options_(options),
        reporter_(reporter),
        interrupt_(interrupt),
        limit_(time_limit(options)),
        setup_{cases, &options, &stop_, -1, -1, make_nonce()} {
    // Reserved, not written: its pages are first touched after the forks, and are the runner's.
    finished_.reserve(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      waiting_.push_back(i);
    }
  }

  RunResult run() {
    std::vector<pollfd> entries;
    while (!result_.stop) {
      hand_out();
      if (workers_.empty()) {
        break;
      }
      wait_for_workers(entries);
      if (const int signal = InterruptScope::caught()) {
        stop_all(signal);
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      const std::size_t finished_before = finished_.size();
      for (auto worker = workers_.begin(); worker != workers_.end();) {
        worker->child.update(entries);
        read_reports(*worker);
        const bool out_of_time =
            limit_ && !worker->queue.empty() && now - worker->started >= *limit_;
        if (!worker->child.exited() && !out_of_time) {
          ++worker;
          continue;
        }
        end_worker(*worker, out_of_time);
        worker = workers_.erase(worker);
      }
      if (finished_.size() - finished_before >= GATHER_FROM) {
        std::this_thread::sleep_for(GATHER_PAUSE);
      }
    }
    if (stopping_ && !result_.stop) {
      result_.stop = Stop{.signal = 0, .error = {}, .after_failure = true};
    }
    result_.outcomes.resize(cases_.size());
    for (auto& [position, outcome] : finished_) {
      result_.outcomes[position] = std::move(outcome);
    }
    return std::move(result_);
  }

 private:
  // The outcomes are kept in the order the cases end, and put in case order once the workers are
  // gone: each page of the runner's that a worker shares is copied when the runner first writes
  // to it, so the runner writes into memory allocated after the forks where it can.
  void finish(std::size_t position, Outcome outcome) {
    if (!stopping_ && stops_run(options_, outcome)) {
      // The workers start no case from now on. Without a shared page they cannot be told, and
      // end with the cases they were sent.
      stopping_ = true;
      stop_.raise();
    }
    finished_.emplace_back(position, std::move(outcome));
    reporter_.finished(*cases_[position], finished_.back().second);
  }

  [[nodiscard]] std::size_t active_workers() const noexcept {
    return static_cast<std::size_t>(
        std::ranges::count_if(workers_, [](const Worker& worker) { return !worker.stopping; }));
  }

  // Sends cases to the workers that are about to run out, starts workers while cases wait, and
  // tells idle workers to stop when none is left.
  void hand_out() {
    for (Worker& worker : workers_) {
      if (!worker.stopping && !stopping_ && worker.queue.size() <= worker.refill_at) {
        send_chunk(worker);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (workers_.empty() && !stopping_) {
      finish_leading_not_run();  // no worker is started for cases that are not run
    }
    while (!stopping_ && !waiting_.empty() && active_workers() < options_.threads &&
           (active_workers() == 0 || now - last_start_ >= SPAWN_AFTER)) {
      if (!start_worker()) {
        break;
      }
      last_start_ = std::chrono::steady_clock::now();  // from when it runs: a fork takes a while
      send_chunk(workers_.back());
    }
    for (Worker& worker : workers_) {
      if (!worker.stopping && worker.queue.empty() && (waiting_.empty() || stopping_)) {
        const Command stop = STOP;
        send_commands(worker, {&stop, 1});
        worker.stopping = true;
      }
    }
  }

  // Starts a worker; false when none could be started now. The runner's own shortage of
  // descriptors or processes is no fault of a case: with workers running the cases wait for
  // one to end; with none, the run cannot go on.
  bool start_worker() {
    const auto failed = [this](const StartFailure& failure) {
      if (workers_.empty()) {
        result_.stop = Stop{0, "could not start a worker process: " + failure.text()};
      }
      return false;
    };
    // A socket, not a pipe: sending to a worker that just crashed must not raise SIGPIPE here.
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
      return failed({"socketpair", errno});
    }
    const Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    setup_.commands = read_end.get();
    setup_.runner_commands = write_end.get();
    auto child = ChildProcess::start(run_worker, &setup_, SIZE_MAX);
    if (!child) {
      return failed(child.error());
    }
    interrupt_.add_group(child->pid());
    workers_.push_back({std::move(*child),
                        std::move(write_end),
                        WorkerStream(setup_.nonce, ChildProcess::OUTPUT_LIMIT_BYTES),
                        {},
                        std::chrono::steady_clock::now()});
    return true;
  }

  // Finishes the cases first in line that are not run.
  void finish_leading_not_run() {
    while (!waiting_.empty()) {
      auto skipped = not_run(*cases_[waiting_.front()], options_.ignored);
      if (!skipped) {
        return;
      }
      finish(waiting_.front(), std::move(*skipped));
      waiting_.pop_front();
    }
  }

  // Sends `worker` its next cases: a share of those waiting that shrinks as they run out, so
  // that the workers end together. Cases that are not run are finished on the way; with one
  // worker only once the cases before them were, so that the report keeps the run's order.
  void send_chunk(Worker& worker) {
    const std::size_t workers = std::max<std::size_t>(1, active_workers());
    const std::size_t share = (waiting_.size() + (2 * workers) - 1) / (2 * workers);
    const std::size_t chunk = std::clamp<std::size_t>(share, 1, MAX_CHUNK);
    std::array<Command, MAX_CHUNK + 1> commands{};
    std::size_t count = 0;
    if (worker.queue.empty()) {
      finish_leading_not_run();
    }
    while (count < chunk && !waiting_.empty()) {
      const std::size_t position = waiting_.front();
      if (auto skipped = not_run(*cases_[position], options_.ignored)) {
        if (options_.threads == 1) {
          break;
        }
        finish(position, std::move(*skipped));
      } else {
        commands.at(count++) = position;
      }
      waiting_.pop_front();
    }
    if (count == 0) {
      return;
    }
    if (worker.queue.empty()) {
      worker.started = std::chrono::steady_clock::now();
    }
    worker.queue.insert(worker.queue.end(), commands.begin(),
                        commands.begin() + static_cast<std::ptrdiff_t>(count));
    // Sent more while half of these are left, it does not wait for the runner to wake; with the
    // last cases it is told to stop after them.
    worker.refill_at = std::max<std::size_t>(1, count / 2);
    if (waiting_.empty()) {
      commands.at(count) = STOP;
      worker.stopping = true;
    }
    send_commands(worker, std::span(commands).first(count + (worker.stopping ? 1 : 0)));
  }

  // Sends commands to a worker, which holds at most half a chunk more: the socket takes them at
  // once. A worker that ended takes nothing, and its end is noticed from its process.
  static void send_commands(const Worker& worker, std::span<const Command> commands) noexcept {
    const auto* bytes = reinterpret_cast<const char*>(commands.data());
    std::size_t left = commands.size_bytes();
    while (left > 0) {
      const ssize_t sent = ::send(worker.commands.get(), bytes, left, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) {
        continue;
      }
      if (sent <= 0) {
        return;
      }
      bytes += sent;
      left -= static_cast<std::size_t>(sent);
    }
  }

  // Waits until a worker wrote or ended, a time limit ran out or a worker may be started.
  void wait_for_workers(std::vector<pollfd>& entries) {
    PollSet poll(entries, interrupt_.wake_fd());
    for (Worker& worker : workers_) {
      poll.add(worker.child);
      if (limit_ && !worker.queue.empty()) {
        poll.until(worker.started + *limit_);
      }
    }
    if (!waiting_.empty() && active_workers() < options_.threads) {
      poll.until(last_start_ + SPAWN_AFTER);
    }
    poll.wait();
  }

  // Finishes the cases whose markers the worker's output now holds.
  void read_reports(Worker& worker) {
    std::string& output = worker.child.output();
    worker.stream.feed(output);
    output.clear();
    for (WorkerReport& report : worker.stream.take_reports()) {
      if (worker.queue.empty()) {
        continue;  // a marker for no case sent: nothing to report it as
      }
      if (report.record.not_started) {
        worker.stopping = true;  // the run stopped: it ends, and its cases are not run
        worker.queue.clear();
        continue;
      }
      const std::size_t position = worker.queue.front();
      worker.queue.pop_front();
      const Case& row = *cases_[position];
      Outcome outcome = report.malformed
                            ? judge(row, Failure{"case process sent an outcome that cannot be read",
                                                 position_of(row)})
                            : judge(row, std::move(report.record.failure));
      add_output(outcome, std::move(report.output), report.output_cut);
      outcome.duration = report.record.duration;
      outcome.left_processes = report.record.left_processes;
      finish(position, std::move(outcome));
      worker.started = std::chrono::steady_clock::now();
      if (report.record.left_processes) {
        worker.stopping = true;  // it ends now; its other cases go to the next worker
        requeue(worker);
      }
    }
  }

  // Puts the cases that `worker` was sent and did not finish back first in line.
  void requeue(Worker& worker) {
    waiting_.insert(waiting_.begin(), worker.queue.begin(), worker.queue.end());
    worker.queue.clear();
  }

  // Once a worker ended, or ran out of time and is to be stopped: finishes the cases it
  // reported, reports the one it was running as it ended, and requeues the rest.
  void end_worker(Worker& worker, bool out_of_time) {
    const std::size_t timed_out_case = out_of_time ? worker.queue.front() : NO_CASE;
    if (out_of_time) {
      worker.child.kill_group();
    }
    interrupt_.remove_group(worker.child.pid());
    const ChildEnd end = worker.child.finish();
    read_reports(worker);
    if (!worker.queue.empty()) {
      const std::size_t position = worker.queue.front();
      // A case that started just before the time limit of the one before ran out was stopped
      // through no fault of its own: it runs again.
      if (!out_of_time || timed_out_case == position) {
        worker.queue.pop_front();
        const Case& row = *cases_[position];
        Outcome outcome = out_of_time ? timed_out(row, options_.timeout_seconds.value_or(0))
                                      : ended_early(row, end.wait_status);
        WorkerReport unfinished = worker.stream.take_unfinished();
        add_output(outcome, std::move(unfinished.output), unfinished.output_cut);
        outcome.left_processes = end.left_processes;
        outcome.duration = std::chrono::steady_clock::now() - worker.started;
        finish(position, std::move(outcome));
      }
    }
    requeue(worker);
  }

  // An interrupt: stops every worker; what they reported is finished, what they ran is stopped.
  void stop_all(int signal) {
    interrupt_.clear_wake();
    for (Worker& worker : workers_) {
      interrupt_.remove_group(worker.child.pid());
      worker.child.kill_group();
      (void)worker.child.finish();
      read_reports(worker);
      if (!worker.queue.empty()) {
        result_.stopped.push_back(worker.queue.front());
      }
    }
    workers_.clear();
    std::ranges::sort(result_.stopped);
    result_.stop = Stop{signal, {}};
  }

  std::span<const Case* const> cases_;
  const Options& options_;
  Reporter& reporter_;
  InterruptScope& interrupt_;
  std::optional<std::chrono::steady_clock::duration> limit_;
  SharedFlag stop_;
  WorkerSetup setup_;
  RunResult result_;
  std::deque<std::size_t> waiting_;  ///< cases to hand out, in order
  // Destroying a worker kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::vector<Worker> workers_;
  std::chrono::steady_clock::time_point last_start_;
  bool stopping_ = false;  ///< a case failed under --fail-fast: no case is to start any more
  std::vector<std::pair<std::size_t, Outcome>> finished_;  ///< cases finished, as they ended
};

}  // namespace

RunResult run_in_workers(std::span<const Case* const> cases, const Options& options,
                         Reporter& reporter, InterruptScope& interrupt) {
  return WorkerPool(cases, options, reporter, interrupt).run();
}

}  // namespace zel_check::detail
