#include "zel_check/runner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <numeric>
#include <random>
#include <variant>

#include "check/outcome.hpp"
#include "os/reaping.hpp"
#include "os/resources.hpp"
#include "os/terminal_width.hpp"
#include "plan/durations.hpp"
#include "plan/selection.hpp"
#include "report/report_output.hpp"
#include "report/reporter.hpp"
#include "run/dispatcher.hpp"

namespace zel_check {
namespace {

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32U) ^ device();
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An interrupted run exits with this plus the signal's number, as a shell reports it.
constexpr int EXIT_SIGNAL_BASE = 128;

std::vector<std::string_view>& process_arguments() {
  static std::vector<std::string_view> arguments;
  return arguments;
}

// The process's command line as the kernel keeps it, when `startup` was not called: its
// arguments, each ended by a NUL. None when it cannot be read.
std::optional<std::vector<std::string_view>> read_command_line() {
  static std::string text;  // the arguments' storage, for the rest of the process
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  auto read = detail::read_all(fd);
  ::close(fd);
  if (!read || read->empty() || read->back() != '\0') {
    return std::nullopt;
  }
  text = std::move(*read);
  std::vector<std::string_view> arguments;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\0');
    arguments.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

std::optional<std::string_view> process_environment(std::string_view name) {
  const char* const value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

// Opens the JUnit report's file, high in the descriptor table and closed on exec, so that no
// case reaches it by a stale descriptor number.
std::expected<int, std::string> open_junit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected("cannot write the JUnit report '" + path + "': " + std::strerror(errno));
  }
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, detail::HIGH_DESCRIPTOR);
  if (high < 0) {
    return fd;
  }
  ::close(fd);
  return high;
}

// The first name that stands twice in `table`, said with both rows; none when each is alone.
std::optional<std::string> duplicate_name(std::span<const Case> table) {
  std::vector<std::uint32_t> rows(table.size());
  // NOLINTNEXTLINE(modernize-use-ranges): g++ 12 has no ranges::iota
  std::iota(rows.begin(), rows.end(), std::uint32_t{0});
  // By name, and of equal names the earlier row first.
  std::ranges::sort(rows, {}, [&](std::uint32_t row) { return std::pair(table[row].name, row); });
  const auto twice =
      std::ranges::adjacent_find(rows, {}, [&](std::uint32_t row) { return table[row].name; });
  if (twice == rows.end()) {
    return std::nullopt;
  }
  const auto row_text = [&](std::uint32_t row) {
    const Case& entry = table[row];
    return "row " + std::to_string(row + 1) + " (" + std::string(entry.source_file) + ':' +
           std::to_string(entry.start_line) + ':' + std::to_string(entry.start_column) + ')';
  };
  return "the case name '" + std::string(table[*twice].name) + "' stands twice in the table, " +
         row_text(*twice) + " and " + row_text(*std::next(twice));
}

// Cases are forked from the calling thread alone: a lock another thread holds stays held in
// them. Such threads are said before any case runs.
void warn_of_threads(std::ostream& err) {
  const std::optional<std::size_t> others = detail::other_threads();
  if (others.value_or(0) != 0) {
    err << "warning: " << *others << (*others == 1 ? " other thread runs" : " other threads run")
        << " in this process; the cases' processes are forked with this thread only, and a lock "
           "another thread holds stays held in them (start threads after the run, or use "
           "--isolation none)\n";
  }
}

// What the report's stream is shown on.
struct Screen {
  bool auto_colors = false;        ///< what `--color auto` means
  std::size_t terminal_width = 0;  ///< its columns when it is a terminal; otherwise 0
  int terminal_fd = -1;            ///< the terminal, whose width the status line follows
};

// The columns a terminal that does not say is taken to have.
constexpr std::size_t USUAL_WIDTH = 80;

int run_on(std::span<const Case> table, std::span<const std::string_view> args,
           const Environment& environment, std::ostream& out, std::ostream& err, Screen screen);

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
  if (process_arguments().empty()) {  // `startup` was not called
    auto arguments = read_command_line();
    if (!arguments) {
      std::fputs(
          "error: zel_check::run_static cannot read this process's command line "
          "(/proc/self/cmdline); call zel_check::startup(argc, argv) in main before it\n",
          stderr);
      std::exit(EXIT_USAGE);
    }
    process_arguments() = std::move(*arguments);
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const Screen screen{detail::auto_color(terminal, std::getenv("NO_COLOR")),
                      terminal ? detail::terminal_columns(STDOUT_FILENO, USUAL_WIDTH) : 0,
                      terminal ? STDOUT_FILENO : -1};
  int status = EXIT_PASSED;
  {
    detail::ReportOutput report;
    status =
        run_on(table, process_arguments(), process_environment, report.stream(), std::cerr, screen);
  }
  if (status > EXIT_SIGNAL_BASE) {
    // Interrupted: after its report the runner ends by the signal, as a program that does not
    // catch it would, so that a shell stops a loop that runs it.
    const int signal = status - EXIT_SIGNAL_BASE;
    std::signal(signal, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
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
  return run_on(table, args, environment, out, err, Screen{auto_colors, 0});
}

namespace {

// A run as its command line and environment configure it: its options and its cases.
struct Configured {
  detail::Options options;
  detail::Selection selection;
  int empty_status = EXIT_PASSED;  ///< the status of a run that ran no case
};

// Reads the command line and the environment and selects the cases; the exit status instead
// when the run ends here (a usage error, --help, --list).
std::variant<Configured, int> configure(std::span<const Case> table,
                                        std::span<const std::string_view> args,
                                        std::string_view program, const Environment& environment,
                                        std::ostream& out, std::ostream& err) {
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
  // A name must say which case it is: ctest, JUnit readers and filters go by it.
  if (const auto twice = duplicate_name(table)) {
    err << "error: " << *twice << '\n';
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
  return Configured{std::move(*options), std::move(selection), empty_status};
}

// Where a run reports: its reporters, and the width of the terminal that the status line
// follows while the run lasts.
struct Reports {
  std::optional<detail::TerminalWidth> width;
  detail::Reporters reporters;
};

// Makes the reporters that `options` ask for into `reports`; the reason when one cannot be made.
// The report and the notice of long cases are flushed at once on a terminal, where a person
// watches, and on a short timer into a file or a pipe; on a terminal the text report has the
// status line under it.
std::optional<std::string> make_reporters(const detail::Options& options, std::string_view program,
                                          const Screen& screen, std::ostream& out,
                                          std::ostream& err, Reports& reports) {
  const bool colors = options.color == detail::ColorChoice::Always ||
                      (options.color == detail::ColorChoice::Auto && screen.auto_colors);
  const bool terminal = screen.terminal_width != 0;
  auto shown = std::make_unique<detail::Reporters>();
  const detail::TextStyle style{.terse = options.format == detail::Format::Terse,
                                .color = colors,
                                .escape = terminal,
                                .blank_first = terminal};
  const bool json = options.format == detail::Format::Json;
  if (json) {
    shown->add(detail::json_reporter(out, options.isolation));
  } else if (auto text = detail::text_reporter(out, style)) {
    shown->add(std::move(*text));
  } else {
    return text.error();
  }
  shown->add(detail::long_case_notice(err, terminal));
  if (terminal && !json) {
    std::function<std::size_t()> columns = [fixed = screen.terminal_width] { return fixed; };
    if (screen.terminal_fd >= 0) {
      columns = [&width = reports.width] { return width->width(); };
      reports.width.emplace(screen.terminal_fd, screen.terminal_width);
    }
    reports.reporters.add(detail::status_line(std::move(shown), out, style, std::move(columns)));
  } else {
    reports.reporters.add(detail::paced_flush(std::move(shown), out, terminal));
  }
  if (const std::optional<std::string_view> junit_path = options.junit_path) {
    const auto fd = open_junit(std::string(*junit_path));
    auto junit = fd ? detail::junit_reporter(*fd, base_name(program)) : std::unexpected(fd.error());
    if (!junit) {
      return junit.error();
    }
    reports.reporters.add(std::move(*junit));
  }
  return std::nullopt;
}

// Fits the run to what the machine allows its isolation mode: the threads of the process are
// warned of before a mode forks, and no more cases run at once than the limit of open files
// allows.
void fit_to_machine(const detail::ExecutionMode& mode, detail::Options& options,
                    std::ostream& err) {
  if (mode.forks) {
    warn_of_threads(err);
  }
  if (mode.descriptors_per_slot != 0) {
    const detail::DescriptorBudget budget = detail::descriptor_budget(mode.descriptors_per_slot);
    if (options.threads > budget.children) {
      err << "note: running up to " << budget.children << " cases at once instead of "
          << options.threads << ": the limit of " << budget.open_files_limit
          << " open files allows no more\n";
      options.threads = budget.children;
    }
  }
}

// The exit status of a run that went as `verdict` says.
int exit_status(const detail::Verdict& verdict, const Configured& run, std::ostream& err) {
  // A run that `--fail-fast` stopped ends as a failed one.
  if (const auto& stop = verdict.stop; stop && !stop->after_failure) {
    if (stop->signal != 0) {
      return EXIT_SIGNAL_BASE + stop->signal;
    }
    err << "error: " << stop->error << '\n';
    return EXIT_USAGE;
  }
  if (!verdict.failed_repetitions.empty()) {
    return EXIT_CASE_FAILED;
  }
  // Ignored, or skipped as they ran.
  if (run.options.exact && verdict.only_ignored) {
    return EXIT_IGNORED;
  }
  return run.empty_status;
}

int run_on(std::span<const Case> table, std::span<const std::string_view> args,
           const Environment& environment, std::ostream& out, std::ostream& err, Screen screen) {
  const std::string_view program = args.empty() ? "selfcheck" : args.front();
  auto configured = configure(table, args, program, environment, out, err);
  if (const int* status = std::get_if<int>(&configured)) {
    return *status;
  }
  auto& run = std::get<Configured>(configured);
  Reports reports;
  if (auto error = make_reporters(run.options, program, screen, out, err, reports)) {
    err << "error: " << *error << '\n';
    return EXIT_USAGE;
  }
  detail::Reporters& reporters = reports.reporters;
  const detail::ExecutionMode& mode = detail::execution_mode(run.options.isolation);
  fit_to_machine(mode, run.options, err);
  std::optional<detail::DefaultSignal> child_signal;
  if (mode.forks) {
    child_signal.emplace(SIGCHLD);
  }
  std::optional<std::uint64_t> seed = run.options.shuffle_seed;
  if (run.options.shuffle && !seed) {
    seed = random_seed();
  }
  detail::CaseDurations durations(detail::durations_file(run.options, environment), table, err);
  reporters.add(durations.recorder());
  const auto known = durations.of(run.selection.cases);

  detail::Verdict verdict;
  {
    // A process holds a slot from its start until it is reaped: no more groups than slots.
    detail::InterruptScope interrupt(mode.forks ? run.options.threads : 0);
    verdict = detail::dispatch({run.selection.cases, run.selection.filtered_out, seed, known},
                               run.options, reporters, interrupt,
                               detail::execution_of(mode, run.selection.cases, interrupt));
  }
  durations.save(err);
  // A signal caught after the run last looked, before the signal handling was given back, ends
  // the process as any other.
  if (const int late = detail::InterruptScope::caught(); late != 0 && !verdict.stop) {
    verdict.stop = detail::Stop{late, {}};
  }
  if (const auto error = reporters.finish()) {
    err << "error: " << *error << '\n';
    return EXIT_USAGE;
  }
  return exit_status(verdict, run, err);
}

}  // namespace
}  // namespace zel_check
