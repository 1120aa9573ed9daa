#include "zel_driver/framing.hpp"

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace zel_driver {
namespace {

// Writes `value` as four little-endian bytes from `destination` on, whatever the host's order.
constexpr void store_le32(std::uint8_t* destination, std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < sizeof value; ++i) {
    destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Hands one frame to `out` in output order: header and payload through `out.copy(bytes)`, the
// payload's zero padding and the trailer through `out.fill(count, value)`.
template <class Out>
void emit_frame(Out& out, std::size_t frame, std::uint32_t physical_tile, std::uint32_t flags,
                std::span<const std::uint8_t> payload) {
  std::array<std::uint8_t, FRAME_HEADER_SIZE> header{};       // the reserved word stays 0
  store_le32(&header[0], static_cast<std::uint32_t>(frame));  // the index, modulo 2^32
  store_le32(&header[4], physical_tile);
  store_le32(&header[8], flags);
  out.copy(header);
  out.copy(payload);
  out.fill(FRAME_PAYLOAD_SIZE - payload.size(), 0);
  out.fill(FRAME_TRAILER_SIZE, 0xFF);
}

// Hands every frame of a non-empty `image` to `out`, in output order. The only framing code:
// both entry points below run it, on a span and on a vector.
template <class Out>
void emit_frames(Out& out, std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  const std::size_t last = (image.size() - 1) / FRAME_PAYLOAD_SIZE;
  for (std::size_t frame = 0; frame < last; ++frame) {
    emit_frame(out, frame, physical_tile, 0,
               image.subspan(frame * FRAME_PAYLOAD_SIZE, FRAME_PAYLOAD_SIZE));
  }
  emit_frame(out, last, physical_tile, FRAME_FINAL_FLAG, image.subspan(last * FRAME_PAYLOAD_SIZE));
}

// Writes the pieces of the frames one after another into a span of the right size.
class SpanWriter {
 public:
  explicit SpanWriter(std::span<std::uint8_t> output) noexcept : next_(output.data()) {}

  void copy(std::span<const std::uint8_t> bytes) noexcept {
    std::memcpy(next_, bytes.data(), bytes.size());
    next_ += bytes.size();
  }
  void fill(std::size_t count, std::uint8_t value) noexcept {
    std::memset(next_, value, count);
    next_ += count;
  }

 private:
  std::uint8_t* next_;
};

// Appends the pieces of the frames to a vector whose capacity already holds them all, so that
// no byte of it is written before its final value.
class VectorAppender {
 public:
  explicit VectorAppender(std::vector<std::uint8_t>& output) noexcept : output_(&output) {}

  void copy(std::span<const std::uint8_t> bytes) {
    output_->insert(output_->end(), bytes.begin(), bytes.end());
  }
  void fill(std::size_t count, std::uint8_t value) {
    output_->insert(output_->end(), count, value);
  }

 private:
  std::vector<std::uint8_t>* output_;
};

// The framed length of `image`, or why it cannot be framed.
std::expected<std::size_t, DriverError> framed_length(std::span<const std::uint8_t> image) {
  if (image.empty()) {
    return std::unexpected(DriverError::Invalid{"cannot frame empty tile image"});
  }
  const std::size_t length = framed_size(image.size());
  if (length == 0) {
    return std::unexpected(
        DriverError::Invalid{"cannot frame tile image of " + std::to_string(image.size()) +
                             " bytes: its frames would be longer than the address space"});
  }
  return length;
}

}  // namespace

std::expected<void, DriverError> frame_tile_into(std::span<std::uint8_t> output,
                                                 std::uint32_t physical_tile,
                                                 std::span<const std::uint8_t> image) {
  auto length = framed_length(image);
  if (!length) {
    return std::unexpected(std::move(length.error()));
  }
  if (output.size() != *length) {
    return std::unexpected(DriverError::Invalid{
        "frame output holds " + std::to_string(output.size()) + " bytes, but a tile image of " +
        std::to_string(image.size()) + " bytes frames into " + std::to_string(*length)});
  }
  SpanWriter writer(output);
  emit_frames(writer, physical_tile, image);
  return {};
}

std::expected<std::vector<std::uint8_t>, DriverError> frame_tile(
    std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  auto length = framed_length(image);
  if (!length) {
    return std::unexpected(std::move(length.error()));
  }
  std::vector<std::uint8_t> output;
  output.reserve(*length);
  VectorAppender writer(output);
  emit_frames(writer, physical_tile, image);
  return output;
}

}  // namespace zel_driver
