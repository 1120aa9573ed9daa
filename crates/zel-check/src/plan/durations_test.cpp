/*
 * Tests the durations file at three levels: single lines and their escaping, whole texts behind
 * the version line, and the default path built from the program path and the cache variables.
 * Whole runs of the in-process fixture table then check what a run keeps, forgets and notes. A run
 * of the fault fixture as a separate process checks that the second run starts the longest case
 * first. `run_fixture` passes only the environment a test gives. `case_lines` and `entries_of`
 * reduce a report and a file to values that compare directly.
 */
#include "plan/durations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel_check/runner.hpp"
#include "zel_check_testing/fault_cases.hpp"
#include "zel_check_testing/fixture_cases.hpp"
#include "zel_check_testing/run_process.hpp"
#include "zel_check_testing/temporary_path.hpp"

namespace zel_check::detail {
namespace {

using std::chrono::microseconds;
using namespace std::string_view_literals;

// Gathers each entry that `parse_durations` hands over, so a whole text compares with one
// EXPECT_EQ; an error passes through as it is, and then no entry was taken.
std::expected<std::vector<DurationEntry>, std::string> parse(std::string_view text) {
  std::vector<DurationEntry> entries;
  auto parsed = parse_durations(text, [&](DurationEntry&& entry) { entries.push_back(entry); });
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  return entries;
}

// Some names look like escapes ("\\t as text") and must be escaped again, or they would read back
// as a tab; the name with a nul is built with an explicit length of 6, since a plain literal would
// end at the nul.
TEST(Durations, AnyNameRoundTrips) {
  const std::vector<std::string> names = {"suite::case",      "",
                                          "tab\there",        "line\nfeed",
                                          "carriage\rreturn", "back\\slash",
                                          "\\t as text",      "\\x41 as text",
                                          "bell\a",           std::string("nul\0in", 6),
                                          "del\x7f",          "\xff\xfe",
                                          "ünïcödé::名前",    " spaces  ",
                                          "ends with \\"};
  std::string text = std::string(DURATIONS_VERSION_LINE) + '\n';
  std::vector<DurationEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The factor gives each entry its own duration; for i = 2 it is 2000006, seven digits, so the
    // tab must sit at index 7.
    const DurationEntry entry{names[i], microseconds(i * 1'000'003)};
    const std::string line = duration_line(entry);
    ASSERT_TRUE(line.ends_with('\n')) << line;
    // One line, a tab after the number: nothing in the name may end or split it.
    EXPECT_EQ(std::ranges::count(line, '\n'), 1) << line;
    EXPECT_EQ(line.find('\t'), std::to_string(i * 1'000'003).size()) << line;
    // `parse_duration_line` takes a line without its line feed, so it is cut off first.
    EXPECT_EQ(parse_duration_line(std::string_view(line).substr(0, line.size() - 1)), entry);
    text += line;
    entries.push_back(entry);
  }
  EXPECT_EQ(parse(text), entries);
  // A worked escape: the raw tab becomes \t, the backslash is doubled and byte 1 becomes \x01, in
  // lower-case hex.
  EXPECT_EQ(duration_line({"a\tb\\c\x01", microseconds(42)}), "42\ta\\tb\\\\c\\x01\n");
  // The largest value of a signed 64-bit count still parses; one more is refused in the next test.
  EXPECT_EQ(parse_duration_line("9223372036854775807\tmost"),
            (DurationEntry{"most", microseconds(9223372036854775807)}));
}

// A duration must be plain decimal digits that fit in 64 bits: no sign, space, fraction, exponent
// or hex. A name may hold no raw control byte and only the known escapes, \xHH with two lower-case
// hex digits; the sv literal keeps its raw nul.
TEST(Durations, AMalformedLineIsNoEntry) {
  for (const std::string_view line : {
           ""sv,
           "\t"sv,
           "\tname"sv,
           "12"sv,
           "12 name"sv,
           " 12\tname"sv,
           "-5\tname"sv,
           "+5\tname"sv,
           "1.5\tname"sv,
           "1e3\tname"sv,
           "0x10\tname"sv,
           "9223372036854775808\tname"sv,  // beyond 64 bits
           "99999999999999999999999\tname"sv,
           "12\tname\twith a raw tab"sv,
           "12\tname\rwith a raw return"sv,
           "12\tname\x01"sv,
           "12\tname\x7f"sv,
           "12\tends in a lone \\"sv,
           "12\tunknown \\q escape"sv,
           "12\tcut \\x4"sv,
           "12\tcut \\x"sv,
           "12\tnot hex \\xg0"sv,
           "12\tupper case \\xAB"sv,
           "12\tnul \0 raw"sv,
       }) {
    // PrintToString shows the control bytes of a failing line escaped in the message.
    EXPECT_EQ(parse_duration_line(line), std::nullopt) << testing::PrintToString(line);
  }
}

TEST(Durations, AFileIsReadLineByLineAfterItsVersionLine) {
  const std::string head = std::string(DURATIONS_VERSION_LINE) + '\n';
  struct Row {
    std::string text;
    std::expected<std::vector<DurationEntry>, std::string> entries;
  };
  const std::string not_one = "not a durations file of this version";
  // The version line must be the very first line, ended by a bare line feed: missing, cut, another
  // version, a CR before its LF, or found later all give the error. "5\ta\r" is skipped as a line
  // with a raw return.
  const std::vector<Row> rows = {
      {"", std::unexpected(not_one)},
      {std::string(DURATIONS_VERSION_LINE), std::unexpected(not_one)},
      {"zel_check durations 2\n5\ta\n", std::unexpected(not_one)},
      {std::string(DURATIONS_VERSION_LINE) + "\r\n5\ta\n", std::unexpected(not_one)},
      {"5\ta\n" + head, std::unexpected(not_one)},
      {"\x89PNG\r\n\x1a\n", std::unexpected(not_one)},
      {head, std::vector<DurationEntry>{}},
      // Malformed lines are skipped, the others kept; a name twice: each is taken, in order.
      {head + "5\ta\n\nx\tb\n7\tc\n\xff\xff\n8\ta\n",
       std::vector<DurationEntry>{
           {"a", microseconds(5)}, {"c", microseconds(7)}, {"a", microseconds(8)}}},
      // A last line without its line feed may have been cut.
      {head + "5\ta\n70\tb", std::vector<DurationEntry>{{"a", microseconds(5)}}},
      {head + "5\ta\r\n", std::vector<DurationEntry>{}},
  };
  for (const auto& [text, entries] : rows) {
    EXPECT_EQ(parse(text), entries) << testing::PrintToString(text);
  }
}

TEST(Durations, TheDefaultFileIsInTheCacheFolderNamedAfterTheProgramsPath) {
  constexpr std::string_view PROGRAM = "/build/tests/driver_tests";
  const auto path = [](std::string_view program, std::optional<std::string_view> xdg,
                       std::optional<std::string_view> home) {
    return default_durations_path(program, xdg, home);
  };
  // value_or makes a missing path fail the regex instead of throwing.
  const std::string in_xdg = path(PROGRAM, "/x/cache", "/home/u").value_or("none");
  EXPECT_THAT(in_xdg, testing::MatchesRegex("/x/cache/zel_check/driver_tests-[0-9a-f]{16}"));
  // rfind keeps the leading slash, so the name appends directly to a folder.
  const std::string name = in_xdg.substr(in_xdg.rfind('/'));
  // XDG_CACHE_HOME first; HOME's .cache when it is not set, empty or relative; neither: none.
  EXPECT_EQ(path(PROGRAM, std::nullopt, "/home/u"), "/home/u/.cache/zel_check" + name);
  EXPECT_EQ(path(PROGRAM, "", "/home/u"), "/home/u/.cache/zel_check" + name);
  EXPECT_EQ(path(PROGRAM, "cache", "/home/u"), "/home/u/.cache/zel_check" + name);
  EXPECT_EQ(path(PROGRAM, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(path(PROGRAM, "", ""), std::nullopt);
  EXPECT_EQ(path(PROGRAM, std::nullopt, "home"), std::nullopt);
  // A trailing slash in XDG_CACHE_HOME is kept as given, giving a double slash.
  EXPECT_EQ(path(PROGRAM, "/x/cache/", std::nullopt), "/x/cache//zel_check" + name);
  // Programs of one base name in two folders have files of their own.
  EXPECT_NE(path("/build/other/driver_tests", "/x", std::nullopt),
            path(PROGRAM, "/x", std::nullopt));
  // Whatever the program's name, the file's is short and safe.
  const std::string odd =
      path("/b/" + std::string(300, 'n') + " \n\t*?'\"\\:$名", "/x", std::nullopt).value_or("none");
  // The 300 n's are cut to 64, and the odd characters after them are cut off with the rest.
  EXPECT_THAT(odd, testing::MatchesRegex("/x/zel_check/n{64}-[0-9a-f]{16}"));
  // Space, line feed and '*' each become '_', the dot stays: "a b\n*.t" gives "a_b__.t".
  EXPECT_THAT(path("/b/a b\n*.t", "/x", std::nullopt).value_or("none"),
              testing::MatchesRegex("/x/zel_check/a_b__\\.t-[0-9a-f]{16}"));
}

// ---- Runs that keep their durations ------------------------------------------------------------

// A folder of its own, removed with it.
class Folder {
 public:
  // The folder is made at once, parents included, so runs can write into it.
  Folder() { std::filesystem::create_directories(path()); }
  [[nodiscard]] std::string operator/(std::string_view name) const { return path() / name; }
  [[nodiscard]] const std::filesystem::path& path() const { return place_.path(); }

 private:
  zel_check_testing::TemporaryPath place_{"zel_check_durations_"};
};

// Binary, so a '\r' stays as written; a missing file gives empty text.
std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A name that appears twice keeps its last duration; a text that is not a durations file fails the
// test without stopping it.
std::map<std::string, microseconds> entries_of(const std::string& path) {
  std::map<std::string, microseconds> entries;
  const auto parsed = parse_durations(
      file_text(path), [&](DurationEntry&& entry) { entries[entry.name] = entry.duration; });
  EXPECT_TRUE(parsed.has_value()) << path;
  return entries;
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// The fixture table run in this process, with `environment` alone set.
Ran run_fixture(std::vector<std::string_view> args,
                const std::map<std::string, std::string>& environment = {}) {
  // The program name comes first, as parse_options reads from the second argument on.
  args.insert(args.begin(), "fixture");
  std::ostringstream out;
  std::ostringstream err;
  // The runner sees only this map, never the test process's own HOME or XDG_CACHE_HOME; with an
  // empty map it has no default file.
  const Environment lookup = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = environment.find(std::string(name));
    return found == environment.end() ? std::nullopt
                                      : std::optional<std::string_view>(found->second);
  };
  const int status = run(zel_check_testing::fixture_cases(), args, lookup, out, err);
  return {status, out.str(), err.str()};
}

// Each case line of a report ("case NAME ... STATUS"), in order.
std::vector<std::string> case_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // Only report lines of the form "case NAME ... STATUS" count.
    if (line.starts_with("case ") && line.find(" ... ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The second run skips fixture::passes, so the duration appended for it must survive, while
// gone::case, absent from the table, must be dropped. The appended line follows the run's own line
// for that name, and it is the one expected to stay.
TEST(DurationsRun, ARunKeepsTheDurationsOfTheCasesThatRanAndThoseItDidNotRunStay) {
  const Folder folder;
  const std::string path = folder / "durations";
  const Ran first = run_fixture({"--test-threads=1", "--durations", path});
  EXPECT_EQ(first.err, "");
  EXPECT_THAT(file_text(path), testing::StartsWith(std::string(DURATIONS_VERSION_LINE) + '\n'));
  // Every case that ran, and no ignored one.
  std::map<std::string, microseconds> kept = entries_of(path);
  std::vector<std::string> ran;
  for (const std::string& line : case_lines(first.out)) {
    // An ignored case's line ends in " ... ignored" or carries a reason after " ... ignored, ";
    // neither ran.
    if (!line.ends_with(" ... ignored") && line.find(" ... ignored, ") == std::string::npos) {
      // Five characters skip "case "; the name runs up to " ... ".
      ran.push_back(line.substr(5, line.find(" ... ") - 5));
    }
  }
  std::vector<std::string> names;
  for (const auto& [name, duration] : kept) {
    names.push_back(name);
    EXPECT_GE(duration.count(), 0) << name;
  }
  // Sorted, to compare with the map's keys, which are in order.
  std::ranges::sort(ran);
  EXPECT_EQ(names, ran);
  ASSERT_TRUE(kept.contains("fixture::passes"));

  // A case not run keeps its duration; a name the table no longer has is forgotten.
  {
    std::ofstream file(path, std::ios::app);
    file << duration_line({"gone::case", microseconds(5)});
  }
  kept["fixture::passes"] = microseconds(123'456'789);
  {
    std::ofstream file(path, std::ios::app);
    file << duration_line({"fixture::passes", kept["fixture::passes"]});
  }
  const Ran second = run_fixture({"--test-threads=1", "--durations", path, "--skip", "passes"});
  EXPECT_EQ(second.err, "");
  const std::map<std::string, microseconds> after = entries_of(path);
  EXPECT_FALSE(after.contains("gone::case"));
  EXPECT_EQ(after.at("fixture::passes"), microseconds(123'456'789));
  std::vector<std::string> after_names;
  after_names.reserve(after.size());
  for (const auto& [name, duration] : after) {
    after_names.push_back(name);
  }
  EXPECT_EQ(after_names, names);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A file that fails must not change the status or the cases run, only add notes on err. A missing
// file in missing folders is not noted on reading, only on writing; a directory, or a path under
// /dev/null, fails both ways.
TEST(DurationsRun, AFileThatCannotBeReadOrWrittenChangesNothingButANote) {
  const Folder folder;
  // The run with no durations that every row is compared to.
  const Ran plain = run_fixture({"--test-threads=1", "--durations=none"});
  const std::string foreign = folder / "notes.txt";
  const std::string foreign_text = "my notes\n100\tfixture::passes\n";
  { std::ofstream(foreign) << foreign_text; }
  const std::string missing = folder / "no/such/folder";
  const std::string directory = folder.path();
  struct Row {
    std::vector<std::string_view> args;
    std::map<std::string, std::string> environment;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"--durations", foreign},
       {},
       "note: '" + foreign +
           "' is not a durations file of this version: it is left as it is, and the cases start "
           "in table order\n"},
      {{"--durations", missing},
       {},
       "note: the durations file '" + missing +
           "' cannot be written (No such file or directory)\n"},
      {{"--durations", directory},
       {},
       "note: the durations file '" + directory +
           "' cannot be read (Is a directory): the cases start in table order\n"
           "note: the durations file '" +
           directory + "' cannot be written (Is a directory)\n"},
      {{"--durations", "/dev/null/durations"},
       {},
       "note: the durations file '/dev/null/durations' cannot be read (Not a directory): the "
       "cases start in table order\n"
       "note: the durations file '/dev/null/durations' cannot be written (Not a directory)\n"},
      // The default file is a cache: a folder that cannot be made is no news.
      {{}, {{"XDG_CACHE_HOME", "/dev/null"}}, ""},
      {{}, {{"HOME", "/dev/null"}}, ""},
      {{}, {}, ""},
  };
  for (const auto& [args, environment, err] : rows) {
    SCOPED_TRACE(testing::PrintToString(args) + " " + testing::PrintToString(environment));
    // One thread in each row as in the plain run, so the case lines come in the same order.
    std::vector<std::string_view> line = args;
    line.emplace_back("--test-threads=1");
    const Ran run = run_fixture(line, environment);
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(case_lines(run.out), case_lines(plain.out));
    EXPECT_EQ(run.err, err);
  }
  // The file that is not a durations file is left byte for byte as it was.
  EXPECT_EQ(file_text(foreign), foreign_text);
  // Saving makes no missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(folder / "no"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(DurationsRun, TheDefaultFileIsUnderXdgCacheHomeOrHomesCache) {
  for (const std::string variable : {"XDG_CACHE_HOME", "HOME"}) {
    const Folder folder;
    const Ran run =
        run_fixture({"--test-threads=1", "fixture::passes"}, {{variable, folder.path().string()}});
    EXPECT_EQ(run.err, "");
    // HOME gives .cache/zel_check; XDG_CACHE_HOME gives zel_check directly beneath it.
    const auto cache = folder.path() / (variable == "HOME" ? ".cache/zel_check" : "zel_check");
    ASSERT_TRUE(std::filesystem::is_directory(cache)) << cache;
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(cache), {});
    ASSERT_EQ(files.size(), 1U);
    // The prefix is the base name of this running test program, the default file's owner.
    EXPECT_THAT(files[0].filename().string(), testing::StartsWith("zel_check_tests-"));
    EXPECT_TRUE(entries_of(files[0]).contains("fixture::passes"));
  }
}

// Whether a case that sleeps is among the first two that the fault fixture's log shows started:
// in process mode each case has a process of its own, whose end comes a quarter of a second
// after its start when it sleeps, and at once when it passes.
bool a_sleeper_starts_among_the_first_two(const std::vector<zel_check_testing::CaseLogEntry>& log) {
  using Kind = zel_check_testing::CaseLogEntry::Kind;
  std::size_t starts = 0;
  for (const auto& start : log) {
    // Short-circuit: starts is counted only for Start entries, so just the first two starts are
    // looked at.
    if (start.kind != Kind::Start || ++starts > 2) {
      continue;
    }
    const auto end = std::ranges::find_if(
        log, [&](const auto& entry) { return entry.kind == Kind::End && entry.pid == start.pid; });
    // More than 0.2 s between start and end marks the quarter-second sleeper; a start with no end
    // is not counted.
    if (end != log.end() && end->nanoseconds - start.nanoseconds > 200'000'000) {
      return true;
    }
  }
  return false;
}

TEST(DurationsRun, TheSecondRunStartsTheLongestCaseFirst) {
  // Three quick cases, then one that sleeps a quarter of a second, on two threads: in table order
  // the sleeper starts third; once its duration is known, first.
  const Folder cache;
  // The filter "at_once::7" also selects at_once::7_sleeps, as filters match by containment.
  const std::vector<std::string> args{ZEL_FAULT_FIXTURE, "--isolation=process", "--test-threads=2",
                                      "at_once::4",      "at_once::5",          "at_once::6",
                                      "at_once::7"};
  const auto run = [&](std::vector<std::string> extra) {
    const std::string log = cache / "log";
    // Each run gets a log of its own.
    std::filesystem::remove(log);
    std::vector<std::string> argv = args;
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto result = zel_check_testing::run_process(
        argv, {.environment = {"XDG_CACHE_HOME=" + cache.path().string(),
                               std::string(zel_check_testing::CASE_LOG_VARIABLE) + "=" + log},
               .on_output = {},
               .time_limit = std::chrono::seconds(60)});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines = case_lines(result.out);
    // On two threads the report order can differ between runs; sorting compares only which cases
    // ran and how.
    std::ranges::sort(lines);
    return std::pair(a_sleeper_starts_among_the_first_two(zel_check_testing::read_case_log(log)),
                     lines);
  };
  const auto [first_sleeper_early, first_lines] = run({});
  // No durations known yet: table order, so the sleeper starts third.
  EXPECT_FALSE(first_sleeper_early);
  const auto folder = cache.path() / "zel_check";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
  ASSERT_EQ(files.size(), 1U);
  const std::string kept = file_text(files[0]);
  // The sleeper's kept duration is at least 200 ms, so it sorts first next time.
  EXPECT_GE(entries_of(files[0]).at("at_once::7_sleeps"), std::chrono::milliseconds(200));

  const auto [second_sleeper_early, second_lines] = run({});
  EXPECT_TRUE(second_sleeper_early);
  EXPECT_EQ(second_lines, first_lines);
  const std::string after_second = file_text(files[0]);
  // Fresh durations differ from the first run's.
  EXPECT_NE(after_second, kept);  // the second run wrote its own
  // With none, the run neither reads nor writes it.
  const auto [none_sleeper_early, none_lines] = run({"--durations=none"});
  EXPECT_FALSE(none_sleeper_early);
  EXPECT_EQ(none_lines, first_lines);
  EXPECT_EQ(file_text(files[0]), after_second);
}

}  // namespace
}  // namespace zel_check::detail
