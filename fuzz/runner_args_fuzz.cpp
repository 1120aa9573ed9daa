// The case runner's command line from arbitrary arguments: a usage error that says so, or a
// run that ends with a pass, a failure or (with --fail-if-no-cases) no case, never a crash.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace {

void passes() { zel_check::check_eq(1 + 1, 2); }
void fails() { zel_check::check(false, "fails"); }
void writes() { std::puts("to standard output"); }

constexpr zel_check::Case row(std::string_view name, zel_check::CaseFunction function,
                              bool ignored = false) {
  return {.name = name,
          .ignored = ignored,
          .ignore_reason = std::nullopt,
          .source_file = "fuzz/runner_args_fuzz.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .expected_failure = {},
          .compile_fail = false,
          .no_run = false,
          .kind = zel_check::CaseKind::Unit,
          .function = function};
}

constexpr zel_check::Case CASES[] = {
    row("fuzz::fails", zel_check::case_function<fails>),
    row("fuzz::ignored", zel_check::case_function<passes>, true),
    row("fuzz::passes", zel_check::case_function<passes>),
    row("fuzz::writes", zel_check::case_function<writes>),
};

// A property that does not hold ends the run, saying which one and what the run wrote.
void require(bool condition, const char* property, int status, const std::string& errors) {
  if (!condition) {
    std::fprintf(stderr, "property failed: %s\nexit status %d, standard error:\n%s\n", property,
                 status, errors.c_str());
    std::abort();
  }
}

// This process's children, living or not yet reaped. Not all are the runner's: the sanitizer
// keeps its symbolizer running as a child once it has printed a symbolised stack.
std::set<pid_t> children() {
  std::set<pid_t> found;
  const std::string parent = std::to_string(::getpid());
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // stat is "pid (command) state ppid ...", and the command may hold anything but the last ')'.
    // A process that ends meanwhile fails the read; getline then leaves the line short.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    std::string ppid;
    fields >> state >> ppid;
    if (ppid == parent) {
      found.insert(std::stoi(name));
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are the input split at NUL bytes; the cases run as the input says, in child
  // processes by default, under whatever --timeout it gives, at most 3 times. A JUnit report
  // goes nowhere.
  std::vector<std::string> storage{"fuzz"};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    std::string arg(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    if (arg.starts_with("--junit")) {
      arg = "--junit=/dev/null";
    }
    // Repetitions are bounded so that every run ends: --until-failure alone repeats a selection
    // that cannot fail for ever.
    if (arg.starts_with("--repeat")) {
      arg = "--repeat=3";
    }
    const bool until_failure = arg == "--until-failure";
    storage.push_back(std::move(arg));
    if (until_failure) {
      storage.emplace_back("--repeat=3");
    }
  }
  const std::vector<std::string_view> args(storage.begin(), storage.end());

  const std::set<pid_t> before = children();
  std::ostringstream out;
  std::ostringstream err;
  const int status = zel_check::run(CASES, args, out, err);
  const std::string errors = err.str();
  require(status == zel_check::EXIT_PASSED || status == zel_check::EXIT_CASE_FAILED ||
              status == zel_check::EXIT_USAGE || status == zel_check::EXIT_NO_CASES,
          "the exit status is a pass, a failure, a usage error or no case selected", status,
          errors);
  // A usage error says what is wrong on standard error, and nothing else does (a note that
  // fewer cases run at once may come first).
  require((status == zel_check::EXIT_USAGE) ==
              (errors.starts_with("error: ") || errors.find("\nerror: ") != std::string::npos),
          "an error is said exactly when the exit status is a usage error", status, errors);
  // No child is left behind, reaped or not.
  require(std::ranges::includes(before, children()), "no child is left behind", status, errors);
  return 0;
}
