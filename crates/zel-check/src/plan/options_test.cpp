/*
 * Checks parse_options on the command lines the runner accepts. One test checks that a bare line
 * sets threads to the process's CPU count. Another checks that each option changes only the field
 * it names, by comparing the parse of each line with the parsed defaults plus that row's single
 * edit. A third checks the exact messages for a flag given a value, an option given none, and a
 * name that is not matched whole. Every line starts with "fixture", because parse_options takes
 * the program name as its first argument.
 */
#include "plan/options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/resources.hpp"

namespace zel_check {
namespace {

TEST(Options, TheDefaultTestThreadsAreTheCpusTheProcessMayUse) {
  // The program name alone, so threads keeps its default; value_or turns a failed parse into a
  // default Options instead of throwing.
  const std::array<std::string_view, 1> args{"fixture"};
  EXPECT_EQ(detail::parse_options(args).value_or(detail::Options{}).threads,
            detail::available_cpus());
}

TEST(Options, EachOptionSetsWhatItNames) {
  const std::array<std::string_view, 1> program{"fixture"};
  // The defaults come from parsing rather than from Options{}, because parsing sets threads to the
  // CPU count while Options{} holds 1.
  const detail::Options defaults = detail::parse_options(program).value();
  struct Row {
    std::vector<std::string_view> args;
    // A plain function pointer, which each captureless lambda in the table converts to; it edits a
    // copy of the defaults into the expected result.
    void (*expect)(detail::Options&);
  };
  const std::vector<Row> rows = {
      {{"--exact"}, [](detail::Options& o) { o.exact = true; }},
      {{"--skip", "a", "--skip=b"},
       [](detail::Options& o) {
         // The separate form and the "=" form both append, in the order given.
         o.skips = {"a", "b"};
       }},
      {{"--list"}, [](detail::Options& o) { o.list = true; }},
      {{"--ignored"}, [](detail::Options& o) { o.ignored = detail::IgnoredCases::Only; }},
      {{"--include-ignored"},
       [](detail::Options& o) { o.ignored = detail::IgnoredCases::Include; }},
      {{"--test-threads", "3"}, [](detail::Options& o) { o.threads = 3; }},
      {{"--isolation=process"},
       [](detail::Options& o) { o.isolation = detail::Isolation::Process; }},
      {{"--isolation=none"}, [](detail::Options& o) { o.isolation = detail::Isolation::None; }},
      {{"--timeout=0.25"}, [](detail::Options& o) { o.timeout_seconds = 0.25; }},
      {{"--shuffle"}, [](detail::Options& o) { o.shuffle = true; }},
      {{"--shuffle-seed", "18446744073709551615"},
       [](detail::Options& o) { o.shuffle_seed = 18446744073709551615U; }},
      {{"--shard=1/3"},
       [](detail::Options& o) {
         // Index 1 of a run split into 3 shards.
         o.shard = detail::Shard{1, 3};
       }},
      {{"--fail-if-no-cases"}, [](detail::Options& o) { o.fail_if_no_cases = true; }},
      {{"--fail-fast"}, [](detail::Options& o) { o.fail_fast = true; }},
      {{"--repeat=2"}, [](detail::Options& o) { o.repeat = 2; }},
      {{"--until-failure"}, [](detail::Options& o) { o.until_failure = true; }},
      {{"--format", "json"}, [](detail::Options& o) { o.format = detail::Format::Json; }},
      {{"-q"}, [](detail::Options& o) { o.format = detail::Format::Terse; }},
      {{"--quiet"}, [](detail::Options& o) { o.format = detail::Format::Terse; }},
      {{"--junit", "r.xml"}, [](detail::Options& o) { o.junit_path = "r.xml"; }},
      {{"--gtest_output=xml:g.xml"}, [](detail::Options& o) { o.junit_path = "g.xml"; }},
      {{"--durations", "d.txt"}, [](detail::Options& o) { o.durations = "d.txt"; }},
      {{"--durations=none"}, [](detail::Options& o) { o.durations = "none"; }},
      {{"--color=always"}, [](detail::Options& o) { o.color = detail::ColorChoice::Always; }},
      {{"-h"}, [](detail::Options& o) { o.help = true; }},
      {{"--help"}, [](detail::Options& o) { o.help = true; }},
      // The last of two wins; a value is the next argument, whatever it looks like; "-" is a
      // filter, and "--" makes every later argument one.
      {{"--format=json", "-q"}, [](detail::Options& o) { o.format = detail::Format::Terse; }},
      {{"--skip", "--list"}, [](detail::Options& o) { o.skips = {"--list"}; }},
      {{"-", "a", "--", "--exact", "--"},
       [](detail::Options& o) {
         // The lone "-" stays a filter, the first "--" is consumed, and the "--exact" and "--"
         // after it are kept as filters.
         o.filters = {"-", "a", "--exact", "--"};
       }},
  };
  for (const auto& [args, expect] : rows) {
    std::vector<std::string_view> line = args;
    line.insert(line.begin(), "fixture");
    // Each row starts from a fresh copy, so no row's edit leaks into the next.
    detail::Options expected = defaults;
    expect(expected);
    const auto parsed = detail::parse_options(line);
    // ASSERT stops at the first line that fails to parse and prints both the line and the parser's
    // message.
    ASSERT_TRUE(parsed.has_value()) << testing::PrintToString(args) << ": " << parsed.error();
    // The defaulted == compares every field, so an option that also changed some other field fails
    // here.
    EXPECT_TRUE(*parsed == expected) << testing::PrintToString(args);
  }
}

TEST(Options, EachFlagRefusesAValueAndEachOtherOptionNeedsOne) {
  const auto error = [](std::string_view arg) {
    const std::array<std::string_view, 2> line{"fixture", arg};
    const auto parsed = detail::parse_options(line);
    // Success becomes the text "parsed", so one EXPECT_EQ covers both a refusal and an unexpected
    // acceptance.
    return parsed ? std::string("parsed") : parsed.error();
  };
  for (const std::string_view flag :
       {"--exact", "--list", "--ignored", "--include-ignored", "--shuffle", "--fail-if-no-cases",
        "--fail-fast", "--until-failure", "--quiet", "--help"}) {
    EXPECT_EQ(error(flag), "parsed");
    // An empty value after "=" is refused just as a non-empty one is.
    EXPECT_EQ(error(std::string(flag) + "="), "option '" + std::string(flag) + "' takes no value");
    EXPECT_EQ(error(std::string(flag) + "=1"), "option '" + std::string(flag) + "' takes no value");
  }
  for (const std::string_view option :
       {"--skip", "--test-threads", "--isolation", "--timeout", "--shuffle-seed", "--shard",
        "--repeat", "--format", "--junit", "--gtest_output", "--durations", "--color"}) {
    // Each option is the last argument, so no value follows it.
    EXPECT_EQ(error(option), "option '" + std::string(option) + "' needs a value");
  }
  // A name is matched whole and as written: a short name takes no "=", and short names do not
  // run together.
  for (const auto& [arg, name] : {std::pair{"-q=1", "-q=1"}, std::pair{"-h=", "-h="},
                                  std::pair{"-qh", "-qh"}, std::pair{"---quiet", "---quiet"},
                                  std::pair{"--Help", "--Help"}, std::pair{"--=1", "--"}}) {
    // For "--=1" the reported name is "--", the text before the "="; the other names are reported
    // whole because none of them is split.
    EXPECT_EQ(error(arg), "unknown option '" + std::string(name) + "'");
  }
}

}  // namespace
}  // namespace zel_check
