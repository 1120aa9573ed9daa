// The case runner's command line from arbitrary arguments, read in this process as a run reads
// it (its options, the environment's additions, the selection), without running a case: a usage
// error that says what is wrong, or options that hold together and a selection drawn from the
// table, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plan/options.hpp"
#include "plan/selection.hpp"
#include "report/reporter.hpp"
#include "zel_check/case.hpp"
#include "zel_check/runner.hpp"

namespace {

void passes() {}

constexpr zel_check::Case row(std::string_view name, bool ignored = false) {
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
          .function = zel_check::case_function<passes>};
}

constexpr zel_check::Case CASES[] = {
    row("fuzz::fails"),
    row("fuzz::ignored", true),
    row("fuzz::passes"),
    row("fuzz::writes"),
};

// A property that does not hold ends the run, saying which one about which arguments.
void require(bool condition, const char* property, const std::vector<std::string>& args) {
  if (!condition) {
    std::fprintf(stderr, "property failed: %s\narguments:", property);
    for (const std::string& arg : args) {
      std::fprintf(stderr, " '%s'", arg.c_str());
    }
    std::fputc('\n', stderr);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = zel_check::detail;
  // Arguments are the input split at NUL bytes, after the program's name.
  std::vector<std::string> storage{"fuzz"};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    storage.emplace_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const std::vector<std::string_view> args(storage.begin(), storage.end());

  auto options = detail::parse_options(args);
  if (!options) {
    // A usage error says what is wrong, and the usage follows it.
    require(!options.error().empty(), "a usage error says what is wrong", storage);
    std::ostringstream usage;
    detail::print_usage(usage, args.front());
    require(usage.str().find("--test-threads") != std::string::npos, "the usage is written",
            storage);
    return 0;
  }
  require(options->threads >= 1, "at least one case runs at a time", storage);
  require(options->repeat.value_or(1) >= 1, "a repeated run runs once or more", storage);
  require(!options->timeout_seconds || options->isolation != detail::Isolation::None,
          "a time limit goes with a case's own process", storage);
  const std::optional<detail::Shard> shard = options->shard;
  require(!shard || shard->index < shard->count, "a shard is one of its count", storage);
  // Every option's value points into the arguments, not at a copy that is gone.
  const auto in_arguments = [&](std::string_view text) {
    return std::ranges::any_of(args, [&](std::string_view arg) {
      return text.data() >= arg.data() && text.data() + text.size() <= arg.data() + arg.size();
    });
  };
  require(std::ranges::all_of(options->filters, in_arguments) &&
              std::ranges::all_of(options->skips, in_arguments) &&
              in_arguments(options->junit_path.value_or(args.front())),
          "filters, skips and the JUnit path are the arguments' text", storage);

  // No variable is set: the environment adds nothing and cannot fail.
  const zel_check::Environment none = [](std::string_view) {
    return std::optional<std::string_view>();
  };
  require(detail::apply_environment(*options, none).has_value(), "an empty environment is no error",
          storage);
  require(options->shard == shard, "an empty environment keeps the shard", storage);

  const detail::Selection selection = detail::select_cases(CASES, *options);
  const auto position = [](const zel_check::Case* row) { return row - CASES; };
  require(std::ranges::all_of(selection.cases,
                              [&](const zel_check::Case* row) {
                                return position(row) >= 0 && position(row) < std::ssize(CASES);
                              }) &&
              std::ranges::is_sorted(selection.cases, std::less{}) &&
              std::ranges::adjacent_find(selection.cases) == selection.cases.end(),
          "the selection is rows of the table, each once, in table order", storage);
  require(selection.cases.size() + selection.filtered_out == std::size(CASES),
          "every row is selected or filtered out", storage);
  require(selection.matched >= selection.cases.size() && selection.matched <= std::size(CASES),
          "the filters took the selected cases, and no more than the table holds", storage);
  require(detail::empty_selection_note(selection, options->shard).has_value() ==
              selection.cases.empty(),
          "an empty selection is said, and only it", storage);
  if (options->list) {
    std::ostringstream list;
    detail::write_case_list(list, selection.cases, options->format == detail::Format::Json);
    require(
        static_cast<std::size_t>(std::ranges::count(list.str(), '\n')) == selection.cases.size(),
        "the list has a line per selected case", storage);
  }
  return 0;
}
