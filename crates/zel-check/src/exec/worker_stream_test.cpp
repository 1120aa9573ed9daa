#include "exec/worker_stream.hpp"
#include "exec/case_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel_check::detail {
namespace {

constexpr Nonce NONCE = {'n', 'o', 'n', 'c', 'e', '-', 'o', 'f',
                         '-', 's', 'i', 'x', 't', 'e', 'e', 'n'};
constexpr std::size_t LIMIT = 64;

// The marker that ends a case's output with its record inside.
std::string marker(const CaseRecord& case_record) {
  std::string bytes;
  EXPECT_TRUE(make_marker(bytes, NONCE, case_record));
  return bytes;
}

// The marker of a case whose record goes on the channel.
std::string sequence_marker(std::uint64_t sequence) {
  std::string bytes;
  cut_to_sequence_marker(bytes, sequence);
  return bytes.replace(0, NONCE.size(), NONCE.data(), NONCE.size());
}

std::string record(const CaseRecord& case_record) {
  std::string bytes;
  append_record(bytes, case_record);
  return bytes;
}

CaseRecord passed(std::uint64_t sequence) { return {sequence, std::nullopt, {}, {}}; }

const Failure FAILURE{"expected 1, got 2\nsecond line", {"src/a_test.cpp", 17, 5}};

// How a case ended, in one comparable text.
std::string describe(const std::optional<Failure>& failure) {
  if (!failure) {
    return "passed";
  }
  return "failed [" + failure->message + "] " + failure->position.file + ':' +
         std::to_string(failure->position.line) + ':' + std::to_string(failure->position.column);
}

// What a case's report says, in one comparable text.
std::string describe(const WorkerReport& report) {
  std::string text = report.malformed ? "malformed" : describe(report.record.failure);
  text += " in " + std::to_string(report.record.duration.count()) + " ns";
  text += report.record.left_processes.in_group != 0 ? " left processes" : "";
  text += report.record.left_processes.escaped != 0 ? " escaped" : "";
  text += " output [" + report.output + "]";
  text += report.output_cut ? " cut" : "";
  return text;
}

// Feeds the output and the records in pieces of `piece` bytes, the records running ahead of
// the output or behind it, and describes what the stream gave.
std::vector<std::string> feed_in_pieces(std::string_view output, std::string_view records,
                                        std::size_t piece, bool records_first) {
  WorkerStream stream(NONCE, LIMIT);
  std::vector<std::string> reports;
  for (std::size_t at = 0; at < std::max(output.size(), records.size()); at += piece) {
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == records_first) {
        stream.feed_records(records.substr(std::min(at, records.size()), piece));
      } else {
        stream.feed_output(output.substr(std::min(at, output.size()), piece));
      }
    }
    while (auto report = stream.next()) {
      reports.push_back(describe(*report));
    }
  }
  reports.push_back("unfinished: " + describe(stream.take_unfinished()));
  return reports;
}

TEST(WorkerStream, PairsEachOutputWithItsRecordWhereverTheReadsEnd) {
  const std::string nonce_start(NONCE.data(), NONCE.size() - 1);
  const std::string output =
      "first case\n" + marker({0, std::nullopt, std::chrono::nanoseconds(1500), {}}) +
      sequence_marker(1) +                                         // the second wrote nothing
      nonce_start + "x" + marker({2, std::nullopt, {}, {1, 2}}) +  // almost a marker
      std::string(LIMIT + 10, 'y') + sequence_marker(3) +          // more than is kept
      "the crashed case's last words" + nonce_start;
  // The records too large for a marker, on the channel.
  const std::string records =
      record({1, FAILURE, std::chrono::nanoseconds(7), {}}) + record(passed(3));
  const std::vector<std::string> expected = {
      "passed in 1500 ns output [first case\n]",
      "failed [expected 1, got 2\nsecond line] src/a_test.cpp:17:5 in 7 ns output []",
      "passed in 0 ns left processes escaped output [" + nonce_start + "x]",
      "passed in 0 ns output [" + std::string(LIMIT, 'y') + "] cut",
      "unfinished: passed in 0 ns output [the crashed case's last words" + nonce_start + "]",
  };
  for (const bool records_first : {false, true}) {
    for (std::size_t piece = 1; piece <= output.size(); ++piece) {
      ASSERT_EQ(feed_in_pieces(output, records, piece, records_first), expected)
          << "read " << piece << " bytes at a time, records first: " << records_first;
    }
  }
}

TEST(WorkerStream, AMarkerCutShortIsNotTheCasesOutput) {
  for (const std::string& whole : {marker(passed(0)), sequence_marker(0)}) {
    for (std::size_t kept = NONCE.size(); kept < whole.size(); ++kept) {
      EXPECT_EQ(feed_in_pieces("out" + whole.substr(0, kept), record(passed(0)), 4, true),
                std::vector<std::string>{"unfinished: passed in 0 ns output [out]"})
          << kept;
    }
  }
}

TEST(WorkerStream, ARecordThatCannotBeReadOrIsOutOfTurnIsSaidSo) {
  std::string garbage = "?garbage, not a record";
  const std::uint64_t size = garbage.size();
  garbage.insert(0, reinterpret_cast<const char*>(&size), sizeof size);
  const std::string nonce(NONCE.data(), NONCE.size());
  // A size that no marker has: the marker ends at once, and what follows is the next case's.
  const std::uint64_t too_large = MARKER_MAX_BYTES + 1;
  const std::string oversized =
      nonce + std::string(reinterpret_cast<const char*>(&too_large), sizeof too_large);
  struct Row {
    std::string name;
    std::string marker;
    std::string records;
  };
  for (const auto& [name, end, records] :
       {Row{"garbage in the marker", nonce + garbage, ""},
        Row{"garbage on the channel", sequence_marker(0), garbage},
        Row{"an empty record", nonce + std::string(sizeof(std::uint64_t), '\0'), ""},
        Row{"another case's record in the marker", marker(passed(7)), ""},
        Row{"another case's record on the channel", sequence_marker(0), record(passed(7))},
        Row{"another case's sequence number", sequence_marker(7), record(passed(7))},
        Row{"a size no marker has", oversized, ""}}) {
    EXPECT_EQ(feed_in_pieces("out" + end + "next", records, 3, false),
              (std::vector<std::string>{"malformed in 0 ns output [out]",
                                        "unfinished: passed in 0 ns output [next]"}))
        << name;
  }
}

TEST(WorkerStream, ARecordOnTheChannelThatNeverCameIsNoticed) {
  WorkerStream stream(NONCE, LIMIT);
  // The end of a case's output, and no record: lost, unless part of one is on its way.
  EXPECT_FALSE(stream.record_lost());
  stream.feed_output("wrote" + sequence_marker(0));
  EXPECT_FALSE(stream.next());
  EXPECT_TRUE(stream.record_lost());
  const std::string whole = record(passed(0));
  stream.feed_records(whole.substr(0, 5));
  EXPECT_FALSE(stream.record_lost());
  stream.feed_records(whole.substr(5));
  const std::optional<WorkerReport> report = stream.next();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(describe(report.value_or(WorkerReport{})), "passed in 0 ns output [wrote]");
  stream.feed_output("lost" + sequence_marker(1));
  EXPECT_TRUE(stream.record_lost());
  EXPECT_EQ(describe(stream.take_lost()), "malformed in 0 ns output [lost]");
  EXPECT_FALSE(stream.record_lost());
  // A record inside its marker is never waited for.
  stream.feed_output("then" + marker(passed(2)));
  EXPECT_FALSE(stream.record_lost());
  EXPECT_EQ(describe(stream.next().value_or(WorkerReport{})), "passed in 0 ns output [then]");
}

TEST(WorkerMarker, HoldsTheRecordWhenItFitsInOneAtomicWrite) {
  std::string bytes;
  ASSERT_TRUE(make_marker(bytes, NONCE, passed(4)));
  EXPECT_EQ(bytes, std::string(NONCE.data(), NONCE.size()) + record(passed(4)));
  // The marker of a passing case is small: with the nonce, well under what a pipe keeps whole.
  EXPECT_LT(bytes.size(), 80U);

  const CaseRecord large{5, Failure{std::string(MARKER_MAX_BYTES, 'm'), {"f.cpp", 1, 1}}, {}, {}};
  ASSERT_FALSE(make_marker(bytes, NONCE, large));
  EXPECT_EQ(bytes.substr(NONCE.size()), record(large));  // what goes on the channel
  cut_to_sequence_marker(bytes, 5);
  EXPECT_EQ(bytes, sequence_marker(5));
}

TEST(FailureRecord, CrossesUnchangedAndRefusesWhatIsCutShort) {
  const std::vector<std::optional<Failure>> failures = {
      std::nullopt, FAILURE, Failure{std::string("\0\xff\n", 3), {"", 0, 0}}};
  for (const std::optional<Failure>& failure : failures) {
    std::string bytes;
    append_failure(bytes, failure);
    const auto decoded = decode_failure(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(describe(decoded.value_or(FailureRecord{}).failure), describe(failure));
    for (std::size_t kept = 0; kept < bytes.size(); ++kept) {
      EXPECT_FALSE(decode_failure(bytes.substr(0, kept))) << kept;
    }
    EXPECT_FALSE(decode_failure(bytes + "x"));

    // The same inside a whole record, as a case's process sends it.
    const CaseRecord sent{3, failure, std::chrono::nanoseconds(9), {0, 1}};
    const std::string whole = record(sent);
    const std::optional<CaseRecord> received = decode_record(whole);
    ASSERT_TRUE(received.has_value());
    const CaseRecord got = received.value_or(CaseRecord{});
    EXPECT_EQ(got.sequence, 3U);
    EXPECT_EQ(describe(got.failure), describe(failure));
    EXPECT_EQ(got.left_processes.escaped, 1U);
    EXPECT_FALSE(decode_record(whole.substr(0, whole.size() - 1)));
    EXPECT_FALSE(decode_record(whole + "x"));
  }
}

}  // namespace
}  // namespace zel_check::detail
