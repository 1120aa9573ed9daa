// Reading frames back beside a plain copy of the same bytes: `read_frames` (the checks alone,
// giving views) and `read_frames_into` (the checks, then the payloads joined into a warm buffer)
// beside `memcpy` of the whole stream into a warm buffer. Bytes per second count stream bytes.
//
// Both copies go to a destination half a page away from the source (modulo 4 KiB): glibc 2.36's
// `memcpy` on the AMD EPYC machines here copies 64 KiB 17 times slower when the destination
// starts 16 bytes after the source modulo 4 KiB (its `rep movsb` path), which is where the heap
// puts two vectors of that size allocated one after the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zel_driver/frame_reading.hpp"
#include "zel_driver/framing.hpp"

namespace {

constexpr std::uint32_t TILE = 17;

// A good stream of `state.range(0)` bytes, whole frames, for tile 17.
std::vector<std::uint8_t> stream_of(const benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0)) / zel_driver::FRAME_SIZE;
  std::vector<std::uint8_t> image(frames * zel_driver::FRAME_PAYLOAD_SIZE);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>((i * 7) + 3);
  }
  return zel_driver::frame_tile(TILE, image).value_or(std::vector<std::uint8_t>{});
}

constexpr std::size_t PAGE = 4096;

// A good stream of `state.range(0)` bytes and a warm destination as long, half a page apart.
class StreamAndDestination {
 public:
  explicit StreamAndDestination(const benchmark::State& state) {
    const auto source = stream_of(state);
    const std::size_t pages = (source.size() + PAGE - 1) / PAGE;
    storage_.assign(((2 * pages) + 3) * PAGE, 1);
    const std::size_t first_page =
        PAGE - (reinterpret_cast<std::uintptr_t>(storage_.data()) % PAGE);
    stream_ = std::span(storage_).subspan(first_page, source.size());
    std::ranges::copy(source, stream_.begin());
    destination_ =
        std::span(storage_).subspan(first_page + ((pages + 1) * PAGE) + (PAGE / 2), source.size());
  }
  [[nodiscard]] std::span<const std::uint8_t> stream() const { return stream_; }
  [[nodiscard]] std::span<std::uint8_t> destination() const { return destination_; }

 private:
  std::vector<std::uint8_t> storage_;
  std::span<std::uint8_t> stream_;
  std::span<std::uint8_t> destination_;
};

void count_stream_bytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void read_frames(benchmark::State& state) {
  const auto stream = stream_of(state);
  for ([[maybe_unused]] auto _ : state) {
    auto read = zel_driver::read_frames(stream, {.physical_tile = TILE});
    if (!read) {
      state.SkipWithError("read_frames failed");
      return;
    }
    benchmark::DoNotOptimize(read->payload(0).data());
  }
  count_stream_bytes(state);
}

void read_frames_into(benchmark::State& state) {
  const StreamAndDestination buffers(state);
  for ([[maybe_unused]] auto _ : state) {
    if (!zel_driver::read_frames_into(buffers.destination(), buffers.stream(),
                                      {.physical_tile = TILE})) {
      state.SkipWithError("read_frames_into failed");
      return;
    }
    benchmark::DoNotOptimize(buffers.destination().data());
    benchmark::ClobberMemory();
  }
  count_stream_bytes(state);
}

void memcpy_stream(benchmark::State& state) {
  const StreamAndDestination buffers(state);
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(buffers.destination().data(), buffers.stream().data(), buffers.stream().size());
    benchmark::DoNotOptimize(buffers.destination().data());
    benchmark::ClobberMemory();
  }
  count_stream_bytes(state);
}

void stream_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {64 << 10, 1 << 20, 16 << 20}) {
    benchmark->Arg(size);
  }
}

BENCHMARK(read_frames)->Name("framing/read_frames")->Apply(stream_sizes);
BENCHMARK(read_frames_into)->Name("framing/read_frames_into")->Apply(stream_sizes);
BENCHMARK(memcpy_stream)->Name("framing/memcpy_stream")->Apply(stream_sizes);

}  // namespace
