// Test support: a value's rendering, and the same rendering refused at each of its writes in
// turn, which must pass the failure on and leave written exactly what the full rendering wrote
// before the refused write, whatever way the renderer splits its writes.
//
//   EXPECT_TRUE(zel_debug_testing::renders_as(std::optional<int>{4}, "Some(4)"));
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zel_debug/render.hpp"
#include "zel_debug_testing/sinks.hpp"

namespace zel_debug_testing {

/// Whether `value` renders as `rendering`, and, for each write of that rendering, whether a
/// rendering into a sink that takes the writes before it and refuses it (and any later one)
/// returns the failure, tries no write past the refused one, and has written exactly the
/// writes before it: a prefix of `rendering`. The failure message says which write was refused
/// and what came of it.
template <zel_debug::Renderable T>
[[nodiscard]] ::testing::AssertionResult renders_as(const T& value, std::string_view rendering) {
  const auto quoted = [](std::string_view text) { return zel_debug::to_string(text); };
  const std::string text = zel_debug::to_string(value);
  RecordingSink full;
  if (!render(full, value)) {
    return ::testing::AssertionFailure() << "a sink that takes every write was refused";
  }
  const std::vector<std::string>& writes = full.writes();
  std::string joined;
  for (const std::string& write : writes) {
    joined += write;
  }
  if (text != rendering || joined != rendering) {
    return ::testing::AssertionFailure() << "renders as " << quoted(text) << " (its writes join to "
                                         << quoted(joined) << "), not " << quoted(rendering);
  }
  std::string before;  // what the full rendering wrote before the refused write
  for (std::size_t refused = 0; refused < writes.size(); ++refused) {
    RefusingSink sink(refused);
    const zel_debug::WriteResult result = render(sink, value);
    if (result.has_value() || sink.attempts() != refused + 1 || sink.text() != before) {
      return ::testing::AssertionFailure()
             << "with write " << refused + 1 << " of " << writes.size() << ", "
             << quoted(writes[refused]) << ", refused, the rendering "
             << (result.has_value() ? "succeeded" : "failed") << " after " << sink.attempts()
             << " writes, having written " << quoted(sink.text()) << " where " << quoted(before)
             << " was due";
    }
    before += writes[refused];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zel_debug_testing
