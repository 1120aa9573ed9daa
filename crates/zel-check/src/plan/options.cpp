// The runner's command line.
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

constexpr std::string_view USAGE =
    " [OPTIONS] [FILTERS...]\n"
    "\n"
    "Runs the cases whose names contain any FILTER (all cases when none is given).\n"
    "\n"
    "options:\n"
    "  --exact              a filter must equal the whole case name\n"
    "  --skip FILTER        leave out cases whose names contain FILTER (repeatable)\n"
    "  --list               print the selected cases, one name per line, and run\n"
    "                       nothing; with --format json, one JSON object per case\n"
    "  --ignored            run only the ignored cases\n"
    "  --include-ignored    run the ignored cases too\n"
    "  --test-threads N     run up to N cases at once (default: hardware threads)\n"
    "  --isolation MODE     worker: cases run one after another in up to N worker\n"
    "                       processes, a crash ends only its worker (default);\n"
    "                       process: each case in a child process of its own;\n"
    "                       none: every case in this process, on threads\n"
    "  --timeout SECONDS    stop a case that runs longer (not with --isolation\n"
    "                       none; above 1e9: no limit)\n"
    "  --shuffle            run the cases in a random order, a new one for each\n"
    "                       repetition; the seed is printed\n"
    "  --shuffle-seed N     run the cases in the order that seed N gives\n"
    "  --shard INDEX/COUNT  run only shard INDEX (from 0) of COUNT shards of the\n"
    "                       selected cases (default: TEST_SHARD_INDEX and\n"
    "                       TEST_TOTAL_SHARDS, or GTEST_SHARD_INDEX and\n"
    "                       GTEST_TOTAL_SHARDS, when set)\n"
    "  --fail-if-no-cases   fail (exit status 3) when the filters select no case\n"
    "  --fail-fast          start no new case once a case failed; the cases not\n"
    "                       run are named\n"
    "  --repeat N           run the selected cases N times\n"
    "  --until-failure      run the selected cases again until a repetition has a\n"
    "                       failed case (with --repeat N: at most N times)\n"
    "  --format FORMAT      pretty (default), terse (one character per case) or\n"
    "                       json\n"
    "  -q, --quiet          the same as --format terse\n"
    "  --junit FILE         also write a JUnit XML report to FILE (default:\n"
    "                       XML_OUTPUT_FILE when set; --gtest_output=xml:FILE\n"
    "                       does the same)\n"
    "  --color WHEN         auto (default: a terminal, unless NO_COLOR is set),\n"
    "                       always, never\n"
    "  -h, --help           print this help\n"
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

constexpr std::array<std::string_view, 11> VALUE_OPTIONS{
    "--skip",  "--test-threads", "--isolation", "--timeout", "--shuffle-seed", "--format",
    "--junit", "--color",        "--shard",     "--repeat",  "--gtest_output"};
constexpr std::array<std::string_view, 12> FLAG_OPTIONS{"--exact",     "--list",
                                                        "-q",          "--quiet",
                                                        "-h",          "--help",
                                                        "--ignored",   "--include-ignored",
                                                        "--shuffle",   "--fail-if-no-cases",
                                                        "--fail-fast", "--until-failure"};

}  // namespace

std::string_view isolation_name(Isolation isolation) noexcept {
  return std::ranges::find(ISOLATIONS, isolation, &decltype(ISOLATIONS)::value_type::second)->first;
}

void print_usage(std::ostream& out, std::string_view program) {
  out << "usage: " << program << USAGE;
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
    const bool takes_value = std::ranges::find(VALUE_OPTIONS, arg) != VALUE_OPTIONS.end();
    if (!takes_value && std::ranges::find(FLAG_OPTIONS, arg) == FLAG_OPTIONS.end()) {
      return std::unexpected("unknown option " + quoted(arg));
    }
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
      options.format = Format::Terse;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--ignored") {
      options.ignored = IgnoredCases::Only;
    } else if (arg == "--include-ignored") {
      options.ignored = IgnoredCases::Include;
    } else if (arg == "--shuffle") {
      options.shuffle = true;
    } else if (arg == "--fail-if-no-cases") {
      options.fail_if_no_cases = true;
    } else if (arg == "--fail-fast") {
      options.fail_fast = true;
    } else if (arg == "--until-failure") {
      options.until_failure = true;
    } else if (arg == "--skip") {
      options.skips.push_back(*value);
    } else if (arg == "--junit") {
      options.junit_path = *value;
    } else if (arg == "--gtest_output") {
      // GoogleTest's way of asking for the JUnit report, as test drivers pass it.
      constexpr std::string_view XML = "xml:";
      if (!value->starts_with(XML) || value->size() == XML.size()) {
        return std::unexpected(invalid_value(*value, arg, "xml:FILE"));
      }
      options.junit_path = value->substr(XML.size());
    } else if (arg == "--test-threads") {
      const auto count = parse_number<std::size_t>(*value);
      if (!count || *count == 0) {
        return std::unexpected(invalid_value(*value, arg, "a whole number of 1 or more"));
      }
      options.threads = *count;
    } else if (arg == "--repeat") {
      options.repeat = parse_number<std::size_t>(*value);
      if (!options.repeat || *options.repeat == 0) {
        return std::unexpected(invalid_value(*value, arg, "a whole number of 1 or more"));
      }
    } else if (arg == "--timeout") {
      const auto seconds = parse_number<double>(*value);
      if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        return std::unexpected(invalid_value(*value, arg, "a number of seconds above 0"));
      }
      options.timeout_seconds = seconds;
    } else if (arg == "--shuffle-seed") {
      const auto seed = parse_number<std::uint64_t>(*value);
      if (!seed) {
        return std::unexpected(invalid_value(*value, arg, "a whole number from 0 to 2^64 - 1"));
      }
      options.shuffle_seed = seed;
    } else if (arg == "--shard") {
      options.shard = parse_shard(*value);
      if (!options.shard) {
        return std::unexpected(
            invalid_value(*value, arg, "INDEX/COUNT, whole numbers with INDEX below COUNT"));
      }
    } else if (arg == "--format") {
      const auto format = parse_choice(*value, FORMATS);
      if (!format) {
        return std::unexpected(invalid_value(*value, arg, "pretty, terse or json"));
      }
      options.format = *format;
    } else if (arg == "--isolation") {
      const auto isolation = parse_choice(*value, ISOLATIONS);
      if (!isolation) {
        return std::unexpected(invalid_value(*value, arg, "process, worker or none"));
      }
      options.isolation = *isolation;
    } else if (arg == "--color") {
      const auto color = parse_choice(*value, COLORS);
      if (!color) {
        return std::unexpected(invalid_value(*value, arg, "auto, always or never"));
      }
      options.color = *color;
    }
  }
  if (options.timeout_seconds && options.isolation == Isolation::None) {
    return std::unexpected("option '--timeout' needs '--isolation=process' or 'worker'");
  }
  return options;
}

}  // namespace zel_check::detail
