/*
 * Tests how a WorkerStream splits a worker's output into per-case reports. Streams are built from
 * markers that carry a fixed nonce, fed in pieces of every size, and each report is turned into
 * one text, so a whole run compares with a single equality. The tests check that output before a
 * marker belongs to that case, that a near-marker stays output, that output over the limit is cut,
 * and that a marker cut short is not output. They also check that failure records round-trip
 * unchanged and that cut or padded records are refused.
 */
#include "worker_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zel_check::detail {
namespace {

constexpr Nonce NONCE = {'n', 'o', 'n', 'c', 'e', '-', 'o', 'f',
                         '-', 's', 'i', 'x', 't', 'e', 'e', 'n'};
// Bytes of output kept per case; kept small so that the 74 bytes of 'y' below overflow it.
constexpr std::size_t LIMIT = 64;

// The bytes a worker writes after a case, using the same nonce the reader is built with.
std::string marker(const WorkerRecord& record) {
  std::string bytes;
  append_worker_record(bytes, NONCE, record);
  return bytes;
}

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
  text += report.record.left_processes ? " left processes" : "";
  text += " output [" + report.output + "]";
  text += report.output_cut ? " cut" : "";
  return text;
}

// Reports are collected after every feed, and the unfinished case comes last, so equal results
// across piece sizes show that read boundaries change nothing.
std::vector<std::string> feed_in_pieces(std::string_view stream, std::size_t piece) {
  WorkerStream reader(NONCE, LIMIT);
  std::vector<std::string> reports;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.substr(at, piece));
    for (const WorkerReport& report : reader.take_reports()) {
      reports.push_back(describe(report));
    }
  }
  reports.push_back("unfinished: " + describe(reader.take_unfinished()));
  return reports;
}

TEST(WorkerStream, SplitsTheStreamIntoCasesWhereverItsReadsEnd) {
  // All of the nonce but its last byte: the reader must hold it back until the next byte shows
  // whether a marker starts.
  const std::string nonce_start(NONCE.data(), NONCE.size() - 1);
  const std::string stream =
      "first case\n" + marker({std::nullopt, std::chrono::nanoseconds(1500), false}) +
      marker({FAILURE, std::chrono::nanoseconds(7), false}) +             // wrote nothing
      nonce_start + "x" + marker({std::nullopt, {}, true}) +              // almost a marker
      std::string(LIMIT + 10, 'y') + marker({std::nullopt, {}, false}) +  // more than is kept
      "the crashed case's last words" + nonce_start;
  // The fourth case keeps only LIMIT of its LIMIT + 10 bytes and is marked cut. The last case ends
  // on a nonce prefix that no byte ever completes, so that prefix counts as output.
  const std::vector<std::string> expected = {
      "passed in 1500 ns output [first case\n]",
      "failed [expected 1, got 2\nsecond line] src/a_test.cpp:17:5 in 7 ns output []",
      "passed in 0 ns left processes output [" + nonce_start + "x]",
      "passed in 0 ns output [" + std::string(LIMIT, 'y') + "] cut",
      "unfinished: passed in 0 ns output [the crashed case's last words" + nonce_start + "]",
  };
  // Every piece size from 1 up to the whole stream, so every split point inside each marker is
  // tried.
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    ASSERT_EQ(feed_in_pieces(stream, piece), expected) << "read " << piece << " bytes at a time";
  }
}

TEST(WorkerStream, AMarkerCutShortIsNotTheCasesOutput) {
  const std::string whole = marker({FAILURE, {}, false});
  // Every prefix from the whole nonce to one byte short of the marker: only "out" may be reported
  // as output.
  for (std::size_t kept = NONCE.size(); kept < whole.size(); ++kept) {
    EXPECT_EQ(feed_in_pieces("out" + whole.substr(0, kept), 4),
              std::vector<std::string>{"unfinished: passed in 0 ns output [out]"})
        << kept;
  }
}

TEST(WorkerStream, ARecordThatCannotBeReadIsSaidSo) {
  std::string bytes(NONCE.data(), NONCE.size());
  const std::string body = "?garbage";
  const std::uint64_t size = body.size();
  // The record size goes in as 8 raw bytes in host order, followed by a body that does not decode.
  bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
  bytes += body;
  bytes += "next";
  EXPECT_EQ(feed_in_pieces(bytes, 3),
            (std::vector<std::string>{"malformed in 0 ns output []",
                                      "unfinished: passed in 0 ns output [next]"}));
  // An empty record too, without waiting for bytes that never come.
  std::string empty(NONCE.data(), NONCE.size());
  // A size of zero has no body to wait for, so the record is reported as malformed at once.
  empty.append(sizeof(std::uint64_t), '\0');
  EXPECT_EQ(feed_in_pieces(empty, 1),
            (std::vector<std::string>{"malformed in 0 ns output []",
                                      "unfinished: passed in 0 ns output []"}));
}

TEST(FailureRecord, CrossesUnchangedAndRefusesWhatIsCutShort) {
  const std::vector<std::optional<Failure>> failures = {
      std::nullopt, FAILURE, Failure{std::string("\0\xff\n", 3), {"", 0, 0}}};
  for (const std::optional<Failure>& failure : failures) {
    std::string record;
    append_failure(record, failure);
    const auto decoded = decode_failure(record);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(describe(decoded.value_or(FailureRecord{}).failure), describe(failure));
    // Every strict prefix of a record must be refused.
    for (std::size_t kept = 0; kept < record.size(); ++kept) {
      EXPECT_FALSE(decode_failure(record.substr(0, kept))) << kept;
    }
    // A trailing byte must be refused as well.
    EXPECT_FALSE(decode_failure(record + "x"));
  }
}

}  // namespace
}  // namespace zel_check::detail
