// The status line under the text report on a terminal, which says where the run stands.
#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <sstream>

#include "report/reporter.hpp"
#include "report/text_escape.hpp"

namespace zel_check::detail {
namespace {

using Clock = Reporter::Clock;

// The text report with one line under it, on a terminal, that says where the run stands.
//
// The line is drawn with the cursor left at its end. Whenever the report writes, the line is
// erased first (carriage return, erase to the end of the line) and drawn again after, and only
// then is the report flushed: so every write to the terminal during the run leaves the line under
// the report, and the report reads as if the line had never been. Its text is worked out at most
// ten times a second; in between, the last text is drawn again. The terse report's characters
// run on along a line: the status line goes on the next line, and after erasing it the cursor
// goes back up to the end of those characters.
class StatusLine final : public Reporter {
 public:
  static constexpr std::chrono::milliseconds REDRAW{100};

  StatusLine(std::unique_ptr<Reporter> inner, std::ostream& out, TextStyle style,
             std::function<std::size_t()> width)
      : inner_(std::move(inner)), out_(out), style_(style), width_source_(std::move(width)) {
    width_ = current_width();
  }

  void run_started(const RunStart& start) override {
    erase();
    inner_->run_started(start);
    total_ = start.cases;
    finished_ = 0;
    failed_ = 0;
    column_ = 0;
    after_characters_ = false;
    running_.clear();
    active_ = true;
    line_ = text({});  // nothing runs yet: no time to say
    text_due_ = {};
    show();
  }
  void case_started(const Case& row, Clock::time_point started) override {
    inner_->case_started(row, started);
    running_.push_back({&row, started});
  }
  void case_returned(const Case& row) override {
    inner_->case_returned(row);
    std::erase_if(running_, [&](const Running& each) { return each.row == &row; });
  }
  void case_ended(const Case& row, const Outcome& outcome) override {
    erase();
    inner_->case_ended(row, outcome);
    ++finished_;
    failed_ += outcome.status == Status::Failed ? 1 : 0;
    if (style_.terse) {
      ++column_;
      after_characters_ = true;
    }
    std::erase_if(running_, [&](const Running& each) { return each.row == &row; });
    show();
  }
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    erase();
    active_ = false;
    inner_->run_stopped(stop, stopped, not_run);
    out_.flush();
  }
  void run_ended(const RunEnd& end) override {
    erase();
    active_ = false;
    inner_->run_ended(end);
    out_.flush();
  }
  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    erase();
    inner_->repeated(run, failed);
    out_.flush();
  }
  [[nodiscard]] std::optional<std::string> finish() override {
    erase();
    out_.flush();
    return inner_->finish();
  }

  [[nodiscard]] std::optional<Clock::time_point> wake_at() const override {
    const std::optional<Clock::time_point> inner = inner_->wake_at();
    if (!active_) {
      return inner;
    }
    return inner ? std::min(*inner, text_due_) : text_due_;
  }

  void interrupt_waits(const Stop& stop, std::span<const Case* const> running) override {
    erase();
    out_.flush();
    inner_->interrupt_waits(stop, running);
    show();
  }

  void progress(Clock::time_point now) override {
    if (const auto at = inner_->wake_at(); at && *at <= now) {
      // What the inner reporters say elsewhere (the long-case notice, on standard error) comes
      // after all the report holds, with the line gone.
      erase();
      out_.flush();
      inner_->progress(now);
    }
    if (!active_) {
      return;
    }
    if (now >= text_due_) {
      text_due_ = now + REDRAW;
      if (std::string line = text(now); line != line_) {
        erase();
        line_ = std::move(line);
      }
    }
    show();
  }

  void process_ending() override {
    erase();
    active_ = false;
    inner_->process_ending();
    out_.flush();
  }

 private:
  struct Running {
    const Case* row = nullptr;
    Clock::time_point started;
  };

  [[nodiscard]] std::string text(Clock::time_point now) const {
    std::ostringstream line;
    line << finished_ << '/' << total_ << " finished, " << failed_ << " failed";
    const char* separator = "; running: ";
    for (const Running& each : running_) {
      line << separator;
      write_terminal_text(line, each.row->name, TerminalContext::Line);
      line << " (" << std::chrono::duration_cast<std::chrono::seconds>(now - each.started).count()
           << "s)";
      separator = ", ";
    }
    return fitted(std::move(line).str());
  }

  // The terminal's width, as it is now; at least room for "..." and an echoed "^C".
  [[nodiscard]] std::size_t current_width() const {
    return std::max<std::size_t>(width_source_(), ECHO_ROOM + 1);
  }

  // `line` cut to leave the terminal's last columns free, so that neither it nor a "^C" the
  // terminal echoes after it (at a Ctrl-C) wraps; a character takes a column, and a cut line ends
  // in "...".
  [[nodiscard]] std::string fitted(std::string line) const {
    const std::size_t columns = width_ - ECHO_ROOM;
    std::size_t characters = 0;
    std::size_t keep = 0;  // bytes of the first `columns - 3` characters
    for (std::size_t at = 0; at < line.size(); ++at) {
      if ((static_cast<unsigned char>(line[at]) & 0xC0U) == 0x80U) {
        continue;  // a continuation byte of the character before
      }
      if (characters == columns - std::min<std::size_t>(columns, 3)) {
        keep = at;
      }
      if (++characters > columns) {
        line.resize(keep);
        line.append("...", std::min<std::size_t>(columns, 3));
        break;
      }
    }
    return line;
  }

  // Draws the line unless it is there, and flushes the report with it. A terminal resized since
  // the line was worked out gets it fitted to its new width.
  void show() {
    if (!shown_) {
      if (const std::size_t width = current_width(); width != width_) {
        width_ = width;
        if (active_) {
          line_ = text(Clock::now());
        }
      }
      // The terse report's characters stay on their line; the status line goes under them.
      out_ << (after_characters_ ? "\n" : "") << line_;
      shown_ = true;
    }
    out_.flush();
  }

  // Takes the line off the terminal, once the report is flushed.
  void erase() {
    if (!shown_) {
      return;
    }
    out_ << "\r\x1b[K";
    // Back to the end of the terse report's characters, unless they filled their last line:
    // then the next one starts where the status line was.
    const std::size_t at = column_ % width_;
    after_characters_ = column_ != 0 && at != 0;
    if (after_characters_) {
      out_ << "\x1b[A\x1b[" << at << 'C';
    }
    shown_ = false;
  }

  // The columns left free at the end of a line: one that a line filling the width would wrap
  // into, and two for "^C".
  static constexpr std::size_t ECHO_ROOM = 3;

  std::unique_ptr<Reporter> inner_;
  std::ostream& out_;
  TextStyle style_;
  std::function<std::size_t()> width_source_;
  std::size_t width_ = 0;  ///< the width the line was last fitted to
  std::size_t total_ = 0;
  std::size_t finished_ = 0;
  std::size_t failed_ = 0;
  std::size_t column_ = 0;         ///< terse characters written since the report's last line feed
  bool after_characters_ = false;  ///< the cursor is at the end of the terse characters
  std::vector<Running> running_;
  bool active_ = false;         ///< a run goes on
  bool shown_ = false;          ///< the line is written, with the cursor at its end
  std::string line_;            ///< the line's text, as last worked out
  Clock::time_point text_due_;  ///< when its text is next worked out
};

}  // namespace

std::unique_ptr<Reporter> status_line(std::unique_ptr<Reporter> inner, std::ostream& out,
                                      TextStyle style, std::function<std::size_t()> width) {
  return std::make_unique<StatusLine>(std::move(inner), out, style, std::move(width));
}

}  // namespace zel_check::detail
