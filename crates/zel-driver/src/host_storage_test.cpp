#include "zel_driver/host_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_storage_scan.hpp"
#include "zel_debug_testing/renders_as.hpp"

namespace zel_driver {
namespace {

using zel_package::HostCall;
using zel_package::HostSlice;

constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();

struct Algorithm {
  std::string_view name;
  bool (*reuses_storage)(const HostCall&);
};

bool pairwise(const HostCall& call) { return detail::first_shared_pairwise(call).has_value(); }
bool found(const HostCall& call) { return find_shared_storage(call).has_value(); }
bool found_by_sweep(const HostCall& call) { return detail::first_shared_sweep(call).has_value(); }

// The public functions, whichever algorithm they pick, and each algorithm on its own.
constexpr std::array ALGORITHMS{
    Algorithm{"host_call_reuses_storage", host_call_reuses_storage},
    Algorithm{"find_shared_storage", found},
    Algorithm{"pairwise", pairwise},
    Algorithm{"sweep", detail::reuses_storage_sweep},
    Algorithm{"first_shared_sweep", found_by_sweep},
};

HostSlice slice(std::uint32_t page, std::uint64_t page_offset, std::uint64_t size,
                std::uint64_t file_offset = 0) {
  return {.page = page, .page_offset = page_offset, .file_offset = file_offset, .size = size};
}

HostCall call_of(std::vector<HostSlice> inputs, std::vector<HostSlice> outputs) {
  return {.name = "graph",
          .command = 0,
          .phases = 0,
          .inputs = std::move(inputs),
          .outputs = std::move(outputs),
          .invocations = 1,
          .input_batch_ends = {},
          .output_batch_ends = {}};
}

// The same slices in the opposite order, outputs first: the answer may not depend on order.
HostCall mirrored(const HostCall& call) {
  HostCall mirror = call;
  mirror.inputs.assign(call.outputs.rbegin(), call.outputs.rend());
  mirror.outputs.assign(call.inputs.rbegin(), call.inputs.rend());
  return mirror;
}

struct EdgeCase {
  std::string_view what;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;
  bool reuses;
};

TEST(HostStorage, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"no slices", {}, {}, false},
      {"one slice", {slice(1, 0, 4096)}, {}, false},
      {"one output", {}, {slice(1, 0, 4096)}, false},
      {"equal ranges on pages 1 and 2", {slice(1, 0, 4096), slice(2, 0, 4096)}, {}, false},
      {"touching ranges", {slice(1, 0, 4096)}, {slice(1, 4096, 4)}, false},
      {"ranges overlapping by one", {slice(1, 0, 4096), slice(1, 4095, 4)}, {}, true},
      {"equal slices", {slice(1, 0, 4096), slice(1, 0, 4096)}, {}, true},
      {"equal starts, different sizes", {slice(1, 0, 4096), slice(1, 0, 1)}, {}, true},
      {"input and output overlap", {slice(1, 0, 8)}, {slice(1, 4, 8)}, true},
      {"two outputs overlap, inputs disjoint",
       {slice(1, 0, 8), slice(1, 8, 8)},
       {slice(1, 16, 8), slice(1, 20, 8)},
       true},
      {"only the first and last of several overlap",
       {slice(1, 0, 8), slice(2, 0, 8), slice(1, 8, 8)},
       {slice(3, 0, 8), slice(1, 7, 1)},
       true},
      {"file offsets are ignored when ranges overlap",
       {slice(1, 0, 8, 0)},
       {slice(1, 4, 8, 4096)},
       true},
      {"file offsets are ignored on different pages",
       {slice(1, 0, 8, 64)},
       {slice(2, 0, 8, 64)},
       false},
      {"size 0 inside a range", {slice(1, 0, 4096), slice(1, 100, 0)}, {}, true},
      {"size 0 inside a range, listed first", {slice(1, 100, 0)}, {slice(1, 0, 4096)}, true},
      {"size 0 at the start of a range", {slice(1, 0, 4096), slice(1, 0, 0)}, {}, false},
      {"size 0 at the start of a range, listed first",
       {slice(1, 0, 0), slice(1, 0, 4096)},
       {},
       false},
      {"size 0 at the end of a range", {slice(1, 0, 4096), slice(1, 4096, 0)}, {}, false},
      {"size 0 inside a range of another page", {slice(1, 0, 4096), slice(2, 100, 0)}, {}, false},
      {"two of size 0 at one position", {slice(1, 100, 0), slice(1, 100, 0)}, {}, false},
      {"size 0 between equal starts",
       {slice(1, 50, 100), slice(1, 100, 0), slice(1, 100, 8)},
       {},
       true},
      {"end saturates at the top", {slice(1, TOP - 10, 100), slice(1, TOP - 6, 4)}, {}, true},
      {"saturated ranges overlap at their top",
       {slice(1, TOP - 10, 100), slice(1, TOP - 1, TOP)},
       {},
       true},
      {"saturated range touching one below it",
       {slice(1, TOP - 20, 10), slice(1, TOP - 10, TOP)},
       {},
       false},
      {"a slice starting at the top occupies nothing",
       {slice(1, TOP - 10, 100), slice(1, TOP, 100)},
       {},
       false},
      {"a slice of size 0 below the top inside a saturated range",
       {slice(1, TOP - 10, 100)},
       {slice(1, TOP - 1, 0)},
       true},
      {"page numbers at the top of their width",
       {slice(0xFFFF'FFFFU, 0, 8), slice(0, 0, 8)},
       {slice(0xFFFF'FFFFU, 7, 8)},
       true},
  };
  for (const EdgeCase& edge : cases) {
    SCOPED_TRACE(edge.what);
    const HostCall call = call_of(edge.inputs, edge.outputs);
    for (const Algorithm& algorithm : ALGORITHMS) {
      SCOPED_TRACE(algorithm.name);
      EXPECT_EQ(algorithm.reuses_storage(call), edge.reuses);
      EXPECT_EQ(algorithm.reuses_storage(mirrored(call)), edge.reuses);
    }
  }
}

TEST(HostStorage, LeavesTheCallAsItWas) {
  const auto make_call = [] {
    return call_of({slice(1, 0, 4096, 7), slice(1, 8, 4)}, {slice(2, 0, 0)});
  };
  const HostCall before = make_call();
  for (const Algorithm& algorithm : ALGORITHMS) {
    const HostCall call = make_call();
    EXPECT_TRUE(algorithm.reuses_storage(call)) << algorithm.name;
    EXPECT_EQ(call, before) << algorithm.name;
  }
}

// The first slice in visiting order (inputs, then outputs) that shares storage with an earlier
// one, and the first of those; for a call of either size, so that both algorithms answer.
TEST(HostStorage, FindsTheFirstPairInVisitingOrder) {
  constexpr auto in = [](std::size_t index) {
    return SlicePosition{.list = SliceList::Inputs, .index = index};
  };
  constexpr auto out = [](std::size_t index) {
    return SlicePosition{.list = SliceList::Outputs, .index = index};
  };
  struct Row {
    std::string_view what;
    std::vector<HostSlice> inputs;
    std::vector<HostSlice> outputs;
    std::optional<SharedStorage> shared;
  };
  const std::vector<Row> rows = {
      {"nothing shared", {slice(1, 0, 8), slice(1, 8, 8)}, {slice(2, 0, 8)}, std::nullopt},
      {"two inputs", {slice(1, 0, 8), slice(1, 4, 8)}, {}, SharedStorage{in(0), in(1)}},
      {"an output over the second input",
       {slice(1, 0, 8), slice(2, 0, 8)},
       {slice(2, 7, 1)},
       SharedStorage{in(1), out(0)}},
      // Sorted by page, the pair on page 1 comes first; visited in order, the one on page 2.
      {"the earliest second slice wins",
       {slice(2, 0, 8), slice(1, 0, 8)},
       {slice(2, 4, 8), slice(1, 4, 8)},
       SharedStorage{in(0), out(0)}},
      // The third input meets both before it; sorted by start, the second comes first.
      {"the earliest first slice wins",
       {slice(1, 8, 8), slice(1, 0, 2), slice(1, 0, 16)},
       {},
       SharedStorage{in(0), in(2)}},
      {"two outputs",
       {slice(1, 0, 8)},
       {slice(2, 0, 8), slice(3, 0, 8), slice(3, 4, 1)},
       SharedStorage{out(1), out(2)}},
  };
  // Padding: slices on pages of their own, enough to take the call past the sweep's threshold.
  std::vector<HostSlice> padding;
  for (std::uint32_t page = 100; page < 100 + detail::SWEEP_MIN_SLICES; ++page) {
    padding.push_back(slice(page, 0, 8));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HostCall call = call_of(row.inputs, row.outputs);
    EXPECT_EQ(find_shared_storage(call), row.shared);
    EXPECT_EQ(detail::first_shared_pairwise(call), row.shared);
    EXPECT_EQ(detail::first_shared_sweep(call), row.shared);
    // The same call with unshared outputs appended, past the threshold: the same pair.
    call.outputs.insert(call.outputs.end(), padding.begin(), padding.end());
    EXPECT_EQ(find_shared_storage(call), row.shared);
  }
}

TEST(HostStorage, SharedStorageRendersOnOneLine) {
  const SharedStorage shared{.first = {.list = SliceList::Inputs, .index = 0},
                             .second = {.list = SliceList::Outputs, .index = 2}};
  const std::string expected =
      "SharedStorage { first: SlicePosition { list: Inputs, index: 0 }, second: SlicePosition { "
      "list: Outputs, index: 2 } }";
  EXPECT_TRUE(zel_debug_testing::renders_as(shared, expected));
  std::ostringstream streamed;
  streamed << shared;
  EXPECT_EQ(streamed.str(), expected);
  EXPECT_EQ(zel_debug::to_string(std::optional<SharedStorage>()), "None");
}

// Reproducible source of random calls: the engine's output is fixed by the standard, and
// nothing here depends on the standard library's distributions or shuffle.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
  bool percent(std::uint64_t chance) { return below(100) < chance; }
  template <class T>
  void shuffle(std::vector<T>& values) {
    for (std::size_t i = values.size(); i > 1; --i) {
      std::swap(values[i - 1], values[below(i)]);
    }
  }

 private:
  std::mt19937_64 engine_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > TOP - a ? TOP : a + b; }

// A call of `count` slices laid out in order on each of a few or many pages, touching or with
// small gaps, so that none share storage; then up to two slices are moved at random, which often
// makes two of them share storage. Slices of size 0 and
// touching ranges are common; some pages start near the top of the 64-bit range.
struct RandomCall {
  HostCall call;
  bool moved = false;  // false: no two slices share storage, by construction
};

// Mostly 1 to 16; often 0, sometimes near the top of the range.
std::uint64_t random_size(Random& random) {
  if (random.percent(20)) {
    return 0;
  }
  if (random.percent(3)) {
    return TOP - random.below(100);
  }
  return 1 + random.below(16);
}

RandomCall make_random_call(Random& random, std::size_t count) {
  const std::size_t page_count = 1 + random.below(random.percent(20) ? count + 1 : 8);
  const std::uint32_t first_page =
      random.percent(10) ? 0xFFFF'FFFFU - static_cast<std::uint32_t>(page_count - 1) : 0;
  std::vector<std::uint64_t> cursors(page_count);
  for (std::uint64_t& cursor : cursors) {
    cursor = random.percent(20) ? TOP - random.below((64 * count) + 64) : random.below(64);
  }

  std::vector<HostSlice> slices;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = random.below(page_count);
    std::uint64_t& cursor = cursors[index];
    cursor = saturating_add(cursor, random.percent(50) ? 0 : random.below(8));
    const std::uint64_t size = random_size(random);
    slices.push_back(
        slice(first_page + static_cast<std::uint32_t>(index), cursor, size, random.below(4096)));
    cursor = saturating_add(cursor, size);
  }

  const std::uint64_t moves = count < 2 ? 0 : random.below(3);
  for (std::uint64_t move = 0; move < moves; ++move) {
    HostSlice& moved = slices[random.below(count)];
    const HostSlice& other = slices[random.below(count)];
    switch (random.below(4)) {
      case 0:  // next to or onto the start of another slice
        moved.page = other.page;
        moved.page_offset = other.page_offset + random.below(3) - 1;
        break;
      case 1:  // size 0, inside or at either end of another slice
        moved.page = other.page;
        moved.page_offset =
            other.page_offset + random.below(std::min<std::uint64_t>(other.size, 32) + 1);
        moved.size = 0;
        break;
      case 2:  // one longer, into the slice that it touches, if any
        moved.size = saturating_add(moved.size, 1);
        break;
      default:  // 3: onto another page, at the same offsets
        moved.page = other.page;
        break;
    }
  }

  random.shuffle(slices);
  const auto input_count = static_cast<std::ptrdiff_t>(random.below(count + 1));
  return {.call = call_of({slices.begin(), slices.begin() + input_count},
                          {slices.begin() + input_count, slices.end()}),
          .moved = moves != 0};
}

constexpr std::size_t THRESHOLD = detail::SWEEP_MIN_SLICES;

// The slice count of round `round`: now and then a thousand or more, often around the threshold
// of the sweep, otherwise up to four times it.
std::size_t random_count(Random& random, int round) {
  if (round % 400 == 0) {
    return 1000 + random.below(1000);
  }
  if (round % 4 == 0) {
    return THRESHOLD - 2 + random.below(4);
  }
  if (round % 4 == 1) {
    return random.below(8);
  }
  return random.below(4 * THRESHOLD);
}

TEST(HostStorage, AlgorithmsAgreeOnRandomCalls) {
  constexpr std::uint64_t SEED = 0x5EED'0005;
  Random random(SEED);
  // answers[at or above the threshold][answer]
  std::array<std::array<int, 2>, 2> answers{};
  for (int round = 0; round < 4000; ++round) {
    const std::size_t count = random_count(random, round);
    const RandomCall generated = make_random_call(random, count);
    const HostCall& call = generated.call;

    const std::optional<SharedStorage> first_pair = detail::first_shared_pairwise(call);
    const bool pairwise = first_pair.has_value();
    const bool sweep = detail::reuses_storage_sweep(call);
    const bool answer = host_call_reuses_storage(call);
    ASSERT_TRUE(pairwise == sweep && sweep == answer)
        << "seed " << SEED << ", round " << round << ": pairwise " << pairwise << ", sweep "
        << sweep << ", host_call_reuses_storage " << answer
        << "\ninputs: " << testing::PrintToString(call.inputs)
        << "\noutputs: " << testing::PrintToString(call.outputs);
    // Both algorithms name the pair that the pairwise rule meets first.
    ASSERT_EQ(find_shared_storage(call), first_pair) << "seed " << SEED << ", round " << round;
    ASSERT_EQ(detail::first_shared_sweep(call), first_pair)
        << "seed " << SEED << ", round " << round;
    if (!generated.moved) {
      ASSERT_FALSE(answer) << "seed " << SEED << ", round " << round << ": nothing moved";
    }
    ++answers[count >= THRESHOLD ? 1 : 0][answer ? 1 : 0];
  }
  // Both answers come up often on both sides of the threshold.
  for (const auto& side : answers) {
    EXPECT_GE(side[0], 300);
    EXPECT_GE(side[1], 300);
  }
}

}  // namespace
}  // namespace zel_driver
