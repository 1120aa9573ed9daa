// A self-check executable whose one case writes over the memory its worker shares with the
// runner, among ordinary cases: for the tests of a runner that must not trust that memory.
//
// The case `page::writes` does what ZEL_PAGE_WRITE names (zeros, ones, random, stop, head_ahead,
// tail_ahead, head_back, ring) to every queue of the page, then passes, or fails when
// ZEL_PAGE_WRITE_FAILS is set. Each ordinary case writes "ran NAME" to its output, so that a
// report of a pass can be told from a case that never ran; `page::always_fails` always fails.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace page {
namespace {

// The layout of the runner's page: a stop flag, then from this offset one queue per slot, each
// a word (head in bits 0-30, tail in bits 32-62, asleep in bit 63) and a ring of positions.
constexpr std::size_t QUEUES_OFFSET = 64;
constexpr std::size_t QUEUE_BYTES = 8 + (1024 * 8);
constexpr std::uint64_t COUNTER_MASK = (std::uint64_t{1} << 31U) - 1;

// The memory this process shares with its runner: the one shared anonymous mapping.
std::span<unsigned char> shared_page() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    if (line.find("/dev/zero (deleted)") != std::string::npos &&
        std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): an address read from /proc
      return {reinterpret_cast<unsigned char*>(begin), end - begin};
    }
  }
  zel_check::check(false, "the worker's shared page is in /proc/self/maps");
  return {};
}

std::uint64_t load_word(const unsigned char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

void store_word(unsigned char* at, std::uint64_t word) { std::memcpy(at, &word, sizeof word); }

// Moves the head and the tail of every queue by the given amounts.
void move_counters(std::span<unsigned char> page, std::uint64_t head_by, std::uint64_t tail_by) {
  for (std::size_t at = QUEUES_OFFSET; at + QUEUE_BYTES <= page.size(); at += QUEUE_BYTES) {
    const std::uint64_t word = load_word(&page[at]);
    const std::uint64_t head = (word + head_by) & COUNTER_MASK;
    const std::uint64_t tail = ((word >> 32U) + tail_by) & COUNTER_MASK;
    store_word(&page[at], head | (tail << 32U) | (word & (std::uint64_t{1} << 63U)));
  }
}

}  // namespace

void writes();
void ordinary(int number);
void always_fails();

void writes() {
  const char* const what_text = std::getenv("ZEL_PAGE_WRITE");
  const std::string_view what = what_text == nullptr ? "" : what_text;
  const std::span<unsigned char> page = shared_page();
  if (what == "zeros") {
    std::memset(page.data(), 0, page.size());
  } else if (what == "ones") {
    std::memset(page.data(), 0xff, page.size());
  } else if (what == "random") {
    std::mt19937 bits(std::random_device{}());
    for (unsigned char& byte : page) {
      byte = static_cast<unsigned char>(bits());
    }
  } else if (what == "stop") {
    page[0] = 1;
  } else if (what == "head_ahead") {
    move_counters(page, 100, 0);
  } else if (what == "tail_ahead") {
    move_counters(page, 0, 100);
  } else if (what == "head_back") {
    move_counters(page, COUNTER_MASK, 0);  // one back, modulo 2^31
  } else if (what == "ring") {
    for (std::size_t at = QUEUES_OFFSET; at + QUEUE_BYTES <= page.size(); at += QUEUE_BYTES) {
      std::memset(&page[at + 8], 0, QUEUE_BYTES - 8);
    }
  } else {
    zel_check::check(false, "ZEL_PAGE_WRITE names a way to write the page");
  }
  const bool asked_to_fail = std::getenv("ZEL_PAGE_WRITE_FAILS") != nullptr;
  ZEL_CHECK(!asked_to_fail);
}

void ordinary(int number) {
  const std::string line = "ran page::ordinary(" + std::to_string(number) + ")\n";
  zel_check::check_eq(::write(STDOUT_FILENO, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
}

void always_fails() {
  std::fputs("ran page::always_fails\n", stdout);
  ZEL_CHECK(1 + 1 == 3);
}

constexpr std::array FIRST{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr std::array LATER{15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

}  // namespace page

namespace {

constexpr auto CASES = zel_check::case_table(zel_check::make_cases<page::ordinary, page::FIRST>(),
                                             zel_check::make_case<page::writes>(),
                                             zel_check::make_cases<page::ordinary, page::LATER>(),
                                             zel_check::make_case<page::always_fails>());

}  // namespace

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(CASES);
  return 0;
}
