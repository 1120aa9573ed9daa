#include "zel_check/runner.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zel_check/check.hpp"

namespace zel_check {
namespace {

constexpr std::string_view USAGE =
    " [OPTIONS] [FILTERS...]\n"
    "\n"
    "Runs the cases whose names contain any FILTER (all cases when none is given).\n"
    "\n"
    "options:\n"
    "  --exact               a filter must equal the whole case name\n"
    "  --skip FILTER         leave out cases whose names contain FILTER (repeatable)\n"
    "  --list                print the selected cases, one name per line, and run nothing\n"
    "  --ignored             run only the ignored cases\n"
    "  --include-ignored     run the ignored cases too\n"
    "  --test-threads N      run up to N cases at once (default: hardware threads)\n"
    "  -q, --quiet           one character per case instead of one line\n"
    "  -h, --help            print this help\n"
    "\n"
    "exit status: 0 every case passed, 1 a case failed, 2 bad usage\n";

void print_usage(std::ostream& out, std::string_view program) {
  out << "usage: " << program << USAGE;
}

enum class IgnoredCases : std::uint8_t { Skip, Only, Include };

struct Options {
  std::vector<std::string_view> filters;
  std::vector<std::string_view> skips;
  bool exact = false;
  bool list = false;
  bool quiet = false;
  bool help = false;
  IgnoredCases ignored = IgnoredCases::Skip;
  std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
};

std::optional<std::size_t> parse_count(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  bool only_filters = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_filters || !arg.starts_with('-') || arg == "-") {
      options.filters.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_filters = true;
      continue;
    }
    // An option's value follows it as the next argument or after "=".
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const auto quoted = [](std::string_view text) { return "'" + std::string(text) + "'"; };
    const bool takes_value = arg == "--skip" || arg == "--test-threads";
    if (takes_value && !value) {
      if (i + 1 == args.size()) {
        return std::unexpected("option " + quoted(arg) + " needs a value");
      }
      value = args[++i];
    } else if (!takes_value && value) {
      return std::unexpected("option " + quoted(arg) + " takes no value");
    }

    if (arg == "--exact") {
      options.exact = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--ignored") {
      options.ignored = IgnoredCases::Only;
    } else if (arg == "--include-ignored") {
      options.ignored = IgnoredCases::Include;
    } else if (arg == "--skip") {
      options.skips.push_back(*value);
    } else if (arg == "--test-threads") {
      const auto count = parse_count(*value);
      if (!count) {
        return std::unexpected("invalid value " + quoted(*value) +
                               " for '--test-threads': expected a whole number of 1 or more");
      }
      options.threads = *count;
    } else {
      return std::unexpected("unknown option " + quoted(arg));
    }
  }
  return options;
}

bool name_matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != name.npos;
}

struct Selection {
  std::vector<const Case*> cases;
  std::size_t filtered_out = 0;
};

Selection select_cases(std::span<const Case> table, const Options& options) {
  Selection selection;
  for (const Case& row : table) {
    const auto matches = [&](std::string_view filter) {
      return name_matches(row.name, filter, options.exact);
    };
    const bool wanted =
        (options.filters.empty() || std::ranges::any_of(options.filters, matches)) &&
        std::ranges::none_of(
            options.skips,
            [&](std::string_view skip) { return name_matches(row.name, skip, options.exact); }) &&
        (options.ignored != IgnoredCases::Only || row.ignored);
    if (wanted) {
      selection.cases.push_back(&row);
    } else {
      ++selection.filtered_out;
    }
  }
  return selection;
}

enum class Status : std::uint8_t { Passed, Failed, Ignored };

struct Outcome {
  Status status = Status::Passed;
  std::string message;  // failure message, or the reason an ignored case was not run
  std::string location;
};

std::string position(std::string_view file, std::size_t line, std::size_t column) {
  std::string text(file);
  text += ':' + std::to_string(line) + ':' + std::to_string(column);
  return text;
}

std::string position_of(const Case& row) {
  return position(row.source_file, row.start_line, row.start_column);
}

// Runs the case function and turns how it ended into a failure message, if any.
std::optional<Outcome> run_function(const Case& row) {
  try {
    CaseResult result = row.function();
    if (!result) {
      return Outcome{Status::Failed, std::move(result).error(), position_of(row)};
    }
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    const std::source_location& where = failure.location();
    return Outcome{Status::Failed, failure.message(),
                   position(where.file_name(), where.line(), where.column())};
  } catch (const std::exception& error) {
    return Outcome{Status::Failed, std::string("case threw an exception: ") + error.what(),
                   position_of(row)};
  } catch (...) {
    return Outcome{Status::Failed, "case threw an exception that is not a std::exception",
                   position_of(row)};
  }
}

Outcome run_case(const Case& row, IgnoredCases ignored) {
  if (row.ignored && ignored == IgnoredCases::Skip) {
    return {Status::Ignored, std::string(row.ignore_reason.value_or("")), {}};
  }
  if (row.compile_fail || row.no_run) {
    return {Status::Ignored, "not run", {}};
  }
  std::optional<Outcome> failure = run_function(row);
  const ExpectedFailure& expected = row.expected_failure;
  switch (expected.kind) {
    case FailureExpectation::None:
      return failure ? std::move(*failure) : Outcome{};
    case FailureExpectation::Any:
      if (failure) {
        return {};
      }
      return {Status::Failed, "case passed but was expected to fail", position_of(row)};
    case FailureExpectation::WithMessage:
      if (!failure) {
        return {Status::Failed,
                "case passed but was expected to fail with a message containing \"" +
                    std::string(expected.message) + '"',
                position_of(row)};
      }
      if (failure->message.find(expected.message) == std::string::npos) {
        return {Status::Failed,
                "case failed, but its message does not contain the expected \"" +
                    std::string(expected.message) + "\"; it was:\n" + failure->message,
                std::move(failure->location)};
      }
      return {};
  }
  return failure ? std::move(*failure) : Outcome{};
}

class Reporter {
 public:
  Reporter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void start(std::size_t count) {
    out_ << "\nrunning " << count << (count == 1 ? " case\n" : " cases\n");
  }

  void finished(const Case& row, const Outcome& outcome) {
    const std::scoped_lock lock(mutex_);
    if (quiet_) {
      out_ << (outcome.status == Status::Passed   ? '.'
               : outcome.status == Status::Failed ? 'F'
                                                  : 'i');
    } else {
      out_ << "case " << row.name << " ... ";
      switch (outcome.status) {
        case Status::Passed:
          out_ << "ok\n";
          break;
        case Status::Failed:
          out_ << "FAILED\n";
          break;
        case Status::Ignored:
          out_ << (outcome.message.empty() ? "ignored" : "ignored, " + outcome.message) << '\n';
          break;
      }
    }
    out_.flush();
  }

  void summary(std::span<const Case* const> cases, std::span<const Outcome> outcomes,
               std::size_t filtered_out, std::chrono::duration<double> elapsed) {
    if (quiet_) {
      out_ << '\n';
    }
    std::size_t counts[3] = {};
    for (const Outcome& outcome : outcomes) {
      ++counts[static_cast<std::size_t>(outcome.status)];
    }
    const std::size_t failed = counts[static_cast<std::size_t>(Status::Failed)];
    if (failed != 0) {
      out_ << "\nfailures:\n";
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (outcomes[i].status == Status::Failed) {
          out_ << "\n---- " << cases[i]->name << " ----\n"
               << outcomes[i].message << "\n  at " << outcomes[i].location << '\n';
        }
      }
      out_ << "\nfailures:\n";
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (outcomes[i].status == Status::Failed) {
          out_ << "    " << cases[i]->name << '\n';
        }
      }
    }
    out_ << "\nresult: " << (failed == 0 ? "ok" : "FAILED") << ". "
         << counts[static_cast<std::size_t>(Status::Passed)] << " passed; " << failed << " failed; "
         << counts[static_cast<std::size_t>(Status::Ignored)] << " ignored; " << filtered_out
         << " filtered out; finished in " << std::fixed << std::setprecision(2) << elapsed.count()
         << "s\n\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
  bool quiet_;
  std::mutex mutex_;
};

std::vector<std::string_view>& process_arguments() {
  static std::vector<std::string_view> arguments;
  return arguments;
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
  const int status = run(table, process_arguments(), std::cout, std::cerr);
  if (status != EXIT_PASSED) {
    std::exit(status);
  }
}

int run(std::span<const Case> table, std::span<const std::string_view> args, std::ostream& out,
        std::ostream& err) {
  const std::string_view program = args.empty() ? "selfcheck" : args.front();
  auto options = parse_options(args);
  if (!options) {
    err << "error: " << options.error() << "\n\n";
    print_usage(err, program);
    return EXIT_USAGE;
  }
  if (options->help) {
    print_usage(out, program);
    return EXIT_PASSED;
  }
  const Selection selection = select_cases(table, *options);
  if (options->list) {
    for (const Case* row : selection.cases) {
      out << row->name << '\n';
    }
    return EXIT_PASSED;
  }

  const auto started = std::chrono::steady_clock::now();
  Reporter reporter(out, options->quiet);
  reporter.start(selection.cases.size());
  std::vector<Outcome> outcomes(selection.cases.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < selection.cases.size(); i = next++) {
      outcomes[i] = run_case(*selection.cases[i], options->ignored);
      reporter.finished(*selection.cases[i], outcomes[i]);
    }
  };
  const std::size_t workers = std::min(options->threads, selection.cases.size());
  if (workers <= 1) {
    work();  // one after another, in table order, on this thread
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      pool.emplace_back(work);
    }
  }
  reporter.summary(selection.cases, outcomes, selection.filtered_out,
                   std::chrono::steady_clock::now() - started);
  const bool all_passed = std::ranges::none_of(
      outcomes, [](const Outcome& outcome) { return outcome.status == Status::Failed; });
  return all_passed ? EXIT_PASSED : EXIT_CASE_FAILED;
}

}  // namespace zel_check
