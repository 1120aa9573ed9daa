#include "exec/worker_stream.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel_check::detail {

Nonce make_nonce() noexcept {
  Nonce nonce{};
  if (::getrandom(nonce.data(), nonce.size(), GRND_NONBLOCK) ==
      static_cast<ssize_t>(nonce.size())) {
    return nonce;
  }
  // No entropy yet (early at boot): the time, the process and an address still differ between
  // runs, and no case reads them to forge a marker.
  const std::uint64_t parts[] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&nonce)};
  std::memcpy(nonce.data(), parts, nonce.size());
  return nonce;
}

bool make_marker(std::string& bytes, const Nonce& nonce, const CaseRecord& record) {
  bytes.assign(nonce.data(), nonce.size());
  append_record(bytes, record);
  return bytes.size() <= MARKER_MAX_BYTES;
}

void cut_to_sequence_marker(std::string& bytes, std::uint64_t sequence) {
  bytes.resize(sizeof(Nonce));
  append_number(bytes, NUMBER_BYTES);
  append_number(bytes, sequence);
}

void WorkerStream::feed_output(std::string_view bytes) {
  const std::string_view nonce(nonce_.data(), nonce_.size());
  // Each byte is looked at once: the bytes held back from the last call join the new ones, and
  // the markers are read in place.
  std::string_view rest = bytes;
  if (!held_.empty()) {
    joined_.assign(held_).append(bytes);
    held_.clear();
    rest = joined_;
  }
  while (!rest.empty()) {
    if (in_marker_) {
      // The record's size first, then as many bytes; a size no marker can have ends the marker
      // at once, as a record that cannot be read.
      std::size_t missing = NUMBER_BYTES - std::min(NUMBER_BYTES, marker_.size());
      if (missing == 0) {
        const std::uint64_t size = number_at(marker_);
        missing = size <= MARKER_MAX_BYTES ? NUMBER_BYTES + size - marker_.size() : 0;
      }
      const std::size_t taken = std::min(missing, rest.size());
      marker_.append(rest.substr(0, taken));
      rest.remove_prefix(taken);
      if (marker_.size() >= NUMBER_BYTES && (number_at(marker_) > MARKER_MAX_BYTES ||
                                             marker_.size() == NUMBER_BYTES + number_at(marker_))) {
        end_case(marker_);
      }
      continue;
    }
    const std::size_t marker = rest.find(nonce);
    if (marker == std::string_view::npos) {
      // The last bytes may begin a marker that the next bytes complete.
      const std::size_t settled = rest.size() - std::min(rest.size(), nonce.size() - 1);
      keep(rest.substr(0, settled));
      held_.assign(rest.substr(settled));
      return;
    }
    keep(rest.substr(0, marker));
    rest.remove_prefix(marker + nonce.size());
    in_marker_ = true;
    marker_.clear();
  }
}

void WorkerStream::end_case(std::string_view marker_record) {
  CaseOutput ended{std::exchange(output_, {}), std::exchange(cut_, false), false, 0, std::nullopt};
  if (marker_record.size() == 2 * NUMBER_BYTES) {
    ended.on_channel = true;
    ended.sequence = number_at(marker_record.substr(NUMBER_BYTES));
  } else {
    ended.record = decode_record(marker_record);
  }
  outputs_.push_back(std::move(ended));
  in_marker_ = false;
  marker_.clear();
}

void WorkerStream::feed_records(std::string_view bytes) {
  records_.append(bytes);
  std::string_view rest = records_;
  while (rest.size() >= NUMBER_BYTES && rest.size() - NUMBER_BYTES >= number_at(rest)) {
    const auto size = static_cast<std::size_t>(number_at(rest));
    WorkerReport report;
    if (auto record = decode_record_body(rest.substr(NUMBER_BYTES, size))) {
      report.record = std::move(*record);
    } else {
      report.malformed = true;
    }
    records_ready_.push_back(std::move(report));
    rest.remove_prefix(NUMBER_BYTES + size);
  }
  records_.erase(0, records_.size() - rest.size());
}

std::optional<WorkerReport> WorkerStream::next() {
  if (outputs_.empty()) {
    return std::nullopt;
  }
  CaseOutput& output = outputs_.front();
  WorkerReport report;
  if (output.on_channel) {
    if (records_ready_.empty()) {
      return std::nullopt;
    }
    report = std::move(records_ready_.front());
    records_ready_.pop_front();
    report.malformed = report.malformed || report.record.sequence != output.sequence;
  } else if (output.record) {
    report.record = std::move(*output.record);
  } else {
    report.malformed = true;
  }
  // A marker another case wrote, or a record out of turn: the stream cannot be trusted.
  report.malformed = report.malformed || report.record.sequence != next_sequence_;
  report.output = std::move(output.output);
  report.output_cut = output.cut;
  outputs_.pop_front();
  ++next_sequence_;
  return report;
}

bool WorkerStream::record_lost() const noexcept {
  return !outputs_.empty() && outputs_.front().on_channel && records_ready_.empty() &&
         records_.empty();
}

WorkerReport WorkerStream::take_lost() {
  WorkerReport report;
  report.malformed = true;
  if (!outputs_.empty()) {
    report.output = std::move(outputs_.front().output);
    report.output_cut = outputs_.front().cut;
    outputs_.pop_front();
    ++next_sequence_;
  }
  return report;
}

void WorkerStream::keep(std::string_view output) {
  const std::size_t kept = std::min(output.size(), limit_ - std::min(limit_, output_.size()));
  output_.append(output.substr(0, kept));
  cut_ = cut_ || kept < output.size();
}

WorkerReport WorkerStream::take_unfinished() {
  keep(held_);  // held back in case they began a marker, they were the case's after all
  WorkerReport report;
  report.output = std::exchange(output_, {});
  report.output_cut = std::exchange(cut_, false);
  held_.clear();
  marker_.clear();
  in_marker_ = false;
  return report;
}

}  // namespace zel_check::detail
