// The runner's command line: each option declared once, in `OPTIONS`, from which parsing, the
// usage and the check of which options take a value are derived.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "os/resources.hpp"
#include "plan/options.hpp"
#include "plan/selection.hpp"

namespace zel_check::detail {
namespace {

constexpr std::string_view USAGE_HEAD =
    " [OPTIONS] [FILTERS...]\n"
    "\n"
    "Runs the cases whose names contain any FILTER (all cases when none is given).\n"
    "\n"
    "options:\n";

constexpr std::string_view USAGE_TAIL =
    "\n"
    "A filter given by TESTBRIDGE_TEST_ONLY applies when none is given here.\n"
    "\n"
    "exit status:\n"
    "  0    every selected case passed\n"
    "  1    a case failed (in any repetition, --fail-fast or not), or a case ended\n"
    "       the process under --isolation none\n"
    "  2    bad usage, a bad environment variable, a case name twice in the table,\n"
    "       no JUnit report or shard status file, or no case process could start\n"
    "  3    no case selected, with --fail-if-no-cases\n"
    "  4    every case selected by --exact is ignored, so none ran\n"
    "  killed by signal N when signal N interrupted the run (128+N from run)\n";

// Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "'" + std::string.
std::string quoted(std::string_view text) { return std::string("'").append(text).append("'"); }

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

#ifndef __cpp_lib_to_chars
// libc++ 19 reads only integers with std::from_chars. strtod reads the same decimal forms (with
// the C locale's decimal point, which the self-check never changes), and also leading white
// space, a '+' sign, hexadecimal, infinity and NaN: those are refused first.
template <>
std::optional<double> parse_number<double>(std::string_view text) {
  if (text.empty() || text.front() == '+' ||
      text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  char* end = nullptr;
  const double value = std::strtod(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size()) {
    return std::nullopt;
  }
  return value;
}
#endif

// The value among `names` that `text` names, by position.
template <class Enum, std::size_t N>
std::optional<Enum> parse_choice(std::string_view text,
                                 const std::array<std::pair<std::string_view, Enum>, N>& names) {
  for (const auto& [name, value] : names) {
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::string invalid_value(std::string_view value, std::string_view option,
                          std::string_view expected) {
  return "invalid value " + quoted(value) + " for " + quoted(option) + ": expected " +
         std::string(expected);
}

constexpr std::array FORMATS{std::pair{std::string_view("pretty"), Format::Pretty},
                             std::pair{std::string_view("terse"), Format::Terse},
                             std::pair{std::string_view("json"), Format::Json}};
constexpr std::array ISOLATIONS{std::pair{std::string_view("process"), Isolation::Process},
                                std::pair{std::string_view("worker"), Isolation::Worker},
                                std::pair{std::string_view("none"), Isolation::None}};
constexpr std::array COLORS{std::pair{std::string_view("auto"), ColorChoice::Auto},
                            std::pair{std::string_view("always"), ColorChoice::Always},
                            std::pair{std::string_view("never"), ColorChoice::Never}};

// What an option does to the options read so far, given its value (empty for a flag); false when
// it refuses the value.
using Setter = bool (*)(Options&, std::string_view value);

// Sets `Member` to `Value`, whatever the option's value: a flag's setter.
template <auto Member, auto Value>
bool set_to(Options& options, std::string_view /*value*/) {
  options.*Member = Value;
  return true;
}

// Sets `Member` to the value as given.
template <auto Member>
bool set_text(Options& options, std::string_view value) {
  options.*Member = value;
  return true;
}

// Adds the value to the list `Member`.
template <auto Member>
bool add_text(Options& options, std::string_view value) {
  (options.*Member).push_back(value);
  return true;
}

// Sets `Member` to the value, a whole number of 1 or more.
template <auto Member>
bool set_count(Options& options, std::string_view value) {
  const std::size_t count = parse_number<std::size_t>(value).value_or(0);
  if (count == 0) {
    return false;
  }
  options.*Member = count;
  return true;
}

// Sets `Member` to the value among `Names` that the value names.
template <auto Member, const auto& Names>
bool set_choice(Options& options, std::string_view value) {
  const auto choice = parse_choice(value, Names);
  if (!choice) {
    return false;
  }
  options.*Member = *choice;
  return true;
}

// One option of the command line, declared once: parsing, the usage and the check of whether it
// takes a value all read it from `OPTIONS`.
struct Option {
  std::string_view name;  ///< "--name"
  // A row leaves out what it does not have; clang's -Wextra asks for a member's initializer then.
  // NOLINTBEGIN(readability-redundant-member-init)
  std::string_view short_name{};  ///< "-n", or empty
  std::string_view value_name{};  ///< how the usage names its value; empty for a flag
  std::string_view help{};        ///< its lines in the usage, split by '\n'; empty: not shown
  std::string_view expected{};    ///< what a value that `set` refuses should have been
  // NOLINTEND(readability-redundant-member-init)
  Setter set = nullptr;
};

// In the order of the usage.
constexpr std::array OPTIONS{
    Option{.name = "--exact",
           .help = "a filter must equal the whole case name",
           .set = set_to<&Options::exact, true>},
    Option{.name = "--skip",
           .value_name = "FILTER",
           .help = "leave out cases whose names contain FILTER (repeatable)",
           .set = add_text<&Options::skips>},
    Option{.name = "--list",
           .help = "print the selected cases, one name per line, and run\n"
                   "nothing; with --format json, one JSON object per case",
           .set = set_to<&Options::list, true>},
    Option{.name = "--ignored",
           .help = "run only the ignored cases",
           .set = set_to<&Options::ignored, IgnoredCases::Only>},
    Option{.name = "--include-ignored",
           .help = "run the ignored cases too",
           .set = set_to<&Options::ignored, IgnoredCases::Include>},
    Option{.name = "--test-threads",
           .value_name = "N",
           .help = "run up to N cases at once (default: the CPUs it may use)",
           .expected = "a whole number of 1 or more",
           .set = set_count<&Options::threads>},
    Option{.name = "--isolation",
           .value_name = "MODE",
           .help = "worker: cases run one after another in up to N worker\n"
                   "processes, a crash ends only its worker (default);\n"
                   "process: each case in a child process of its own;\n"
                   "none: every case in this process, on threads",
           .expected = "process, worker or none",
           .set = set_choice<&Options::isolation, ISOLATIONS>},
    Option{.name = "--timeout",
           .value_name = "SECONDS",
           .help = "stop a case that runs longer (not with --isolation\n"
                   "none; above 1e9: no limit)",
           .expected = "a number of seconds above 0",
           .set =
               [](Options& options, std::string_view value) {
                 const auto seconds = parse_number<double>(value);
                 if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
                   return false;
                 }
                 options.timeout_seconds = seconds;
                 return true;
               }},
    Option{.name = "--shuffle",
           .help = "run the cases in a random order, a new one for each\n"
                   "repetition; the seed is printed",
           .set = set_to<&Options::shuffle, true>},
    Option{.name = "--shuffle-seed",
           .value_name = "N",
           .help = "run the cases in the order that seed N gives",
           .expected = "a whole number from 0 to 2^64 - 1",
           .set =
               [](Options& options, std::string_view value) {
                 options.shuffle_seed = parse_number<std::uint64_t>(value);
                 return options.shuffle_seed.has_value();
               }},
    Option{.name = "--shard",
           .value_name = "INDEX/COUNT",
           .help = "run only shard INDEX (from 0) of COUNT shards of the\n"
                   "selected cases (default: TEST_SHARD_INDEX and\n"
                   "TEST_TOTAL_SHARDS, or GTEST_SHARD_INDEX and\n"
                   "GTEST_TOTAL_SHARDS, when set)",
           .expected = "INDEX/COUNT, whole numbers with INDEX below COUNT",
           .set =
               [](Options& options, std::string_view value) {
                 options.shard = parse_shard(value);
                 return options.shard.has_value();
               }},
    Option{.name = "--fail-if-no-cases",
           .help = "fail (exit status 3) when the filters select no case",
           .set = set_to<&Options::fail_if_no_cases, true>},
    Option{.name = "--fail-fast",
           .help = "start no new case once a case failed; the cases not\n"
                   "run are named",
           .set = set_to<&Options::fail_fast, true>},
    Option{.name = "--repeat",
           .value_name = "N",
           .help = "run the selected cases N times",
           .expected = "a whole number of 1 or more",
           .set = set_count<&Options::repeat>},
    Option{.name = "--until-failure",
           .help = "run the selected cases again until a repetition has a\n"
                   "failed case (with --repeat N: at most N times)",
           .set = set_to<&Options::until_failure, true>},
    Option{.name = "--format",
           .value_name = "FORMAT",
           .help = "pretty (default), terse (one character per case) or\n"
                   "json",
           .expected = "pretty, terse or json",
           .set = set_choice<&Options::format, FORMATS>},
    Option{.name = "--quiet",
           .short_name = "-q",
           .help = "the same as --format terse",
           .set = set_to<&Options::format, Format::Terse>},
    Option{.name = "--junit",
           .value_name = "FILE",
           .help = "also write a JUnit XML report to FILE (default:\n"
                   "XML_OUTPUT_FILE when set; --gtest_output=xml:FILE\n"
                   "does the same)",
           .set = set_text<&Options::junit_path>},
    // GoogleTest's way of asking for the JUnit report, as test drivers pass it; not in the usage.
    Option{.name = "--gtest_output",
           .value_name = "xml:FILE",
           .expected = "xml:FILE",
           .set =
               [](Options& options, std::string_view value) {
                 constexpr std::string_view XML = "xml:";
                 if (!value.starts_with(XML) || value.size() == XML.size()) {
                   return false;
                 }
                 options.junit_path = value.substr(XML.size());
                 return true;
               }},
    Option{.name = "--durations",
           .value_name = "FILE",
           .help = "keep the cases' durations in FILE, to start the longest\n"
                   "first next time (default: in XDG_CACHE_HOME or\n"
                   "~/.cache; none: keep none)",
           .expected = "a file, or none",
           .set =
               [](Options& options, std::string_view value) {
                 options.durations = value;
                 return !value.empty();
               }},
    Option{.name = "--color",
           .value_name = "WHEN",
           .help = "auto (default: a terminal, unless NO_COLOR is set),\n"
                   "always, never",
           .expected = "auto, always or never",
           .set = set_choice<&Options::color, COLORS>},
    Option{.name = "--help",
           .short_name = "-h",
           .help = "print this help",
           .set = set_to<&Options::help, true>},
};

// Each name reaches one option.
constexpr bool names_are_unique() {
  std::vector<std::string_view> names;
  for (const Option& option : OPTIONS) {
    names.push_back(option.name);
    if (!option.short_name.empty()) {
      names.push_back(option.short_name);
    }
  }
  std::ranges::sort(names);
  return std::ranges::adjacent_find(names) == names.end();
}
static_assert(names_are_unique());

// "-q, --quiet" or "--skip FILTER", as the usage shows an option.
std::string usage_label(const Option& option) {
  std::string label;
  if (!option.short_name.empty()) {
    label.append(option.short_name).append(", ");
  }
  label.append(option.name);
  if (!option.value_name.empty()) {
    label.append(" ").append(option.value_name);
  }
  return label;
}

// The option that `name` names, or null.
const Option* find_option(std::string_view name) noexcept {
  const auto* const found = std::ranges::find_if(OPTIONS, [name](const Option& option) {
    return option.name == name || option.short_name == name;
  });
  return found == OPTIONS.end() ? nullptr : found;
}

}  // namespace

std::string_view isolation_name(Isolation isolation) noexcept {
  return std::ranges::find(ISOLATIONS, isolation, &decltype(ISOLATIONS)::value_type::second)->first;
}

void print_usage(std::ostream& out, std::string_view program) {
  // The help of every option starts in one column, two spaces after the widest label.
  std::size_t width = 0;
  for (const Option& option : OPTIONS) {
    if (!option.help.empty()) {
      width = std::max(width, usage_label(option).size());
    }
  }
  const std::string indent(2 + width + 2, ' ');
  out << "usage: " << program << USAGE_HEAD;
  for (const Option& option : OPTIONS) {
    if (option.help.empty()) {
      continue;
    }
    const std::string label = usage_label(option);
    out << "  " << label << std::string_view(indent).substr(2 + label.size());
    for (std::string_view help = option.help;;) {
      const std::size_t end = std::min(help.find('\n'), help.size());
      out << help.substr(0, end) << '\n';
      if (end == help.size()) {
        break;
      }
      help.remove_prefix(end + 1);
      out << indent;
    }
  }
  out << USAGE_TAIL;
}

bool auto_color(bool terminal, const char* no_color) noexcept {
  return terminal && (no_color == nullptr || *no_color == '\0');
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  options.threads = available_cpus();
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
    if (const auto equals = arg.find('=');
        arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const Option* const option = find_option(arg);
    if (option == nullptr) {
      return std::unexpected("unknown option " + quoted(arg));
    }
    const bool takes_value = !option->value_name.empty();
    if (takes_value && !value) {
      if (i + 1 == args.size()) {
        return std::unexpected("option " + quoted(arg) + " needs a value");
      }
      value = args[++i];
    } else if (!takes_value && value) {
      return std::unexpected("option " + quoted(arg) + " takes no value");
    }
    if (const std::string_view given = value.value_or(std::string_view());
        !option->set(options, given)) {
      return std::unexpected(invalid_value(given, arg, option->expected));
    }
  }
  if (options.timeout_seconds && options.isolation == Isolation::None) {
    return std::unexpected("option '--timeout' needs '--isolation=process' or 'worker'");
  }
  return options;
}

}  // namespace zel_check::detail
