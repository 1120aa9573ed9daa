// The small library that the realistic test files test, the same for each framework: a ring
// buffer, an INI parser and a duration parser, as a user writing tests of their own would have.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace little {

// A fixed-capacity FIFO of ints stored in a circular vector. first_ is the slot of the oldest
// element, size_ counts the live elements, and the i-th oldest sits at slot (first_ + i) %
// capacity. For example, with capacity 3, first_ = 2 and size_ = 2, the live values sit in slots 2
// and 0.
class RingBuffer {
 public:
  // Every index is taken modulo slots_.size(), so a capacity of 0 would divide by zero; it is
  // refused here. slots_ is already allocated when the throw happens.
  explicit RingBuffer(std::size_t capacity) : slots_(capacity) {
    if (capacity == 0) {
      throw std::invalid_argument("capacity 0");
    }
  }
  // When the buffer is full, push returns false instead of overwriting the oldest value.
  bool push(int value) {
    if (size_ == slots_.size()) {
      return false;
    }
    slots_[(first_ + size_) % slots_.size()] = value;
    ++size_;
    return true;
  }
  std::optional<int> pop() {
    if (size_ == 0) {
      return std::nullopt;
    }
    const int value = slots_[first_];
    // The popped slot keeps its old value, but it now lies outside the live range and the next
    // push into it overwrites it.
    first_ = (first_ + 1) % slots_.size();
    --size_;
    return value;
  }
  std::size_t size() const { return size_; }
  std::vector<int> contents() const {
    std::vector<int> values;
    for (std::size_t index = 0; index < size_; ++index) {
      values.push_back(slots_[(first_ + index) % slots_.size()]);
    }
    return values;
  }

 private:
  std::vector<int> slots_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

using Section = std::map<std::string, std::string>;
using Ini = std::map<std::string, Section>;

// Only spaces and tabs count as blank; any other character stays in the result.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

inline Ini parse_ini(std::string_view text) {
  Ini ini;
  std::string section;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // With no newline left, the rest of the text is the last line and text becomes empty, which
    // ends the loop. A trailing "\n" therefore adds no extra empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        throw std::runtime_error("line " + std::to_string(line_number) + ": unclosed section");
      }
      section = std::string(line.substr(1, line.size() - 2));
      // Indexing with operator[] creates the section even when no keys follow it. A header that
      // appears again merges into the existing section.
      ini[section];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw std::runtime_error("line " + std::to_string(line_number) + ": no '='");
    }
    // Only the first '=' splits the line; any later '=' stays in the value. A repeated key
    // overwrites its earlier value.
    ini[section][std::string(trimmed(line.substr(0, equals)))] =
        std::string(trimmed(line.substr(equals + 1)));
  }
  return ini;
}

// "1500ms", "2s", "3m", "1h": the milliseconds it says, or nothing for another text.
inline std::optional<long> parse_duration_ms(std::string_view text) {
  long count = 0;
  std::size_t at = 0;
  // Reads leading decimal digits only, with no sign, so "-1s" stops at position 0. For "1500ms",
  // count becomes 1500 and the unit is "ms".
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    count = count * 10 + (text[at] - '0');
  }
  if (at == 0) {
    return std::nullopt;
  }
  const std::string_view unit = text.substr(at);
  if (unit == "ms") {
    return count;
  }
  if (unit == "s") {
    return count * 1000;
  }
  if (unit == "m") {
    return count * 60'000;
  }
  if (unit == "h") {
    return count * 3'600'000;
  }
  // Any other remainder gives nullopt: a missing unit ("5"), a space ("5 s") or an unknown unit.
  return std::nullopt;
}

inline double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) {
    sum += value;
  }
  // An empty vector returns 0 instead of dividing by a size of 0.
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace little
