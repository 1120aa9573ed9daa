// Per-case cost of the runner's isolation modes, over a table of trivial passing cases, side by
// side with the least a child process per case can cost (a bare pipe, fork, _exit and waitpid)
// and with running a new program per case (what re-running the executable for each case would
// cost).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <span>
#include <streambuf>
#include <string_view>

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

}  // namespace

BENCHMARK_MAIN();
