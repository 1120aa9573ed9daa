/*
 * Tests that HostSlice and HostCall stay plain aggregates with fixed-width fields, that a slice
 * renders with every field in order, and that copying and comparing a HostCall work member by
 * member.
 */
#include "zel_package/host_call.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

#include "zel_debug_testing/renders_as.hpp"

namespace zel_package {
namespace {

// The largest 64-bit value, 18446744073709551615, checks that offsets and sizes print in full
// decimal, with no wrapping and no sign.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Aggregates are needed for the designated initializers that these tests build slices and calls
// with.
static_assert(std::is_aggregate_v<HostSlice> && std::is_aggregate_v<HostCall>);
// Pins the field widths: page is 32-bit, while offsets and size are 64-bit. A change of type then
// fails here instead of narrowing without notice.
static_assert(std::is_same_v<decltype(HostSlice::page), std::uint32_t>);
static_assert(std::is_same_v<decltype(HostSlice::page_offset), std::uint64_t>);
static_assert(std::is_same_v<decltype(HostSlice::file_offset), std::uint64_t>);
static_assert(std::is_same_v<decltype(HostSlice::size), std::uint64_t>);
static_assert(std::is_same_v<decltype(HostCall::command), std::uint32_t>);
static_assert(std::is_same_v<decltype(HostCall::phases), std::uint32_t>);
static_assert(std::is_same_v<decltype(HostCall::invocations), std::uint32_t>);
static_assert(std::is_same_v<decltype(HostCall::input_batch_ends), std::vector<std::uint32_t>>);

TEST(HostSlice, RendersAsARecordWithEveryField) {
  const HostSlice slice{.page = 1, .page_offset = 0, .file_offset = 0, .size = 4096};
  EXPECT_TRUE(zel_debug_testing::renders_as(
      slice, "HostSlice { page: 1, page_offset: 0, file_offset: 0, size: 4096 }"));
  std::ostringstream out;
  // 4294967295 is the largest uint32 page. It sits beside the 64-bit maxima and a small file
  // offset, so two swapped fields would not render the same.
  out << HostSlice{.page = 4294967295U, .page_offset = MAX, .file_offset = 3, .size = MAX};
  EXPECT_EQ(out.str(),
            "HostSlice { page: 4294967295, page_offset: 18446744073709551615, file_offset: 3, "
            "size: 18446744073709551615 }");
}

TEST(HostCall, ChangingOneSliceInPlaceLeavesTheRestOfTheCallAsItWas) {
  const HostCall before{
      .name = "graph",
      .command = 7,
      .phases = 2,
      .inputs = {{.page = 1, .page_offset = 0, .file_offset = 16, .size = 4096},
                 {.page = 2, .page_offset = 0, .file_offset = 32, .size = 4096},
                 {.page = 3, .page_offset = 8, .file_offset = 48, .size = 8}},
      .outputs = {{.page = 1, .page_offset = 4096, .file_offset = 64, .size = 4}},
      .invocations = 1,
      .input_batch_ends = {1, 3},
      .output_batch_ends = {1},
  };
  // A copy, then one field of the middle slice changed. A vector copies by value, so `before` must
  // keep its old slice and every other member must still compare equal.
  HostCall call = before;
  call.inputs[1].page = 1;

  EXPECT_EQ(call.inputs[1],
            (HostSlice{.page = 1, .page_offset = 0, .file_offset = 32, .size = 4096}));
  EXPECT_EQ(call.inputs[0], before.inputs[0]);
  EXPECT_EQ(call.inputs[2], before.inputs[2]);
  EXPECT_EQ(call.outputs, before.outputs);
  EXPECT_EQ(call.name, before.name);
  EXPECT_EQ(call.command, before.command);
  EXPECT_EQ(call.phases, before.phases);
  EXPECT_EQ(call.invocations, before.invocations);
  EXPECT_EQ(call.input_batch_ends, before.input_batch_ends);
  EXPECT_EQ(call.output_batch_ends, before.output_batch_ends);

  // Putting the page back restores the call exactly.
  EXPECT_NE(call, before);
  call.inputs[1].page = 2;
  EXPECT_EQ(call, before);
}

}  // namespace
}  // namespace zel_package
