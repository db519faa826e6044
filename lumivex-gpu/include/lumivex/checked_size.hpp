// Size arithmetic that refuses instead of wrapping. A length, an offset or a
// binding formed from a product of sizes is formed in a CheckedSize: an
// operation whose exact result does not fit 64 bits leaves it overflowed, and
// every later operation keeps the mark (as a NaN does), so a chain of
// arithmetic needs one check, where its result is used. Narrowing to a smaller
// type gives nothing when the value does not fit. Nothing wraps, throws or
// aborts. A size near 2^64 rounded up to a whole word would otherwise wrap to
// a small one, which a driver accepts and a fill of the size asked for then
// overruns; a 32-bit index formed from a frame's pixels times its lanes wraps
// into another slot.
//
// Owns: CheckedSize, ceil_div and round_up. Depends on: the standard library only, so
// the runtime, the engine and its kernel descriptions all use it. Thread
// safety: values and pure functions.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace lumivex {

// ceil(a / b) for b > 0, exact for every a: it never forms a + b - 1. The
// type is the dividend's.
template <std::unsigned_integral T>
constexpr T ceil_div(T a, std::type_identity_t<T> b) {
  return static_cast<T>(a / b + (a % b != 0 ? 1 : 0));
}

// The least multiple of `multiple` (> 0) at or above `value`, for sizes a
// caller keeps far below the type's top (a CheckedSize rounds any other).
template <std::unsigned_integral T>
constexpr T round_up(T value, std::type_identity_t<T> multiple) {
  return ceil_div(value, multiple) * multiple;
}

class CheckedSize {
 public:
  constexpr CheckedSize() = default;
  // A negative value is no size: it starts overflowed.
  template <std::integral T>
  constexpr CheckedSize(T value)  // NOLINT: sizes convert implicitly
      : value_(value < 0 ? 0 : static_cast<uint64_t>(value)), fits_(value >= 0) {}

  static constexpr CheckedSize overflowed() {
    CheckedSize out;
    out.fits_ = false;
    return out;
  }

  // Whether every operation so far was exact.
  constexpr bool fits() const { return fits_; }
  constexpr std::optional<uint64_t> value() const {
    return fits_ ? std::optional<uint64_t>(value_) : std::nullopt;
  }
  // The value as a T, or nothing when it does not fit one.
  template <std::unsigned_integral T>
  constexpr std::optional<T> as() const {
    if (!fits_ || value_ > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(value_);
  }

  friend constexpr CheckedSize operator+(CheckedSize a, CheckedSize b) {
    uint64_t out = 0;
    if (!a.fits_ || !b.fits_ || __builtin_add_overflow(a.value_, b.value_, &out)) {
      return overflowed();
    }
    return CheckedSize(out);
  }
  // Below zero is no size.
  friend constexpr CheckedSize operator-(CheckedSize a, CheckedSize b) {
    if (!a.fits_ || !b.fits_ || b.value_ > a.value_) return overflowed();
    return CheckedSize(a.value_ - b.value_);
  }
  friend constexpr CheckedSize operator*(CheckedSize a, CheckedSize b) {
    uint64_t out = 0;
    if (!a.fits_ || !b.fits_ || __builtin_mul_overflow(a.value_, b.value_, &out)) {
      return overflowed();
    }
    return CheckedSize(out);
  }
  CheckedSize& operator+=(CheckedSize b) { return *this = *this + b; }
  CheckedSize& operator*=(CheckedSize b) { return *this = *this * b; }

  // ceil(this / d); a divisor of 0 overflows.
  constexpr CheckedSize ceil_div(CheckedSize d) const {
    if (!fits_ || !d.fits_ || d.value_ == 0) return overflowed();
    return CheckedSize(lumivex::ceil_div(value_, d.value_));
  }
  // The least multiple of `multiple` (not 0) at or above this.
  constexpr CheckedSize round_up(CheckedSize multiple) const {
    return ceil_div(multiple) * multiple;
  }

 private:
  uint64_t value_ = 0;
  bool fits_ = true;
};

}  // namespace lumivex
