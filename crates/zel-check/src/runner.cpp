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

// The seed of the repetition after one shuffled with `seed`: SplitMix64's step, so that each
// repetition has an order of its own, and a repetition's printed seed gives its order alone.
constexpr std::uint64_t next_seed(std::uint64_t seed) noexcept {
  std::uint64_t mixed = seed + 0x9e3779b97f4a7c15U;
  mixed = (mixed ^ (mixed >> 30U)) * 0xbf58476d1ce4e5b9U;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94d049bb133111ebU;
  return mixed ^ (mixed >> 31U);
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

// What the JUnit report holds of a run: its outcomes, and for each case that did not finish a
// skipped entry with the reason.
std::vector<detail::Outcome> junit_outcomes(std::span<const Case* const> cases,
                                            const detail::RunResult& result) {
  const std::string not_run = result.stop ? "not run: " + detail::stop_text(*result.stop) : "";
  std::vector<detail::Outcome> outcomes;
  outcomes.reserve(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<detail::Outcome>& outcome = result.outcomes[i];
    outcomes.push_back(outcome ? *outcome
                               : detail::make_outcome(detail::Status::Ignored, not_run,
                                                      detail::position_of(*cases[i])));
  }
  return outcomes;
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
  const detail::Selection selection = detail::select_cases(table, *options);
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
  const bool colors = options->color == detail::ColorChoice::Always ||
                      (options->color == detail::ColorChoice::Auto && auto_colors);
  const std::unique_ptr<detail::Reporter> reporter =
      options->format == detail::Format::Json
          ? detail::json_reporter(out, options->isolation)
          : detail::text_reporter(out, options->format == detail::Format::Terse, colors);

  // The selection runs once, `--repeat` times, or with `--until-failure` until a repetition has
  // a failed case (and at most `--repeat` times); a repetition that stops early (an interrupt,
  // `--fail-fast`, an error of the runner) ends the repeating. Where no selected case runs,
  // none can fail: then it runs once.
  const bool repeating = detail::repeats(*options);
  const bool any_runs = std::ranges::any_of(
      selection.cases, [&](const Case* row) { return !detail::not_run(*row, options->ignored); });
  const std::optional<std::size_t> repetitions =
      options->until_failure && any_runs ? options->repeat : options->repeat.value_or(1);
  std::vector<std::size_t> failed_repetitions;
  std::optional<detail::Stop> stop;
  if (repeating && junit.is_open()) {
    detail::write_junit_start(junit);
  }
  {
    // Workers that were told to stop may still run beside those that replace them.
    std::size_t groups = std::min(options->threads, selection.cases.size());
    if (isolation == detail::Isolation::Worker) {
      groups *= 2;
    } else if (isolation == detail::Isolation::None) {
      groups = 0;
    }
    detail::InterruptScope interrupt(groups);
    for (std::size_t repetition = 1;; ++repetition) {
      std::vector<const Case*> cases = selection.cases;
      if (seed) {
        shuffle(cases, *seed);
      }
      if (repeating) {
        reporter->repetition(repetition, repetitions);
      }
      reporter->started(cases.size(), selection.filtered_out, seed);
      const auto started = std::chrono::steady_clock::now();
      detail::RunResult result;
      switch (isolation) {
        case detail::Isolation::Process:
          result = detail::run_isolated(cases, *options, *reporter, interrupt);
          break;
        case detail::Isolation::Worker:
          result = detail::run_in_workers(cases, *options, *reporter, interrupt);
          break;
        case detail::Isolation::None:
          result = detail::run_in_process(cases, *options, *reporter);
          break;
      }
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
      const Finished finished = sort_finished(cases, result);
      if (result.stop) {
        reporter->interrupted(*result.stop, finished.stopped, finished.not_run);
      }
      reporter->ended(finished.cases, finished.outcomes, selection.filtered_out, elapsed);
      if (junit.is_open()) {
        const std::vector<detail::Outcome> outcomes = junit_outcomes(cases, result);
        if (repeating) {
          detail::write_junit_repetition(junit, base_name(program), repetition, cases, outcomes,
                                         elapsed);
        } else {
          detail::write_junit(junit, base_name(program), cases, outcomes, elapsed);
        }
      }
      const bool failed = std::ranges::any_of(
          finished.outcomes,
          [](const detail::Outcome& outcome) { return outcome.status == detail::Status::Failed; });
      if (failed) {
        failed_repetitions.push_back(repetition);
      }
      stop = std::move(result.stop);
      if (stop || (options->until_failure && failed) ||
          (repetitions && repetition == *repetitions)) {
        if (repeating) {
          reporter->repeated(repetition, failed_repetitions);
        }
        break;
      }
      if (seed) {
        seed = next_seed(*seed);
      }
    }
  }

  if (junit.is_open()) {
    if (repeating) {
      detail::write_junit_end(junit);
    }
    junit.close();
    if (!junit) {
      err << "error: cannot write the JUnit report '" << junit_path << "'\n";
      return EXIT_USAGE;
    }
  }
  // A run that `--fail-fast` stopped ends as a failed one.
  if (stop && !stop->after_failure) {
    if (stop->signal != 0) {
      return EXIT_SIGNAL_BASE + stop->signal;
    }
    err << "error: " << stop->error << '\n';
    return EXIT_USAGE;
  }
  return failed_repetitions.empty() ? empty_status : EXIT_CASE_FAILED;
}

}  // namespace zel_check
