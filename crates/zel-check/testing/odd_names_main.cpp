// A self-check executable whose case names hold what CMake and ctest read specially: ";", "[",
// "]", "$", spaces, quotes and backslashes. For the ctest discovery test: each case passes or
// fails as the end of its name says, so a test that ran no case, or another one, shows.
#include <array>
#include <expected>
#include <string_view>

#include "zel_check/case.hpp"
#include "zel_check/runner.hpp"

namespace {

zel_check::CaseResult passes() { return {}; }
zel_check::CaseResult fails() { return std::unexpected("failed, as its name says"); }
zel_check::CaseResult fails_saying_ignored() {
  return std::unexpected("3 frames ... ignored by the decoder, expected 0");
}

constexpr zel_check::Case row(std::string_view name, zel_check::CaseFunction function) {
  return {.name = name,
          .source_file = "crates/zel-check/testing/odd_names_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .function = function};
}

constexpr std::array ODD_NAMES{
    row("odd::semi;colon passes", passes),
    row("odd::semi;colon;fails", fails),
    row("odd::[open bracket passes", passes),
    row("odd::close] bracket fails", fails),
    row("odd::[==[long]==] [[brackets]] passes", passes),
    row("odd::${dollar} $ENV{HOME} $ fails", fails),
    row("odd::two  spaces passes", passes),
    row("odd::\"double\" and 'single' quotes fails", fails),
    row("odd::back\\slash\\;semi passes", passes),
    // A skipped test is told by the exit status, not by words in the output.
    row("odd::a message that says ... ignored fails", fails_saying_ignored),
    row("odd::... ignored by name, yet fails", fails),
};

}  // namespace

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(ODD_NAMES);
  return 0;
}
