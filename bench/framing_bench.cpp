// Tile image framing beside what it competes with: `frame_tile` beside a zero-filled vector of
// the framed length with the image copied in, and `frame_tile_into` beside a plain copy of the
// image into a warm buffer. Bytes per second count image bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zel_driver/framing.hpp"

namespace {

constexpr std::uint32_t TILE = 17;

std::vector<std::uint8_t> image_of(const benchmark::State& state) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>((i * 7) + 3);
  }
  return image;
}

// The framed length of `image`, worked out once, outside the timed loop.
std::size_t framed_length(const std::vector<std::uint8_t>& image) {
  return zel_driver::framed_size(image.size()).value_or(0);
}

void count_image_bytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void frame_tile(benchmark::State& state) {
  const auto image = image_of(state);
  for ([[maybe_unused]] auto _ : state) {
    auto framed = zel_driver::frame_tile(TILE, image);
    if (!framed) {
      state.SkipWithError("frame_tile failed");
      return;
    }
    benchmark::DoNotOptimize(framed->data());
    benchmark::ClobberMemory();
  }
  count_image_bytes(state);
}

// What one would write in its place: a zero-filled vector of the framed length, the image copied
// in as one block.
void zeroed_vector_and_memcpy(benchmark::State& state) {
  const auto image = image_of(state);
  const std::size_t length = framed_length(image);
  for ([[maybe_unused]] auto _ : state) {
    std::vector<std::uint8_t> framed(length);
    std::memcpy(framed.data(), image.data(), image.size());
    benchmark::DoNotOptimize(framed.data());
    benchmark::ClobberMemory();
  }
  count_image_bytes(state);
}

// The other way to build `frame_tile` on `frame_tile_into`: a zero-filled vector, then framed
// over, so every byte is written twice.
void zeroed_vector_and_frame_tile_into(benchmark::State& state) {
  const auto image = image_of(state);
  const std::size_t length = framed_length(image);
  for ([[maybe_unused]] auto _ : state) {
    std::vector<std::uint8_t> framed(length);
    if (!zel_driver::frame_tile_into(framed, TILE, image)) {
      state.SkipWithError("frame_tile_into failed");
      return;
    }
    benchmark::DoNotOptimize(framed.data());
    benchmark::ClobberMemory();
  }
  count_image_bytes(state);
}

void frame_tile_into(benchmark::State& state) {
  const auto image = image_of(state);
  std::vector<std::uint8_t> output(framed_length(image), 1);
  for ([[maybe_unused]] auto _ : state) {
    if (!zel_driver::frame_tile_into(output, TILE, image)) {
      state.SkipWithError("frame_tile_into failed");
      return;
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  count_image_bytes(state);
}

void memcpy_into_warm_buffer(benchmark::State& state) {
  const auto image = image_of(state);
  std::vector<std::uint8_t> output(image.size(), 1);
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(output.data(), image.data(), image.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  count_image_bytes(state);
}

void image_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {993, 64 << 10, 1 << 20, 16 << 20}) {
    benchmark->Arg(size);
  }
}

BENCHMARK(frame_tile)->Name("framing/frame_tile")->Apply(image_sizes);
BENCHMARK(zeroed_vector_and_memcpy)->Name("framing/zeroed_vector_and_memcpy")->Apply(image_sizes);
BENCHMARK(zeroed_vector_and_frame_tile_into)
    ->Name("framing/zeroed_vector_and_frame_tile_into")
    ->Apply(image_sizes);
BENCHMARK(frame_tile_into)->Name("framing/frame_tile_into")->Apply(image_sizes);
BENCHMARK(memcpy_into_warm_buffer)->Name("framing/memcpy_into_warm_buffer")->Apply(image_sizes);

}  // namespace
