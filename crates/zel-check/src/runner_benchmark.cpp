// Per-case cost of the runner's isolation modes, over a table of trivial passing cases, side by
// side with the least a child process per case can cost (a bare pipe, fork, _exit and waitpid)
// and with running a new program per case (what re-running the executable for each case would
// cost). And how well each mode keeps two threads busy with mixes of slow and quick cases, against
// the ideal (`--benchmark_filter=slow_mix` runs those alone), and how much starting the longest
// case first gains over table order (`--benchmark_filter=longest_last`).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zel_check/runner.hpp"
#include "zel_check_testing/many_cases.hpp"
#include "zel_check_testing/run_process.hpp"

namespace {

void trivial() { benchmark::ClobberMemory(); }

// A table as a small suite has it, and one as large as a big project's.
constexpr zel_check_testing::ManyCases<32> SMALL(zel_check::case_function<trivial>);
constexpr std::span<const zel_check::Case> TABLE = SMALL.table;
// Built when the benchmarks are registered: as a constant it takes clang (and so clang-tidy)
// more evaluation steps than it allows.
std::span<const zel_check::Case> large_table() {
  static const zel_check_testing::ManyCases<10'000> large(zel_check::case_function<trivial>);
  return large.table;
}

class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
};

void per_case_counter(benchmark::State& state, std::size_t cases_per_iteration) {
  state.counters["per_case"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(cases_per_iteration),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_table(benchmark::State& state, std::span<const zel_check::Case> table,
               std::string_view isolation, std::string_view threads) {
  NullBuffer buffer;
  std::ostream null(&buffer);
  const std::array<std::string_view, 3> args{"bench", isolation, threads};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(zel_check::run(table, args, null, null));
  }
  per_case_counter(state, table.size());
}
BENCHMARK_CAPTURE(run_table, none, TABLE, "--isolation=none", "--test-threads=1")->UseRealTime();
BENCHMARK_CAPTURE(run_table, worker, TABLE, "--isolation=worker", "--test-threads=1")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, worker_2_at_once, TABLE, "--isolation=worker", "--test-threads=2")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, process, TABLE, "--isolation=process", "--test-threads=1")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, process_2_at_once, TABLE, "--isolation=process", "--test-threads=2")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, large_none, large_table(), "--isolation=none", "--test-threads=2")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, large_worker, large_table(), "--isolation=worker", "--test-threads=2")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, large_worker_1, large_table(), "--isolation=worker",
                  "--test-threads=1")
    ->UseRealTime();
BENCHMARK_CAPTURE(run_table, large_none_1, large_table(), "--isolation=none", "--test-threads=1")
    ->UseRealTime();

// The floor of process isolation: a pipe and a child that ends at once, waited for.
void bare_fork_per_case(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    std::array<int, 2> fds{};
    if (::pipe(fds.data()) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::_exit(0);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("fork or waitpid failed");
      break;
    }
  }
  per_case_counter(state, 1);
}
BENCHMARK(bare_fork_per_case)->UseRealTime();

void new_program_per_case(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(zel_check_testing::run_process(
        {ZEL_FIXTURE, "--isolation=none", "--exact", "fixture::passes"}));
  }
  per_case_counter(state, 1);
}
BENCHMARK(new_program_per_case)->UseRealTime();

// ---- Slow mixes ---------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

template <int Milliseconds>
void sleeps() {
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// When the quick case behind a long one ended, in a page that the processes the runner forks
// share with this one.
std::atomic<Clock::rep>& behind_ended() {
  static auto* const ended = [] {
    void* const page = ::mmap(nullptr, sizeof(std::atomic<Clock::rep>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (page == MAP_FAILED ? ::operator new(sizeof(std::atomic<Clock::rep>)) : page)
        std::atomic<Clock::rep>(0);
  }();
  return *ended;
}

// A quick case that says when it ended.
void quick_behind() { behind_ended().store(Clock::now().time_since_epoch().count()); }

constexpr std::size_t MIX_THREADS = 2;

// `count` cases that each take about `milliseconds`.
struct MixPart {
  std::size_t count;
  std::chrono::milliseconds milliseconds;
  zel_check::CaseFunction function;
};

template <int Milliseconds>
constexpr MixPart sleepers(std::size_t count) {
  return {count, std::chrono::milliseconds(Milliseconds),
          zel_check::case_function<sleeps<Milliseconds>>};
}

// A table of slow and quick cases, in the order given, and the least time that two threads can
// run it in: its longest case, or the sum of all shared between the threads.
class SlowMix {
 public:
  SlowMix(std::string_view name, std::initializer_list<MixPart> parts) : name_(name) {
    std::chrono::milliseconds longest{};
    std::chrono::milliseconds sum{};
    for (const MixPart& part : parts) {
      for (std::size_t i = 0; i < part.count; ++i) {
        names_.push_back("mix::case_" + std::to_string(names_.size()));
        sum += part.milliseconds;
      }
      longest = std::max(longest, part.milliseconds);
    }
    std::size_t at = 0;
    for (const MixPart& part : parts) {
      for (std::size_t i = 0; i < part.count; ++i) {
        zel_check::Case row;
        row.name = names_[at++];
        row.function = part.function;
        table_.push_back(row);
      }
    }
    ideal_ = std::max<std::chrono::duration<double>>(longest, sum / double{MIX_THREADS});
  }

  // The rows point at the names it holds: it stays where it was made.
  SlowMix(const SlowMix&) = delete;
  SlowMix& operator=(const SlowMix&) = delete;
  ~SlowMix() = default;

  [[nodiscard]] std::string_view name() const { return name_; }
  [[nodiscard]] std::span<const zel_check::Case> table() const { return table_; }
  [[nodiscard]] std::chrono::duration<double> ideal() const { return ideal_; }
  [[nodiscard]] bool has_quick_behind() const {
    return std::ranges::any_of(table_, [](const zel_check::Case& row) {
      return row.function == zel_check::case_function<quick_behind>;
    });
  }

 private:
  std::string name_;
  std::vector<std::string> names_;
  std::vector<zel_check::Case> table_;
  std::chrono::duration<double> ideal_{};
};

// The runs that show whether every thread is kept busy: slow cases run side by side, and quick
// cases do not wait behind slow ones.
const std::deque<SlowMix>& slow_mixes() {
  static const std::deque<SlowMix> mixes = [] {
    std::deque<SlowMix> all;
    all.emplace_back("two_of_1s", std::initializer_list<MixPart>{sleepers<1000>(2)});
    all.emplace_back("one_of_4s_seven_of_half_s",
                     std::initializer_list<MixPart>{sleepers<4000>(1), sleepers<500>(7)});
    all.emplace_back("2s_2s_0.1s_0.1s",
                     std::initializer_list<MixPart>{sleepers<2000>(2), sleepers<100>(2)});
    all.emplace_back("one_of_3s_200_of_10ms",
                     std::initializer_list<MixPart>{sleepers<3000>(1), sleepers<10>(200)});
    // The quick case behind the long one should not wait for it: `behind_finished_s`.
    all.emplace_back("6s_between_two_quick",
                     std::initializer_list<MixPart>{sleepers<0>(1),
                                                    sleepers<6000>(1),
                                                    {1, std::chrono::milliseconds(0),
                                                     zel_check::case_function<quick_behind>}});
    return all;
  }();
  return mixes;
}

void slow_mix(benchmark::State& state, const SlowMix& mix, std::string_view isolation) {
  NullBuffer buffer;
  std::ostream null(&buffer);
  const std::string threads = "--test-threads=" + std::to_string(MIX_THREADS);
  const std::array<std::string_view, 3> args{"bench", isolation, threads};
  std::chrono::duration<double> wall{};
  std::chrono::duration<double> behind{};
  for ([[maybe_unused]] auto _ : state) {
    behind_ended().store(0);  // before the runner forks: the page is made on first use
    const auto started = Clock::now();
    if (zel_check::run(mix.table(), args, null, null) != zel_check::EXIT_PASSED) {
      state.SkipWithError("a case failed");
      return;
    }
    wall += Clock::now() - started;
    if (mix.has_quick_behind()) {
      const Clock::duration ended(behind_ended().load());
      if (ended == Clock::duration::zero()) {
        state.SkipWithError("the quick case behind the long one did not say when it ended");
        return;
      }
      behind += ended - started.time_since_epoch();
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ideal_s"] = mix.ideal().count();
  state.counters["ratio_to_ideal"] = wall.count() / iterations / mix.ideal().count();
  if (mix.has_quick_behind()) {
    state.counters["behind_finished_s"] = behind.count() / iterations;
  }
}

// Each mix in each mode, side by side. Each run takes seconds: a few iterations tell enough.
const bool SLOW_MIXES_REGISTERED = [] {
  constexpr int ITERATIONS = 2;
  for (const SlowMix& mix : slow_mixes()) {
    for (const std::string_view isolation :
         {"--isolation=worker", "--isolation=process", "--isolation=none"}) {
      const std::string name = "slow_mix/" + std::string(mix.name()) + "/" +
                               std::string(isolation.substr(isolation.find('=') + 1));
      benchmark::RegisterBenchmark(
          name.c_str(),
          [&mix, isolation](benchmark::State& state) { slow_mix(state, mix, isolation); })
          ->UseRealTime()
          ->Unit(benchmark::kSecond)
          ->Iterations(ITERATIONS);
    }
  }
  return true;
}();

// ---- The longest case first ---------------------------------------------------------------------

// A table whose longest case comes last, run in table order (no durations kept) and in its second
// run, once the durations of the first are known, side by side.
const std::deque<SlowMix>& longest_last_mixes() {
  static const std::deque<SlowMix> mixes = [] {
    std::deque<SlowMix> all;
    all.emplace_back("3s_after_200_of_10ms",
                     std::initializer_list<MixPart>{sleepers<10>(200), sleepers<3000>(1)});
    // The same ratios, five times shorter.
    all.emplace_back("0.6s_after_40_of_10ms",
                     std::initializer_list<MixPart>{sleepers<10>(40), sleepers<600>(1)});
    return all;
  }();
  return mixes;
}

void longest_last(benchmark::State& state, const SlowMix& mix, std::string_view isolation,
                  bool known) {
  NullBuffer buffer;
  std::ostream null(&buffer);
  const std::string threads = "--test-threads=" + std::to_string(MIX_THREADS);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("zel_check_benchmark_durations_" + std::to_string(::getpid()));
  const std::string durations = "--durations=" + (known ? file.string() : std::string("none"));
  const std::array<std::string_view, 4> args{"bench", isolation, threads, durations};
  std::filesystem::remove(file);
  // The first run, which learns the durations, is not timed.
  if (known && zel_check::run(mix.table(), args, null, null) != zel_check::EXIT_PASSED) {
    state.SkipWithError("a case failed");
    return;
  }
  std::chrono::duration<double> wall{};
  for ([[maybe_unused]] auto _ : state) {
    const auto started = Clock::now();
    if (zel_check::run(mix.table(), args, null, null) != zel_check::EXIT_PASSED) {
      state.SkipWithError("a case failed");
      return;
    }
    wall += Clock::now() - started;
  }
  std::filesystem::remove(file);
  state.counters["ideal_s"] = mix.ideal().count();
  state.counters["ratio_to_ideal"] =
      wall.count() / static_cast<double>(state.iterations()) / mix.ideal().count();
}

const bool LONGEST_LAST_REGISTERED = [] {
  constexpr int ITERATIONS = 2;
  for (const SlowMix& mix : longest_last_mixes()) {
    for (const std::string_view isolation :
         {"--isolation=worker", "--isolation=process", "--isolation=none"}) {
      for (const bool known : {false, true}) {
        const std::string name = "longest_last/" + std::string(mix.name()) + "/" +
                                 std::string(isolation.substr(isolation.find('=') + 1)) +
                                 (known ? "/durations_known" : "/table_order");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&mix, isolation, known](benchmark::State& state) {
                                       longest_last(state, mix, isolation, known);
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(ITERATIONS);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
