// The case runner's command line from arbitrary arguments: a usage error that says so, or a
// run that ends with a pass, a failure or an empty selection, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zel_check/check.hpp"
#include "zel_check/runner.hpp"

namespace {

void passes() { zel_check::check_eq(1 + 1, 2); }
void fails() { zel_check::check(false, "fails"); }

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
};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are the input split at NUL bytes. Cases run in this process, so the fuzzer sees
  // their coverage and no child is forked per input; a JUnit report goes nowhere.
  std::vector<std::string> storage{"fuzz", "--isolation=none"};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    std::string arg(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    if (arg.starts_with("--isolation") || arg.starts_with("--timeout")) {
      continue;
    }
    if (arg.starts_with("--junit")) {
      arg = "--junit=/dev/null";
    }
    storage.push_back(std::move(arg));
  }
  const std::vector<std::string_view> args(storage.begin(), storage.end());

  std::ostringstream out;
  std::ostringstream err;
  const int status = zel_check::run(CASES, args, out, err);
  require(status == zel_check::EXIT_PASSED || status == zel_check::EXIT_CASE_FAILED ||
          status == zel_check::EXIT_USAGE || status == zel_check::EXIT_NO_CASES);
  // A usage error says what is wrong on standard error, and nothing else does.
  require((status == zel_check::EXIT_USAGE) == err.str().starts_with("error: "));
  return 0;
}
