// Which cases a run takes (filters, then shards), and what a test driver's environment asks.
#include "plan/selection.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace zel_check::detail {
namespace {

constexpr std::string_view TEST_SHARD_INDEX = "TEST_SHARD_INDEX";
constexpr std::string_view TEST_TOTAL_SHARDS = "TEST_TOTAL_SHARDS";
constexpr std::string_view GTEST_SHARD_INDEX = "GTEST_SHARD_INDEX";
constexpr std::string_view GTEST_TOTAL_SHARDS = "GTEST_TOTAL_SHARDS";
constexpr std::string_view TEST_SHARD_STATUS_FILE = "TEST_SHARD_STATUS_FILE";
constexpr std::string_view XML_OUTPUT_FILE = "XML_OUTPUT_FILE";
constexpr std::string_view TESTBRIDGE_TEST_ONLY = "TESTBRIDGE_TEST_ONLY";

// Gives nothing when no environment function is set (it tests false), and treats a variable set to
// the empty text as not set, so every caller sees "set" as "set to something".
std::optional<std::string_view> environment_value(const Environment& environment,
                                                  std::string_view name) {
  if (!environment) {
    return std::nullopt;
  }
  std::optional<std::string_view> value = environment(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::size_t> parse_whole(std::string_view text) {
  std::size_t value = 0;
  // from_chars accepts no sign, no leading space and no "0x" prefix, and it reports out-of-range
  // on overflow instead of wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking that the whole text was consumed rejects trailing text such as "4 " or "2/3".
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string shard_text(Shard shard) {
  return std::to_string(shard.index) + '/' + std::to_string(shard.count);
}

// The shard that the pair of variables `index_name` and `count_name` names, if they are set.
std::expected<std::optional<Shard>, std::string> shard_from(const Environment& environment,
                                                            std::string_view index_name,
                                                            std::string_view count_name) {
  // Both variables are read before either is checked, so the error can name the one that is set
  // and the one that is missing.
  const auto index_text = environment_value(environment, index_name);
  const auto count_text = environment_value(environment, count_name);
  if (!index_text && !count_text) {
    return std::nullopt;
  }
  if (!index_text || !count_text) {
    const auto [set, unset] =
        index_text ? std::pair{index_name, count_name} : std::pair{count_name, index_name};
    return std::unexpected("the environment variable " + std::string(set) + " is set but " +
                           std::string(unset) + " is not");
  }
  const auto invalid = [](std::string_view value, std::string_view name, std::string expected) {
    return std::unexpected("invalid value '" + std::string(value) +
                           "' for the environment variable " + std::string(name) + ": expected " +
                           std::move(expected));
  };
  // The count is checked before the index, so the index's message can quote a count that is valid;
  // for example, index "3" with count "3" gives "below TEST_TOTAL_SHARDS (3)".
  const auto count = parse_whole(*count_text);
  if (!count || *count == 0) {
    return invalid(*count_text, count_name, "a whole number of 1 or more");
  }
  const auto index = parse_whole(*index_text);
  // An index that fails to parse gets the same message as one that is too large.
  if (!index || *index >= *count) {
    return invalid(
        *index_text, index_name,
        "a whole number below " + std::string(count_name) + " (" + std::to_string(*count) + ")");
  }
  return Shard{.index = *index, .count = *count};
}

bool name_matches(std::string_view name, std::string_view filter, bool exact) {
  // Without exact, a filter matches any name that contains it, so "" matches every name.
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

// The shard that the environment names, if any.
std::expected<std::optional<Shard>, std::string> environment_shard(const Environment& environment) {
  auto test = shard_from(environment, TEST_SHARD_INDEX, TEST_TOTAL_SHARDS);
  if (!test) {
    // An error in the TEST_ pair is reported before the GTEST_ pair is even read.
    return test;
  }
  auto gtest = shard_from(environment, GTEST_SHARD_INDEX, GTEST_TOTAL_SHARDS);
  if (!gtest) {
    return gtest;
  }
  const std::optional<Shard> test_shard = *test;
  const std::optional<Shard> gtest_shard = *gtest;
  // Two pairs may both be set only if they name the same shard; when they agree, which pair is
  // used makes no difference.
  if (test_shard && gtest_shard && *test_shard != *gtest_shard) {
    return std::unexpected("the environment variables name two shards: " + shard_text(*test_shard) +
                           " (" + std::string(TEST_SHARD_INDEX) + '/' +
                           std::string(TEST_TOTAL_SHARDS) + ") and " + shard_text(*gtest_shard) +
                           " (" + std::string(GTEST_SHARD_INDEX) + '/' +
                           std::string(GTEST_TOTAL_SHARDS) + ")");
  }
  // When only one pair is set, that pair's shard is returned; when neither is set, the result is
  // nullopt.
  return test_shard ? test_shard : gtest_shard;
}

}  // namespace

std::optional<Shard> parse_shard(std::string_view text) {
  // The first slash splits the text, so "1/2/3" leaves "2/3" as the count text, which parse_whole
  // then refuses.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto index = parse_whole(text.substr(0, slash));
  const auto count = parse_whole(text.substr(slash + 1));
  // Because index is at least 0, index >= count also refuses a count of 0: "0/0" gives 0 >= 0 and
  // so nullopt.
  if (!index || !count || *index >= *count) {
    return std::nullopt;
  }
  return Shard{.index = *index, .count = *count};
}

std::expected<void, std::string> apply_environment(Options& options,
                                                   const Environment& environment) {
  // An explicit --shard wins, and the shard variables are then not read at all, so bad values in
  // them cause no error.
  if (!options.shard) {
    auto shard = environment_shard(environment);
    if (!shard) {
      return std::unexpected(std::move(shard).error());
    }
    // Stays nullopt when the environment names no shard.
    options.shard = *shard;
  }
  if (!options.junit_path) {
    // Stays unset when XML_OUTPUT_FILE is unset or set to nothing.
    options.junit_path = environment_value(environment, XML_OUTPUT_FILE);
  }
  // Bazel's --test_filter, a filter as the command line takes one.
  if (options.filters.empty()) {
    if (const auto filter = environment_value(environment, TESTBRIDGE_TEST_ONLY)) {
      options.filters.push_back(*filter);
    }
  }
  // The status file is created whenever the variable is set, even when no shard was taken from the
  // environment.
  if (const auto status_file = environment_value(environment, TEST_SHARD_STATUS_FILE)) {
    // Opening to append creates the file and keeps what an existing one holds.
    if (!std::ofstream(std::string(*status_file), std::ios::app).is_open()) {
      return std::unexpected("cannot create the shard status file '" + std::string(*status_file) +
                             "' (" + std::string(TEST_SHARD_STATUS_FILE) +
                             "): " + std::strerror(errno));
    }
  }
  return {};
}

Selection select_cases(std::span<const Case> table, const Options& options) {
  Selection selection;
  for (const Case& row : table) {
    const auto matches = [&](std::string_view filter) {
      return name_matches(row.name, filter, options.exact);
    };
    // A case must match at least one filter (or there are no filters), match no skip, and be
    // ignored when only ignored cases are asked for; with Skip or Include, ignored cases pass this
    // test.
    const bool wanted =
        (options.filters.empty() || std::ranges::any_of(options.filters, matches)) &&
        std::ranges::none_of(options.skips, matches) &&
        (options.ignored != IgnoredCases::Only || row.ignored);
    if (!wanted) {
      ++selection.filtered_out;
      continue;
    }
    // Only cases that pass the filters advance the position, so shards split the filtered cases
    // and not the whole table.
    const std::size_t position = selection.matched++;  // among the cases the filters take
    // For example, with shard 1/3 the cases at positions 1, 4, 7 and 10 are kept, so shard sizes
    // differ by one at most.
    if (!options.shard || position % options.shard->count == options.shard->index) {
      selection.cases.push_back(&row);
    } else {
      // Cases left to other shards also count as filtered out, so matched plus filtered out is not
      // the table size.
      ++selection.filtered_out;
    }
  }
  return selection;
}

std::optional<std::string> empty_selection_note(const Selection& selection,
                                                std::optional<Shard> shard) {
  if (!selection.cases.empty()) {
    return std::nullopt;
  }
  // With no shard, or when the filters took nothing, the filters are to blame; the counted cases
  // then include any that were skipped.
  if (selection.matched == 0 || !shard) {
    return "no case matches the filters (" + std::to_string(selection.filtered_out) +
           " filtered out)";
  }
  // For example, 2 matched cases split 3 ways fill positions 0 and 1, leaving shard 2/3 empty:
  // "shard 2/3 has none of the 2 selected cases".
  return "shard " + shard_text(*shard) + " has none of the " + std::to_string(selection.matched) +
         " selected cases";
}

}  // namespace zel_check::detail
