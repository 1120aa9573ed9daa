// No isolation: the cases run in the runner's process, on a pool of threads, one per slot, each
// taking its cases from a queue of its own that the dispatcher fills ahead of it. A thread wakes
// the dispatcher only when it sleeps and the thread's queue runs low or empty, so that a run of
// quick cases costs no wake-up per case. Nothing stops a running case: an interrupt waits for it.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "exec/executor.hpp"
#include "zel_check/runner.hpp"

namespace zel_check::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The cases running in this process, one slot per thread, for the exit hook below.
struct RunningCases {
  RunningCases(std::size_t threads, std::function<void()> ending)
      : slots(threads), process_ending(std::move(ending)) {}
  pid_t runner = ::getpid();
  std::vector<std::atomic<const Case*>> slots;
  std::function<void()> process_ending;
  std::mutex dispatcher_busy;  ///< held by the dispatcher, except while it waits for news
};

constinit std::atomic<RunningCases*> running_cases{nullptr};
// The case that this thread runs, if it is a thread of the pool and runs one.
constinit thread_local const Case* this_threads_case = nullptr;

// Takes `lock`, waiting at most 2 s for it: how long a case that ends the process waits for the
// dispatcher to get out of the report's way. (A try each millisecond rather than a timed mutex,
// whose wait on the steady clock ThreadSanitizer's g++ runtime does not see as taking the lock.)
bool take_within_two_seconds(std::mutex& lock) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!lock.try_lock()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A case that ends the process (`exit`, `quick_exit`) ends the run with it, which must not pass
// for a run that passed: the process ends with the status of a failed run, naming the case, and
// with what the report held written. A process the case forked ends as it asked.
//
// The case named is the one whose thread ends the process. Only then are the reports written,
// once the dispatcher is out of their way: on any other thread (one the case started, or the
// dispatcher's own, in a signal handler) the hook cannot know what that thread holds, and it
// only writes its line, with calls that are safe anywhere, naming the cases that run.
extern "C" void exit_while_running() {
  RunningCases* cases = running_cases.load();
  if (cases == nullptr || ::getpid() != cases->runner) {
    return;
  }
  const Case* const own = this_threads_case;
  if (own == nullptr &&
      std::ranges::none_of(cases->slots, [](const auto& slot) { return slot.load() != nullptr; })) {
    return;  // no case runs: the program itself ends
  }
  // Never released: the dispatcher is not to touch the report again.
  if (own != nullptr && take_within_two_seconds(cases->dispatcher_busy) && cases->process_ending) {
    cases->process_ending();
  }
  (void)write_all(STDERR_FILENO, "\nerror: the process exited while case");
  bool first = true;
  for (const std::atomic<const Case*>& slot : cases->slots) {
    const Case* const row = own != nullptr ? own : slot.load();
    if (row != nullptr) {
      (void)write_all(STDERR_FILENO, first ? " " : " or ");
      (void)write_all(STDERR_FILENO, row->name);
      first = false;
    }
    if (own != nullptr) {
      break;
    }
  }
  (void)write_all(STDERR_FILENO, " was running; the run ends without its report\n");
  ::_exit(EXIT_CASE_FAILED);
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
  InProcessExecutor(std::span<const Case* const> cases, const ExecutorConfig& config,
                    EventSink& events)
      : Executor(events),
        cases_(cases),
        stop_on_failure_(config.stop_on_failure),
        running_(std::max<std::size_t>(1, config.slots), config.process_ending),
        dispatcher_busy_(running_.dispatcher_busy),
        slots_(running_.slots.size()),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    install_exit_hooks();
    running_cases.store(&running_);
    // The run's interrupts go to the dispatcher's thread, whose calls they interrupt; the
    // cases' calls never see them.
    const sigset_t interrupts = InterruptScope::signals();
    sigset_t kept{};
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &kept);
    pool_.reserve(slots_.size());
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      pool_.emplace_back([this, slot] { work(slot); });
    }
    ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  }

  InProcessExecutor(const InProcessExecutor&) = delete;
  InProcessExecutor& operator=(const InProcessExecutor&) = delete;

  ~InProcessExecutor() override {
    {
      const std::scoped_lock lock(mutex_);
      closing_ = true;
    }
    for (Slot& slot : slots_) {
      slot.ready.notify_one();
    }
    for (std::thread& thread : pool_) {
      thread.join();
    }
    running_cases.store(nullptr);
  }

  [[nodiscard]] bool queues() const noexcept override { return true; }
  [[nodiscard]] bool open(std::size_t /*slot*/) const noexcept override { return true; }

  std::expected<void, std::string> assign(std::size_t slot, std::size_t index) override {
    slots_[slot].pending.push_back(index);
    return {};
  }

  void commit() override {
    const std::scoped_lock lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.pending.empty()) {
        continue;
      }
      slot.queue.insert(slot.queue.end(), slot.pending.begin(), slot.pending.end());
      slot.pending.clear();
      // The dispatcher hears from the thread again once half of these have started.
      slot.refill_at = slot.queue.size() / 2;
      if (slot.sleeping) {
        slot.ready.notify_one();
      }
    }
  }

  void take_back(std::size_t slot, std::size_t count) override {
    const std::scoped_lock lock(mutex_);
    std::deque<std::size_t>& queue = slots_[slot].queue;
    // Handed back in their order, which is the order they run in when they are handed out again.
    const auto kept = static_cast<std::ptrdiff_t>(queue.size() - std::min(count, queue.size()));
    for (auto index = queue.begin() + kept; index != queue.end(); ++index) {
      events_.push_back({CaseEvent::Kind::Returned, *index, slot, {}, {}});
    }
    queue.erase(queue.begin() + kept, queue.end());
  }

  void stop_starting() override {
    const std::scoped_lock lock(mutex_);
    stopped_ = true;
  }

  void add_poll_entries(PollSet& poll) override {
    const std::scoped_lock lock(mutex_);
    if (done_.empty()) {
      dispatcher_sleeping_ = true;
      poll.add(wake_.get());
    } else {
      poll.until(Clock::now());  // there is news already: no waiting
    }
    dispatcher_busy_.unlock();
  }

  void collect(std::span<const pollfd> /*entries*/) override {
    std::uint64_t count = 0;
    // Only emptied: what happened is in `done_` whatever the count says.
    [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &count, sizeof count);
    dispatcher_busy_.lock();
    const std::scoped_lock lock(mutex_);
    dispatcher_sleeping_ = false;
    events_.insert(events_.end(), std::make_move_iterator(done_.begin()),
                   std::make_move_iterator(done_.end()));
    done_.clear();
  }

  void time_out(std::size_t /*index*/, double /*seconds*/) override {}

  [[nodiscard]] bool can_stop() const noexcept override { return false; }

  void stop_all(std::vector<std::size_t>& /*stopped*/) override {}

 private:
  struct Slot {
    std::deque<std::size_t> queue;     ///< committed, not started; the thread's own
    std::vector<std::size_t> pending;  ///< assigned since the last commit; the dispatcher's
    std::size_t refill_at = 0;         ///< the dispatcher is woken when no more than this many wait
    bool sleeping = false;             ///< its thread waits on `ready`
    std::condition_variable ready;
  };

  void work(std::size_t index) {
    Slot& slot = slots_[index];
    std::unique_lock lock(mutex_);
    for (;;) {
      slot.sleeping = true;
      slot.ready.wait(lock, [&] { return closing_ || (!stopped_ && !slot.queue.empty()); });
      slot.sleeping = false;
      if (closing_) {
        return;
      }
      const std::size_t position = slot.queue.front();
      slot.queue.pop_front();
      const auto started = Clock::now();
      done_.push_back({CaseEvent::Kind::Started, position, index, started, {}});
      wake_dispatcher_if(slot.queue.size() <= slot.refill_at);
      lock.unlock();

      const Case& row = *cases_[position];
      running_.slots[index].store(&row);
      this_threads_case = &row;
      std::optional<Failure> failure = run_function(row);
      this_threads_case = nullptr;
      running_.slots[index].store(nullptr);
      const auto ended = Clock::now();
      Outcome outcome =
          outcome_of(row, ending::Reported{std::move(failure), ended - started, {}}, {});

      lock.lock();
      // Under --fail-fast no thread starts a case once one failed; the dispatcher takes back
      // what is queued when it hears of it.
      stopped_ = stopped_ || stops_run(stop_on_failure_, outcome);
      done_.push_back({CaseEvent::Kind::Ended, position, index, ended, std::move(outcome)});
      wake_dispatcher_if(slot.queue.empty() || stopped_);
    }
  }

  // Wakes the dispatcher when it sleeps and `needed`. Call it with `mutex_` held.
  void wake_dispatcher_if(bool needed) {
    if (needed && std::exchange(dispatcher_sleeping_, false)) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
  }

  std::span<const Case* const> cases_;
  bool stop_on_failure_;
  RunningCases running_;
  std::unique_lock<std::mutex> dispatcher_busy_;  ///< held while the dispatcher is not waiting
  std::mutex mutex_;
  std::deque<Slot> slots_;            ///< one per thread of the pool
  Fd wake_;                           ///< readable once a thread woke the dispatcher
  std::vector<CaseEvent> done_;       ///< what happened, not told yet
  bool dispatcher_sleeping_ = false;  ///< the dispatcher waits on `wake_`
  bool stopped_ = false;              ///< no case starts any more
  bool closing_ = false;
  std::vector<std::thread> pool_;  // std::thread: libc++ 19 has no std::jthread
};

}  // namespace

const ExecutionMode& in_process_mode() noexcept {
  static constexpr ExecutionMode MODE{
      .make = [](std::span<const Case* const> cases, const ExecutorConfig& config,
                 EventSink& events, InterruptScope& /*interrupt*/) -> std::unique_ptr<Executor> {
        return std::make_unique<InProcessExecutor>(cases, config, events);
      }};
  return MODE;
}

}  // namespace zel_check::detail
