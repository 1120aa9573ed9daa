// Sinks for tests: one that records every write apart, one that refuses after a number of writes
// (renders_as.hpp uses both to refuse each write of a rendering in turn).
//
//   zel_debug_testing::RefusingSink sink(2);  // takes two writes, refuses the third and later
//   EXPECT_FALSE(render(sink, value));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zel_debug/render.hpp"

namespace zel_debug_testing {

/// Keeps each write as its own string; never refuses.
class RecordingSink final : public zel_debug::Sink {
 public:
  zel_debug::WriteResult write(std::string_view text) override {
    writes_.emplace_back(text);
    return {};
  }
  [[nodiscard]] const std::vector<std::string>& writes() const { return writes_; }

 private:
  std::vector<std::string> writes_;
};

/// Accepts a fixed number of writes, then refuses every further one.
class RefusingSink final : public zel_debug::Sink {
 public:
  explicit RefusingSink(std::size_t accepted) : accepted_(accepted) {}
  zel_debug::WriteResult write(std::string_view text) override {
    ++attempts_;
    if (accepted_ == 0) {
      return std::unexpected(zel_debug::WriteError{});
    }
    --accepted_;
    text_.append(text);
    return {};
  }
  /// Everything the accepted writes took.
  [[nodiscard]] const std::string& text() const { return text_; }
  /// Writes tried, accepted or not.
  [[nodiscard]] std::size_t attempts() const { return attempts_; }

 private:
  std::size_t accepted_;
  std::size_t attempts_ = 0;
  std::string text_;
};

}  // namespace zel_debug_testing
