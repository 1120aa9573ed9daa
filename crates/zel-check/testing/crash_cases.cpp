#include "zel_check_testing/crash_cases.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Forks a helper that runs `body` and never returns into the case.
template <class Body>
pid_t fork_helper(Body body) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    body();
    ::_exit(0);
  }
  zel_check::check(helper > 0, "helper > 0");
  return helper;
}

void write_bytes(std::size_t count) {
  const std::string bytes(count, 'x');
  zel_check::check_eq(::write(STDOUT_FILENO, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(count));
}

// Looks through this process's writable memory for the marker a worker left after the case
// before, in the form it once had (nonce, size 10, flags, duration, 'P'), and writes a copy of
// it: what a case could do to pass for passed. True when one was found.
bool write_a_copy_of_the_last_marker() {
  std::ifstream maps("/proc/self/maps");
  constexpr std::size_t NONCE = 16;
  constexpr std::size_t MARKER = NONCE + 8 + 1 + 8 + 1;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    // The heap, where the worker kept its marker (the sanitizers' allocators keep theirs
    // elsewhere, and this finds nothing under them).
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) != 2 ||
        line.find("[heap]") == std::string::npos) {
      continue;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the addresses /proc/self/maps gives
    const auto* bytes = reinterpret_cast<const unsigned char*>(begin);
    for (std::size_t at = 0; at + MARKER <= end - begin; ++at) {
      std::uint64_t size = 0;
      std::memcpy(&size, bytes + at + NONCE, sizeof size);
      if (size == 10 && bytes[at + NONCE + 8] == 0 && bytes[at + MARKER - 1] == 'P') {
        return ::write(STDOUT_FILENO, bytes + at, MARKER) == static_cast<ssize_t>(MARKER);
      }
    }
  }
  return false;
}

}  // namespace

void hangs() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void aborts() { std::abort(); }
void aborts_as_expected() { std::abort(); }
void closes_descriptors() { ::close_range(3, ~0U, 0); }
void closes_descriptors_then_hangs() {
  ::close_range(0, ~0U, 0);
  hangs();
}
void escapes_its_group() {
  // The helper leaves the case's process group and outlives the case, holding what it inherited;
  // the case ends once it left.
  std::array<int, 2> left{};
  zel_check::check_eq(::pipe(left.data()), 0);
  (void)fork_helper([&left] {
    ::setsid();
    ::close(left[1]);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  });
  ::close(left[1]);
  char byte = 0;
  zel_check::check_eq(::read(left[0], &byte, 1), ssize_t{0});
  ::close(left[0]);
}
void exits_early() { std::exit(0); }
void fails_long_beside_a_writer() {
  // A helper in the case's group writes to the case's output as the case ends, long. The case
  // ends once the helper wrote more than is kept of an output, so that the output is cut
  // whatever the isolation and however slowly the runner reads.
  std::array<int, 2> wrote_enough{};
  zel_check::check_eq(::pipe(wrote_enough.data()), 0);
  (void)fork_helper([&wrote_enough] {
    ::alarm(10);  // in case nothing stops it
    const std::string line(63, 'w');
    for (std::size_t written = 0;; written += line.size() + 1) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (written == zel_check_testing::OUTPUT_LIMIT_BYTES) {
        (void)::write(wrote_enough[1], "!", 1);
      }
    }
  });
  char byte = 0;
  zel_check::check_eq(::read(wrote_enough[0], &byte, 1), ssize_t{1});
  ::close(wrote_enough[0]);
  ::close(wrote_enough[1]);
  zel_check::fail(std::string(zel_check_testing::LONG_MESSAGE_BYTES, 'm'));
}
void fails_with_odd_bytes() { zel_check::fail(std::string(zel_check_testing::ODD_MESSAGE)); }
void floods_output() {
  const std::string line(99, 'x');
  for (std::size_t written = 0; written < zel_check_testing::FLOOD_BYTES; written += 100) {
    std::printf("%s\n", line.c_str());
  }
  zel_check::check(false, "flooded");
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
void hangs_with_helper() {
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::execlp("sleep", "sleep", "1000", nullptr);
    ::_exit(127);
  }
  zel_check::check(helper > 0, "helper > 0");
  hangs();
}
void leaves_background_process() {
  // The shell ends at once; sleep goes on in the background, holding the case's output.
  zel_check::check_eq(std::system("sleep 30 &"), 0);
}
void passes() { zel_check::check_eq(1 + 1, 2); }
void quick_exits() { std::quick_exit(0); }
void reads_standard_input() {
  std::array<char, 16> bytes{};
  zel_check::check_eq(::read(STDIN_FILENO, bytes.data(), bytes.size()), ssize_t{0});
}
void replays_the_last_marker() {
  (void)write_a_copy_of_the_last_marker();
  zel_check::check(false, "forged");
}
void segfaults() {
  // An address the compiler cannot see, so that it cannot warn or fold the store away.
  const volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash
}
void throws_through_noexcept() { calls_thrower(); }
void writes_64_kib_then_fails() {
  write_bytes(zel_check_testing::OUTPUT_LIMIT_BYTES);
  zel_check::check(false, "wrote 64 KiB");
}
void writes_output_then_fails() {
  std::fputs("to standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("to standard error\n", stderr);
  zel_check::check(false, "wrote");
}
void writes_over_64_kib_then_hangs() {
  write_bytes(zel_check_testing::OUTPUT_LIMIT_BYTES + 1);
  hangs();
}
void writes_to_stale_descriptors() {
  // What a case that keeps a descriptor number after closing its file might write: to the
  // numbers a program opens first.
  for (int fd = 3; fd < 64; ++fd) {
    (void)::write(fd, zel_check_testing::STALE_WRITE.data(), zel_check_testing::STALE_WRITE.size());
  }
}

}  // namespace crash

namespace zel_check_testing {
namespace {

using zel_check::make_case;

constexpr auto make_table() {
  std::array table{
      make_case<crash::aborts>("crash::aborts"),
      make_case<crash::aborts_as_expected>("crash::aborts_as_expected"),
      make_case<crash::closes_descriptors>("crash::closes_descriptors"),
      make_case<crash::closes_descriptors_then_hangs>("crash::closes_descriptors_then_hangs"),
      make_case<crash::escapes_its_group>("crash::escapes_its_group"),
      make_case<crash::exits_early>("crash::exits_early"),
      make_case<crash::fails_long_beside_a_writer>("crash::fails_long_beside_a_writer"),
      make_case<crash::fails_with_odd_bytes>("crash::fails_with_odd_bytes"),
      make_case<crash::floods_output>("crash::floods_output"),
      make_case<crash::grandchild_returns>("crash::grandchild_returns"),
      make_case<crash::hangs>("crash::hangs"),
      make_case<crash::hangs>("crash::hangs_as_expected"),
      make_case<crash::hangs_with_helper>("crash::hangs_with_helper"),
      make_case<crash::leaves_background_process>("crash::leaves_background_process"),
      make_case<crash::passes>("crash::passes"),
      make_case<crash::quick_exits>("crash::quick_exits"),
      make_case<crash::reads_standard_input>("crash::reads_standard_input"),
      make_case<crash::replays_the_last_marker>("crash::replays_the_last_marker"),
      make_case<crash::segfaults>("crash::segfaults"),
      make_case<crash::throws_through_noexcept>("crash::throws_through_noexcept"),
      make_case<crash::writes_64_kib_then_fails>("crash::writes_64_kib_then_fails"),
      make_case<crash::writes_output_then_fails>("crash::writes_output_then_fails"),
      make_case<crash::writes_over_64_kib_then_hangs>("crash::writes_over_64_kib_then_hangs"),
      make_case<crash::writes_to_stale_descriptors>("crash::writes_to_stale_descriptors"),
  };
  // Expected to fail: a crash is such a failure, a time limit never is.
  for (zel_check::Case& row : table) {
    if (row.name.ends_with("_as_expected")) {
      row.expected_failure = {zel_check::FailureExpectation::Any, {}};
    }
  }
  return table;
}

constexpr auto CRASH_CASES = make_table();

}  // namespace

std::span<const zel_check::Case> crash_cases() noexcept { return CRASH_CASES; }

}  // namespace zel_check_testing
