#include "merovane/show/extended_float.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

namespace merovane {
namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// x / 2^shift rounded to nearest, ties to even.
std::uint64_t RoundShiftRight(std::uint64_t x, int shift) {
  if (shift == 0) return x;
  if (shift > 64) return 0;                     // less than a half
  if (shift == 64) return x > kTopBit ? 1 : 0;  // exactly a half goes to the even 0
  const std::uint64_t whole = x >> shift;
  const std::uint64_t rest = x & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return rest > half || (rest == half && (whole & 1) != 0) ? whole + 1 : whole;
}

// A significand moved right by `distance` bits into a 128-bit window, with what falls
// out of the window kept only as a flag.
struct Aligned {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool sticky = false;
};

Aligned AlignRight(std::uint64_t significand, std::int64_t distance) {
  if (distance == 0) return {significand, 0, false};
  if (distance < 64) return {significand >> distance, significand << (64 - distance), false};
  if (distance == 64) return {0, significand, false};
  if (distance < 128) {
    return {0, significand >> (distance - 64), (significand << (128 - distance)) != 0};
  }
  return {0, 0, significand != 0};
}

}  // namespace

ExtendedFloat::ExtendedFloat(std::int64_t value) {
  if (value == 0) return;
  negative_ = value < 0;
  const std::uint64_t magnitude = negative_ ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  const int shift = std::countl_zero(magnitude);
  significand_ = magnitude << shift;
  exponent_ = 63 - shift;
}

ExtendedFloat::ExtendedFloat(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  negative_ = (bits >> 63) != 0;
  const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) throw std::invalid_argument("ExtendedFloat holds finite values only");
  if (biased == 0) {
    if (fraction == 0) return;                     // a signed zero
    const int shift = std::countl_zero(fraction);  // subnormal: fraction * 2^-1074
    significand_ = fraction << shift;
    exponent_ = -1011 - shift;
    return;
  }
  significand_ = ((std::uint64_t{1} << 52) | fraction) << 11;
  exponent_ = biased - 1023;
}

ExtendedFloat ExtendedFloat::FromParts(bool negative, std::int32_t exponent,
                                       std::uint64_t significand) {
  if (significand == 0) return {negative, 0, 0};
  if ((significand & kTopBit) == 0) throw std::invalid_argument("significand not normalised");
  return {negative, exponent, significand};
}

ExtendedFloat::operator double() const {
  const std::uint64_t sign = negative_ ? kTopBit : 0;
  if (IsZero()) return std::bit_cast<double>(sign);
  std::int64_t exponent = exponent_;
  std::uint64_t bits;
  if (exponent < -1022) {
    // Subnormal: the raw bits are the count of 2^-1074 steps; a count that rounds up to
    // 2^52 is, as raw bits, the smallest normal double.
    bits = RoundShiftRight(significand_,
                           static_cast<int>(std::min<std::int64_t>(65, -1011 - exponent)));
  } else {
    std::uint64_t mantissa = RoundShiftRight(significand_, 11);
    if (mantissa == (std::uint64_t{1} << 53)) {
      mantissa >>= 1;
      ++exponent;
    }
    if (exponent > 1023) {
      bits = std::uint64_t{0x7FF} << 52;  // overflow: infinity
    } else {
      bits = (static_cast<std::uint64_t>(exponent + 1023) << 52) |
             (mantissa & ((std::uint64_t{1} << 52) - 1));
    }
  }
  return std::bit_cast<double>(sign | bits);
}

ExtendedFloat ExtendedFloat::Rounded(bool negative, std::int32_t exponent, std::uint64_t high,
                                     std::uint64_t low) {
  if (low > kTopBit || (low == kTopBit && (high & 1) != 0)) {
    ++high;
    if (high == 0) {
      high = kTopBit;
      ++exponent;
    }
  }
  return {negative, exponent, high};
}

int ExtendedFloat::CompareMagnitudes(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() == b.IsZero() ? 0 : (a.IsZero() ? -1 : 1);
  if (a.exponent_ != b.exponent_) return a.exponent_ < b.exponent_ ? -1 : 1;
  if (a.significand_ != b.significand_) return a.significand_ < b.significand_ ? -1 : 1;
  return 0;
}

ExtendedFloat ExtendedFloat::AddMagnitudes(bool negative, const ExtendedFloat& a,
                                           const ExtendedFloat& b) {
  const ExtendedFloat& larger = a.exponent_ >= b.exponent_ ? a : b;
  const ExtendedFloat& smaller = a.exponent_ >= b.exponent_ ? b : a;
  const Aligned added =
      AlignRight(smaller.significand_, std::int64_t{larger.exponent_} - smaller.exponent_);
  std::uint64_t high = larger.significand_ + added.high;
  std::uint64_t low = added.low;
  bool sticky = added.sticky;
  std::int32_t exponent = larger.exponent_;
  if (high < larger.significand_) {  // carried out of the top: one place right
    sticky = sticky || (low & 1) != 0;
    low = (low >> 1) | (high << 63);
    high = (high >> 1) | kTopBit;
    ++exponent;
  }
  return Rounded(negative, exponent, high, low | (sticky ? 1 : 0));
}

ExtendedFloat ExtendedFloat::SubtractMagnitudes(bool negative, const ExtendedFloat& larger,
                                                const ExtendedFloat& smaller) {
  const Aligned taken =
      AlignRight(smaller.significand_, std::int64_t{larger.exponent_} - smaller.exponent_);
  // larger - (taken + e) with 0 < e < one unit of the low word when sticky: take one unit
  // more and keep the remaining (1 - e), which is not zero, as the sticky flag.
  std::uint64_t low = std::uint64_t{0} - taken.low;
  std::uint64_t borrow = taken.low != 0 ? 1 : 0;
  if (taken.sticky) {
    if (low == 0) ++borrow;
    --low;
  }
  std::uint64_t high = larger.significand_ - taken.high - borrow;
  if (high == 0 && low == 0 && !taken.sticky) return {};  // exact cancellation gives +0

  // Cancellation may clear leading bits; with a sticky flag at most one, so the flag keeps
  // its meaning below the shifted low word.
  int shift = high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(low);
  if (shift >= 64) {
    high = low << (shift - 64);
    low = 0;
  } else if (shift > 0) {
    high = (high << shift) | (low >> (64 - shift));
    low <<= shift;
  }
  return Rounded(negative, larger.exponent_ - shift, high, low | (taken.sticky ? 1 : 0));
}

ExtendedFloat operator+(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.IsZero() && b.IsZero()) return {a.negative_ && b.negative_, 0, 0};
  if (a.IsZero()) return b;
  if (b.IsZero()) return a;
  if (a.negative_ == b.negative_) return ExtendedFloat::AddMagnitudes(a.negative_, a, b);
  const int order = ExtendedFloat::CompareMagnitudes(a, b);
  if (order == 0) return {};
  return order > 0 ? ExtendedFloat::SubtractMagnitudes(a.negative_, a, b)
                   : ExtendedFloat::SubtractMagnitudes(b.negative_, b, a);
}

ExtendedFloat operator-(const ExtendedFloat& a, const ExtendedFloat& b) {
  return a + (-b);
}

ExtendedFloat ExtendedFloat::operator-() const {
  return {!negative_, exponent_, significand_};
}

ExtendedFloat operator*(const ExtendedFloat& a, const ExtendedFloat& b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero() || b.IsZero()) return {negative, 0, 0};
  // The full 128-bit product from 32-bit halves, so no compiler extension is needed.
  const std::uint64_t a0 = a.significand_ & 0xFFFFFFFF, a1 = a.significand_ >> 32;
  const std::uint64_t b0 = b.significand_ & 0xFFFFFFFF, b1 = b.significand_ >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  std::uint64_t low = (middle << 32) | (p00 & 0xFFFFFFFF);
  std::uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  std::int32_t exponent = a.exponent_ + b.exponent_ + 1;
  if ((high & kTopBit) == 0) {
    high = (high << 1) | (low >> 63);
    low <<= 1;
    --exponent;
  }
  return ExtendedFloat::Rounded(negative, exponent, high, low);
}

ExtendedFloat operator/(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (b.IsZero()) throw std::domain_error("ExtendedFloat division by zero");
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero()) return {negative, 0, 0};
  const std::uint64_t divisor = b.significand_;
  std::int32_t exponent = a.exponent_ - b.exponent_;
  // Restoring long division, one quotient bit at a time; the remainder may need 65 bits,
  // its top bit kept in `carry`.
  std::uint64_t remainder = a.significand_;
  bool carry = false;
  if (remainder < divisor) {
    --exponent;
    carry = (remainder & kTopBit) != 0;
    remainder <<= 1;
  }
  std::uint64_t quotient = 0;
  for (int bit = 0; bit < 64; ++bit) {
    const bool fits = carry || remainder >= divisor;
    if (fits) remainder -= divisor;  // wraps to the right value when carry is set
    quotient = (quotient << 1) | (fits ? 1 : 0);
    carry = (remainder & kTopBit) != 0;
    remainder <<= 1;
  }
  // Now carry:remainder is twice what is left: compare it with the divisor for rounding.
  const bool aboveHalf = carry || remainder > divisor;
  const bool exactlyHalf = !carry && remainder == divisor;
  // A stand-in low word that Rounded reads the same way.
  const std::uint64_t low = aboveHalf     ? kTopBit | 1
                            : exactlyHalf ? kTopBit
                                          : (remainder != 0 ? 1 : 0);
  return ExtendedFloat::Rounded(negative, exponent, quotient, low);
}

bool operator==(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() && b.IsZero();
  return a.negative_ == b.negative_ && ExtendedFloat::CompareMagnitudes(a, b) == 0;
}

bool operator<(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.IsZero()) return !b.IsZero() && !b.negative_;
  if (b.IsZero()) return a.negative_;
  if (a.negative_ != b.negative_) return a.negative_;
  const int order = ExtendedFloat::CompareMagnitudes(a, b);
  return a.negative_ ? order > 0 : order < 0;
}

std::int64_t ExtendedFloat::RoundToInt64() const {
  if (IsZero() || exponent_ < -1) return 0;
  if (exponent_ >= 63) return std::numeric_limits<std::int64_t>::min();  // x87's "indefinite"
  const std::uint64_t whole = RoundShiftRight(significand_, 63 - exponent_);
  if (whole >= kTopBit) return std::numeric_limits<std::int64_t>::min();
  const auto value = static_cast<std::int64_t>(whole);
  return negative_ ? -value : value;
}

std::int64_t ExtendedFloat::TruncToInt64() const {
  if (IsZero() || exponent_ < 0) return 0;
  if (exponent_ >= 63) return std::numeric_limits<std::int64_t>::min();
  const auto value = static_cast<std::int64_t>(significand_ >> (63 - exponent_));
  return negative_ ? -value : value;
}

}  // namespace merovane
