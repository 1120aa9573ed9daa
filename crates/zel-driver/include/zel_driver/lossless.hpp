// A parameter type for fixed-width hardware numbers that refuses every conversion that could
// change the value, where the language would convert silently.
//
//   zel_driver::try_from(4);          // a constant in range: fine
//   zel_driver::try_from(byte);       // a std::uint8_t variable: fine
//   zel_driver::try_from(count);      // an int variable: does not compile
//   zel_driver::try_from(260);        // a constant out of range: does not compile
//   FrameExpectations{.physical_tile = -1};  // nor in an optional field (`OptionalLossless`)
#pragma once

#include <concepts>
#include <optional>
#include <type_traits>

namespace zel_driver {

/// Whether every value of `From` is a value of `To`: the same unsigned type or a narrower one.
/// `bool` is a truth value, not a number, and converts to nothing here.
template <class From, class To>
concept LosslessUnsigned =
    std::unsigned_integral<From> && !std::same_as<From, bool> && sizeof(From) <= sizeof(To);

/// A value of the unsigned type `T` given as a parameter. It is made from a value of `T` or of
/// a narrower unsigned type, whether a variable or not; from any other integer only when that
/// is a constant whose value `T` holds, checked at compile time. So a variable of a wider or
/// signed type is refused, as is a constant out of range, while `try_from(4)` still reads as
/// it should.
template <std::unsigned_integral T>
class Lossless {
 public:
  /// From `T` or a narrower unsigned type: never changes the value.
  template <LosslessUnsigned<T> From>
  constexpr Lossless(From value) noexcept : value_(value) {}

  /// From a constant of another integer type, such as the `int` of a literal. Only a constant
  /// can be an argument of a `consteval` constructor, and a named variable is not even taken
  /// (it would bind to `From&` rather than `From&&`), so an overload set sees it as no match.
  template <std::integral From>
  requires(!std::is_reference_v<From> && !LosslessUnsigned<From, T> &&
           !std::same_as<From, bool>) consteval Lossless(From&& constant)
      : value_(static_cast<T>(constant)) {
    if constexpr (std::is_signed_v<From>) {
      if (constant < 0) {
        throw "a negative constant for an unsigned parameter";  // fails the compilation
      }
    }
    using Widest = unsigned long long;
    if (static_cast<Widest>(constant) > static_cast<Widest>(MAX)) {
      throw "the constant does not fit the parameter's type";  // fails the compilation
    }
  }

  [[nodiscard]] constexpr T value() const noexcept { return value_; }

 private:
  static constexpr T MAX = static_cast<T>(~T{});

  T value_;
};

/// A `Lossless<T>` that may be absent, for a field of an options structure: made from nothing
/// (`std::nullopt`), from a `std::optional<T>`, or from what makes a `Lossless<T>`. So
/// `{.physical_tile = 17}` and a `std::uint32_t` variable are taken, while `-1`, which a
/// `std::optional<std::uint32_t>` would silently take as 4294967295, and an `int` variable do
/// not compile.
template <std::unsigned_integral T>
class OptionalLossless {
 public:
  constexpr OptionalLossless() noexcept = default;
  constexpr OptionalLossless(std::nullopt_t) noexcept {}
  constexpr OptionalLossless(std::optional<T> value) noexcept : value_(value) {}
  template <LosslessUnsigned<T> From>
  constexpr OptionalLossless(From value) noexcept : value_(T{value}) {}
  /// From a constant of another integer type; refused at compile time as `Lossless` refuses it.
  template <std::integral From>
  requires(!std::is_reference_v<From> && !LosslessUnsigned<From, T> &&
           !std::same_as<From, bool>) consteval OptionalLossless(From&& constant)
      : value_(Lossless<T>(static_cast<From&&>(constant)).value()) {}

  [[nodiscard]] constexpr std::optional<T> value() const noexcept { return value_; }

 private:
  std::optional<T> value_;
};

}  // namespace zel_driver
