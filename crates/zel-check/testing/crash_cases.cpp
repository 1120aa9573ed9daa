#include "zel_check_testing/crash_cases.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "zel_check/check.hpp"

namespace crash {
namespace {

// Out of line, so that the compiler cannot see that the noexcept caller below throws.
[[gnu::noinline]] void throw_runtime_error() { throw std::runtime_error("thrown too far"); }
// NOLINTNEXTLINE(bugprone-exception-escape): the escape from noexcept is this crash case
void calls_thrower() noexcept { throw_runtime_error(); }

}  // namespace

void aborts() { std::abort(); }
void aborts_as_expected() { std::abort(); }
void exits_early() { std::exit(0); }
void fails_with_odd_bytes() { zel_check::fail(std::string(zel_check_testing::ODD_MESSAGE)); }
void floods_output() {
  const std::string line(99, 'x');
  for (std::size_t written = 0; written < zel_check_testing::FLOOD_BYTES; written += 100) {
    std::printf("%s\n", line.c_str());
  }
  zel_check::check(false, "flooded");
}
void hangs() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}
void passes() { zel_check::check_eq(1 + 1, 2); }
void segfaults() {
  // An address the compiler cannot see, so that it cannot warn or fold the store away.
  const volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash
}
void throws_through_noexcept() { calls_thrower(); }
void writes_output_then_fails() {
  std::fputs("to standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("to standard error\n", stderr);
  zel_check::check(false, "wrote");
}
void leaves_background_process() {
  // The shell ends at once; sleep goes on in the background, holding the case's output.
  zel_check::check_eq(std::system("sleep 30 &"), 0);
}
void hangs_with_helper() {
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::execlp("sleep", "sleep", "1000", nullptr);
    ::_exit(127);
  }
  zel_check::check(helper > 0, "helper > 0");
  hangs();
}
void closes_descriptors_then_hangs() {
  ::close_range(0, ~0U, 0);
  hangs();
}
void grandchild_returns() {
  // Both processes return from here; only the case's own process may report.
  const pid_t helper = ::fork();
  zel_check::check(helper >= 0, "helper >= 0");
  if (helper > 0) {
    int status = 0;
    zel_check::check_eq(::waitpid(helper, &status, 0), helper);
  }
}
void write_bytes(std::size_t count) {
  const std::string bytes(count, 'x');
  zel_check::check_eq(::write(STDOUT_FILENO, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(count));
}
void writes_64_kib_then_fails() {
  write_bytes(zel_check_testing::OUTPUT_LIMIT_BYTES);
  zel_check::check(false, "wrote 64 KiB");
}
void writes_over_64_kib_then_hangs() {
  write_bytes(zel_check_testing::OUTPUT_LIMIT_BYTES + 1);
  hangs();
}

}  // namespace crash

namespace zel_check_testing {
namespace {

template <void (*Body)()>
constexpr zel_check::Case row(std::string_view name, std::size_t line) {
  return {.name = name,
          .source_file = "crates/zel-check/testing/crash_cases.cpp",
          .start_line = line,
          .start_column = 6,
          .end_line = line,
          .end_column = 6 + name.size() - name.find("::") - 2,
          .function = zel_check::case_function<Body>};
}

constexpr auto make_table() {
  std::array table{
      row<crash::aborts>("crash::aborts", 27),
      row<crash::aborts_as_expected>("crash::aborts_as_expected", 28),
      row<crash::closes_descriptors_then_hangs>("crash::closes_descriptors_then_hangs", 69),
      row<crash::exits_early>("crash::exits_early", 29),
      row<crash::fails_with_odd_bytes>("crash::fails_with_odd_bytes", 30),
      row<crash::floods_output>("crash::floods_output", 31),
      row<crash::grandchild_returns>("crash::grandchild_returns", 73),
      row<crash::hangs>("crash::hangs", 38),
      row<crash::hangs_with_helper>("crash::hangs_with_helper", 60),
      row<crash::leaves_background_process>("crash::leaves_background_process", 56),
      row<crash::passes>("crash::passes", 43),
      row<crash::segfaults>("crash::segfaults", 44),
      row<crash::throws_through_noexcept>("crash::throws_through_noexcept", 49),
      row<crash::writes_64_kib_then_fails>("crash::writes_64_kib_then_fails", 87),
      row<crash::writes_output_then_fails>("crash::writes_output_then_fails", 50),
      row<crash::writes_over_64_kib_then_hangs>("crash::writes_over_64_kib_then_hangs", 91),
  };
  table[1].expected_failure = {zel_check::FailureExpectation::Any, {}};
  return table;
}

constexpr auto CRASH_CASES = make_table();

}  // namespace

std::span<const zel_check::Case> crash_cases() noexcept { return CRASH_CASES; }

}  // namespace zel_check_testing
