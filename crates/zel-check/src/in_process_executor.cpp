// No isolation: the cases run in the runner's process, on the calling thread (one at a time) or
// on threads of a pool. Nothing stops a running case: an interrupt waits for it.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "executor.hpp"
#include "zel_check/runner.hpp"

namespace zel_check::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The cases running in this process, one slot per thread, for the exit hook below.
struct RunningCases {
  explicit RunningCases(std::size_t threads) : slots(threads) {}
  std::vector<std::atomic<const Case*>> slots;
};

constinit std::atomic<RunningCases*> running_cases{nullptr};

// A case that ends the process (`exit`, `quick_exit`) ends the run with it, which must not pass
// for a run that passed: the process ends with the status of a failed run, naming the case.
extern "C" void exit_while_running() {
  const RunningCases* cases = running_cases.load();
  if (cases == nullptr) {
    return;
  }
  for (const std::atomic<const Case*>& slot : cases->slots) {
    if (const Case* row = slot.load()) {
      const std::string_view lead = "\nerror: the process exited while case ";
      const std::string_view tail = " was running; the run ends without its report\n";
      (void)write_all(STDERR_FILENO, lead);
      (void)write_all(STDERR_FILENO, row->name);
      (void)write_all(STDERR_FILENO, tail);
      ::_exit(EXIT_CASE_FAILED);
    }
  }
}

void install_exit_hooks() {
  static const bool installed = [] {
    std::atexit(exit_while_running);
    std::at_quick_exit(exit_while_running);
    return true;
  }();
  (void)installed;
}

class InProcessExecutor final : public Executor {
 public:
  InProcessExecutor(std::span<const Case* const> cases, std::size_t threads)
      : cases_(cases), threads_(std::max<std::size_t>(1, threads)), running_(threads_) {
    install_exit_hooks();
    running_cases.store(&running_);
    if (threads_ > 1) {
      wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      pool_.reserve(threads_);
      for (std::size_t slot = 0; slot < threads_; ++slot) {
        pool_.emplace_back([this, slot] { work(slot); });
      }
    }
  }

  InProcessExecutor(const InProcessExecutor&) = delete;
  InProcessExecutor& operator=(const InProcessExecutor&) = delete;

  ~InProcessExecutor() override {
    {
      const std::scoped_lock lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : pool_) {
      thread.join();
    }
    running_cases.store(nullptr);
  }

  bool wants(std::size_t /*waiting*/) override { return in_flight_ < threads_; }

  std::expected<void, std::string> take(std::size_t index) override {
    ++in_flight_;
    if (pool_.empty()) {
      // One at a time, on this thread: the dispatcher hears of its end before the next starts.
      run(0, index, done_);
      return {};
    }
    {
      // A free thread of the pool takes it at once: it starts now.
      const std::scoped_lock lock(mutex_);
      work_.push_back(index);
      done_.push_back({CaseEvent::Kind::Started, index, Clock::now(), {}});
    }
    work_ready_.notify_one();
    return {};
  }

  [[nodiscard]] bool busy() const noexcept override { return in_flight_ != 0; }
  [[nodiscard]] bool runs_on_caller() const noexcept override { return pool_.empty(); }

  void take_ready(std::vector<CaseEvent>& events) override {
    const std::scoped_lock lock(mutex_);
    move_done(events);
    sleeping_ = events.empty();
  }

  void add_poll_entries(PollSet& poll, std::size_t /*waiting*/) override { poll.add(wake_.get()); }

  void collect(std::span<const pollfd> /*entries*/, std::vector<CaseEvent>& events) override {
    std::uint64_t count = 0;
    // Only emptied: what ended is in `done_` whatever the count says.
    [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &count, sizeof count);
    const std::scoped_lock lock(mutex_);
    move_done(events);
    sleeping_ = false;
  }

  void time_out(std::size_t /*index*/, std::vector<CaseEvent>& /*events*/) override {}

  // A case is taken only when a thread is free for it, so each one taken has started (as
  // `take` said): none is held back.
  void hold(std::vector<CaseEvent>& /*events*/) override {}

  [[nodiscard]] bool can_stop() const noexcept override { return false; }

  void stop_all(std::vector<std::size_t>& /*stopped*/,
                std::vector<CaseEvent>& /*events*/) override {}

 private:
  // Runs the case at `index` on the thread of `slot`, appending its events to `events`.
  void run(std::size_t slot, std::size_t index, std::vector<CaseEvent>& events) {
    const Case& row = *cases_[index];
    const auto started = Clock::now();
    running_.slots[slot].store(&row);
    Outcome outcome = judge(row, run_function(row));
    running_.slots[slot].store(nullptr);
    outcome.duration = Clock::now() - started;
    if (pool_.empty()) {  // on the pool, `take` said it started
      events.push_back({CaseEvent::Kind::Started, index, started, {}});
    }
    events.push_back({CaseEvent::Kind::Ended, index, {}, std::move(outcome)});
  }

  void work(std::size_t slot) {
    std::vector<CaseEvent> events;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return closing_ || !work_.empty(); });
      if (closing_) {
        return;
      }
      const std::size_t index = work_.front();
      work_.pop_front();
      lock.unlock();
      events.clear();
      run(slot, index, events);
      lock.lock();
      for (CaseEvent& event : events) {
        done_.push_back(std::move(event));
      }
      // The dispatcher is woken only when it sleeps: a busy run costs no system call per case.
      if (std::exchange(sleeping_, false)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
      }
    }
  }

  // Moves the finished cases' events to `events`. Call it with `mutex_` held.
  void move_done(std::vector<CaseEvent>& events) {
    for (CaseEvent& event : done_) {
      in_flight_ -= event.kind == CaseEvent::Kind::Ended ? 1 : 0;
      events.push_back(std::move(event));
    }
    done_.clear();
  }

  std::span<const Case* const> cases_;
  std::size_t threads_;
  RunningCases running_;
  std::size_t in_flight_ = 0;  ///< taken and not reported; the dispatcher's thread only
  Fd wake_;                    ///< readable once a case ended while the dispatcher slept
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::size_t> work_;  ///< taken, not yet on its thread
  std::vector<CaseEvent> done_;   ///< what happened, not told yet
  bool sleeping_ = false;         ///< the dispatcher waits on `wake_`
  bool closing_ = false;
  std::vector<std::thread> pool_;  // std::thread: libc++ 19 has no std::jthread
};

}  // namespace

std::unique_ptr<Executor> in_process_executor(std::span<const Case* const> cases,
                                              std::size_t threads) {
  return std::make_unique<InProcessExecutor>(cases, threads);
}

}  // namespace zel_check::detail
