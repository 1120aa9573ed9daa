#include "zel_check/runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include "report_output.hpp"
#include "runner_detail.hpp"
#include "selection.hpp"
#include "supervision.hpp"

namespace zel_check {
namespace {

// Puts `cases` in the order that `seed` gives. The engine and the draw are fully specified, so
// a seed gives the same order on every platform.
void shuffle(std::vector<const Case*>& cases, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  for (std::size_t i = cases.size(); i > 1; --i) {
    std::swap(cases[i - 1], cases[engine() % i]);
  }
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32U) ^ device();
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The cases of a run by how far they came, each in the run's order.
struct Finished {
  std::vector<const Case*> cases;
  std::vector<detail::Outcome> outcomes;
  std::vector<const Case*> stopped;  ///< stopped while they ran
  std::vector<const Case*> not_run;  ///< never started
};

Finished sort_finished(std::span<const Case* const> cases, const detail::RunResult& result) {
  Finished finished;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (const std::optional<detail::Outcome>& outcome = result.outcomes[i]) {
      finished.cases.push_back(cases[i]);
      finished.outcomes.push_back(*outcome);
    } else if (std::ranges::binary_search(result.stopped, i)) {
      finished.stopped.push_back(cases[i]);
    } else {
      finished.not_run.push_back(cases[i]);
    }
  }
  return finished;
}

// An interrupted run exits with this plus the signal's number, as a shell reports it.
constexpr int EXIT_SIGNAL_BASE = 128;

std::vector<std::string_view>& process_arguments() {
  static std::vector<std::string_view> arguments;
  return arguments;
}

std::optional<std::string_view> process_environment(std::string_view name) {
  const char* const value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

}  // namespace

void startup(int argc, char** argv) noexcept {
  try {
    auto& arguments = process_arguments();
    arguments.assign(argv, argv + argc);
  } catch (...) {
    std::fputs("zel_check: out of memory at start-up\n", stderr);
    std::abort();
  }
}

void run_static(std::span<const Case> table) {
  const bool colors = detail::auto_color(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
  int status = EXIT_PASSED;
  {
    detail::ReportOutput report;
    status =
        run(table, process_arguments(), process_environment, report.stream(), std::cerr, colors);
  }
  if (status != EXIT_PASSED) {
    std::exit(status);
  }
}

int run(std::span<const Case> table, std::span<const std::string_view> args, std::ostream& out,
        std::ostream& err, bool auto_colors) {
  return run(table, args, Environment{}, out, err, auto_colors);
}

int run(std::span<const Case> table, std::span<const std::string_view> args,
        const Environment& environment, std::ostream& out, std::ostream& err, bool auto_colors) {
  const std::string_view program = args.empty() ? "selfcheck" : args.front();
  auto options = detail::parse_options(args);
  if (!options) {
    err << "error: " << options.error() << "\n\n";
    detail::print_usage(err, program);
    return EXIT_USAGE;
  }
  if (options->help) {
    detail::print_usage(out, program);
    return EXIT_PASSED;
  }
  if (auto applied = detail::apply_environment(*options, environment); !applied) {
    err << "error: " << applied.error() << '\n';
    return EXIT_USAGE;
  }
  detail::Selection selection = detail::select_cases(table, *options);
  const int empty_status =
      options->fail_if_no_cases && selection.matched == 0 ? EXIT_NO_CASES : EXIT_PASSED;
  if (const auto note = detail::empty_selection_note(selection, options->shard)) {
    err << "warning: " << *note << '\n';
  }
  if (options->list) {
    detail::write_case_list(out, selection.cases, options->format == detail::Format::Json);
    return empty_status;
  }

  std::ofstream junit;
  const std::string junit_path(options->junit_path.value_or(""));
  if (options->junit_path) {
    junit.open(junit_path);
    if (!junit) {
      err << "error: cannot write the JUnit report '" << junit_path << "': " << std::strerror(errno)
          << '\n';
      return EXIT_USAGE;
    }
  }
  const detail::Isolation isolation = options->isolation;
  if (isolation != detail::Isolation::None) {
    // A worker also holds the runner's end of its command pipe.
    const detail::DescriptorBudget budget = detail::descriptor_budget(
        detail::CHILD_DESCRIPTORS + (isolation == detail::Isolation::Worker ? 1 : 0));
    if (options->threads > budget.children) {
      err << "note: running up to " << budget.children << " cases at once instead of "
          << options->threads << ": the limit of " << budget.open_files_limit
          << " open files allows no more\n";
      options->threads = budget.children;
    }
  }
  std::optional<std::uint64_t> seed = options->shuffle_seed;
  if (options->shuffle && !seed) {
    seed = random_seed();
  }
  if (seed) {
    shuffle(selection.cases, *seed);
  }
  const bool colors = options->color == detail::ColorChoice::Always ||
                      (options->color == detail::ColorChoice::Auto && auto_colors);
  const std::unique_ptr<detail::Reporter> reporter =
      options->format == detail::Format::Json
          ? detail::json_reporter(out, options->isolation)
          : detail::text_reporter(out, options->format == detail::Format::Terse, colors);

  const auto started = std::chrono::steady_clock::now();
  detail::RunResult result;
  {
    // Workers that were told to stop may still run beside those that replace them.
    const std::size_t children = std::min(options->threads, selection.cases.size());
    detail::InterruptScope interrupt(isolation == detail::Isolation::Process  ? children
                                     : isolation == detail::Isolation::Worker ? 2 * children
                                                                              : 0);
    reporter->started(selection.cases.size(), selection.filtered_out, seed);
    switch (isolation) {
      case detail::Isolation::Process:
        result = detail::run_isolated(selection.cases, *options, *reporter, interrupt);
        break;
      case detail::Isolation::Worker:
        result = detail::run_in_workers(selection.cases, *options, *reporter, interrupt);
        break;
      case detail::Isolation::None:
        result = detail::run_in_process(selection.cases, *options, *reporter);
        break;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  Finished finished = sort_finished(selection.cases, result);
  if (result.stop) {
    reporter->interrupted(*result.stop, finished.stopped, finished.not_run);
  }
  reporter->ended(finished.cases, finished.outcomes, selection.filtered_out, elapsed);

  if (junit.is_open()) {
    // Cases that did not finish are skipped there, with the reason.
    const std::string not_run = result.stop ? "not run: " + detail::stop_text(*result.stop) : "";
    std::vector<detail::Outcome> outcomes;
    outcomes.reserve(selection.cases.size());
    for (std::size_t i = 0; i < selection.cases.size(); ++i) {
      const std::optional<detail::Outcome>& outcome = result.outcomes[i];
      outcomes.push_back(outcome ? *outcome
                                 : detail::make_outcome(detail::Status::Ignored, not_run,
                                                        detail::position_of(*selection.cases[i])));
    }
    detail::write_junit(junit, base_name(program), selection.cases, outcomes, elapsed);
    junit.close();
    if (!junit) {
      err << "error: cannot write the JUnit report '" << junit_path << "'\n";
      return EXIT_USAGE;
    }
  }
  if (result.stop) {
    if (result.stop->signal != 0) {
      return EXIT_SIGNAL_BASE + result.stop->signal;
    }
    err << "error: " << result.stop->error << '\n';
    return EXIT_USAGE;
  }
  const bool all_passed = std::ranges::none_of(
      finished.outcomes,
      [](const detail::Outcome& outcome) { return outcome.status == detail::Status::Failed; });
  return all_passed ? empty_status : EXIT_CASE_FAILED;
}

}  // namespace zel_check
