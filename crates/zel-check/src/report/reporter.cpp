/*
 * Implements the shared parts of reporting: Counts tallies outcomes, Reporters passes each event
 * to the reporters it holds in the order they were added, SlowestCases keeps a short list ordered
 * by duration, and small functions turn durations, positions, left processes and case lists into
 * text. Reporters also merges the reporters' timers: wake_at gives the earliest of them, and
 * progress reaches only those whose own time has come.
 */
#include "report/reporter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>

#include "report/text_escape.hpp"

namespace zel_check::detail {

void Counts::add(const Outcome& outcome) noexcept {
  switch (outcome.status) {
    case Status::Passed:
      ++passed;
      break;
    case Status::Failed:
      ++failed;
      // A failed outcome that carries an error counts in both failed and errors.
      errors += outcome.error ? 1 : 0;
      break;
    case Status::Ignored:
      ++ignored;
      break;
  }
}

void Reporters::run_started(const RunStart& start) {
  for (const auto& reporter : reporters_) {
    reporter->run_started(start);
  }
}

void Reporters::case_started(const Case& row, Clock::time_point started) {
  for (const auto& reporter : reporters_) {
    reporter->case_started(row, started);
  }
}

void Reporters::case_returned(const Case& row) {
  for (const auto& reporter : reporters_) {
    reporter->case_returned(row);
  }
}

void Reporters::case_ended(const Case& row, const Outcome& outcome) {
  for (const auto& reporter : reporters_) {
    reporter->case_ended(row, outcome);
  }
}

void Reporters::run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                            std::span<const Case* const> not_run) {
  for (const auto& reporter : reporters_) {
    reporter->run_stopped(stop, stopped, not_run);
  }
}

void Reporters::run_ended(const RunEnd& end) {
  for (const auto& reporter : reporters_) {
    reporter->run_ended(end);
  }
}

void Reporters::repeated(std::size_t run, std::span<const std::size_t> failed) {
  for (const auto& reporter : reporters_) {
    reporter->repeated(run, failed);
  }
}

std::optional<std::string> Reporters::finish() {
  std::optional<std::string> error;
  for (const auto& reporter : reporters_) {
    // Every reporter is finished even after one failed; the first error is the one returned.
    if (auto failed = reporter->finish(); failed && !error) {
      error = std::move(failed);
    }
  }
  return error;
}

std::optional<Reporter::Clock::time_point> Reporters::wake_at() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& reporter : reporters_) {
    if (const auto at = reporter->wake_at(); at && (!earliest || *at < *earliest)) {
      earliest = at;
    }
  }
  return earliest;
}

void Reporters::progress(Clock::time_point now) {
  for (const auto& reporter : reporters_) {
    // Each reporter's own wake_at is asked again, so one whose time has not come is not woken
    // because another's has.
    if (const auto at = reporter->wake_at(); at && *at <= now) {
      reporter->progress(now);
    }
  }
}

void Reporters::process_ending() {
  for (const auto& reporter : reporters_) {
    reporter->process_ending();
  }
}

void Reporters::interrupt_waits(const Stop& stop, std::span<const Case* const> running) {
  for (const auto& reporter : reporters_) {
    reporter->interrupt_waits(stop, running);
  }
}

void SlowestCases::add(const Case& row, std::chrono::duration<double> duration) {
  // Not above the threshold, no room at all, or no slower than the fastest kept when the list is
  // full: nothing changes.
  if (duration <= threshold_ || count_ == 0 ||
      (entries_.size() == count_ && duration <= entries_.back().duration)) {
    return;
  }
  // With greater as the order, upper_bound finds the first entry shorter than duration, so equal
  // durations stay in the order they ended: durations 300 ms, 200 ms, then 300 ms again put the
  // second 300 ms between the first 300 ms and the 200 ms.
  const auto at =
      std::ranges::upper_bound(entries_, duration, std::ranges::greater{}, &Entry::duration);
  entries_.insert(at, {&row, duration});
  // Only one entry was added, so at most one falls off: the shortest.
  if (entries_.size() > count_) {
    entries_.pop_back();
  }
}

std::string seconds_text(std::chrono::duration<double> duration, int decimals) {
  std::array<char, 64> buffer{};
  // Fixed notation: 12.5 s with 2 decimals gives "12.50".
  auto* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), duration.count(),
                                  std::chars_format::fixed, decimals)
                        .ptr;
  return {buffer.data(), end};
}

std::string position_text(const Position& position) {
  return position.file + ':' + std::to_string(position.line) + ':' +
         std::to_string(position.column);
}

std::string left_processes_text(const LeftProcesses& left) {
  std::string text;
  if (left.in_group != 0) {
    text = "left processes running; the runner stopped them";
  }
  // With in_group and escaped both nonzero, the two parts are joined by "; left "; with both zero
  // the text is empty.
  if (left.escaped != 0) {
    text += text.empty() ? "left " : "; left ";
    text += std::to_string(left.escaped) + (left.escaped == 1 ? " process" : " processes") +
            " running outside its process group, which the runner cannot stop";
  }
  return text;
}

void write_case_list(std::ostream& out, std::span<const Case* const> cases, bool json) {
  for (const Case* row : cases) {
    if (!json) {
      out << row->name << '\n';
      continue;
    }
    out << R"({"name":)";
    write_json_string(out, row->name);
    out << R"(,"ignored":)" << (row->ignored ? "true" : "false");
    if (row->timeout_seconds) {
      std::array<char, 32> seconds{};  // in the shortest form that reads back
      // The shortest form that reads back, so a timeout of 2.5 s is written as 2.5.
      const char* const end =
          std::to_chars(seconds.data(), seconds.data() + seconds.size(), *row->timeout_seconds).ptr;
      out << R"(,"timeout":)" << std::string_view(seconds.data(), end);
    }
    out << R"(,"file":)";
    write_json_string(out, row->source_file);
    out << R"(,"line":)" << row->start_line << R"(,"column":)" << row->start_column << "}\n";
  }
}

}  // namespace zel_check::detail
