// A self-check executable with a table of many trivial cases, built when it starts, for
// measuring what the runner costs per case and keeps per case. ZEL_TRIVIAL_CASES sets how many
// (default 10,000), ZEL_TRIVIAL_OUTPUT_BYTES how much each writes to standard output (default
// none); with ZEL_TRIVIAL_FAIL set each fails after writing. With ZEL_TRIVIAL_TABLE_ONLY set it
// builds the table and runs nothing. It ends, passed or failed, by writing its peak resident
// size to standard error: "peak resident KiB: N".
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zel_check/case.hpp"
#include "zel_check/runner.hpp"

namespace {

std::size_t setting(const char* name, std::size_t otherwise) {
  const char* const value = std::getenv(name);
  return value == nullptr ? otherwise : std::strtoull(value, nullptr, 10);
}

const std::size_t OUTPUT_BYTES = setting("ZEL_TRIVIAL_OUTPUT_BYTES", 0);
const bool FAILS = std::getenv("ZEL_TRIVIAL_FAIL") != nullptr;

zel_check::CaseResult trivial() {
  static const std::string output(OUTPUT_BYTES, 'o');
  if (!output.empty() && ::write(STDOUT_FILENO, output.data(), output.size()) < 0) {
    return std::unexpected("cannot write");
  }
  if (FAILS) {
    return std::unexpected("fails as ZEL_TRIVIAL_FAIL asks");
  }
  return {};
}

// At exit, which a failed run reaches through `std::exit`; in the runner's process only.
const pid_t RUNNER = ::getpid();

void report_peak() {
  if (::getpid() != RUNNER) {
    return;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak resident KiB: %ld\n", usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(report_peak);
  const std::size_t count = setting("ZEL_TRIVIAL_CASES", 10'000);
  std::vector<std::string> names;
  std::vector<zel_check::Case> table;
  names.reserve(count);
  table.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("trivial::case_" + std::to_string(i));
    table.push_back({.name = names.back(),
                     .source_file = "crates/zel-check/testing/trivial_cases_main.cpp",
                     .start_line = 1,
                     .start_column = 1,
                     .end_line = 1,
                     .end_column = 1,
                     .function = trivial});
  }
  if (std::getenv("ZEL_TRIVIAL_TABLE_ONLY") == nullptr) {
    zel_check::startup(argc, argv);
    zel_check::run_static(table);
  }
  return 0;
}
