#pragma once

#include <cstdint>

namespace merovane {

// The x87 80-bit extended format in plain integer arithmetic: a sign, a 64-bit significand
// with an explicit leading one, and every operation rounded to nearest with ties to even.
// It gives the presets the same numbers where long double is a plain double (MSVC, ARM).
// Holds zero and finite values; the preset steps never leave double's normal range, never
// divide by zero (they raise before) and so never meet infinities, NaNs or subnormals.
class ExtendedFloat {
 public:
  constexpr ExtendedFloat() = default;
  ExtendedFloat(std::int64_t value);  // exact
  ExtendedFloat(std::int32_t value) : ExtendedFloat(std::int64_t{value}) {}
  explicit ExtendedFloat(double value);  // exact; value must be finite

  // Rounded to the nearest double, ties to even.
  explicit operator double() const;

  friend ExtendedFloat operator+(const ExtendedFloat& a, const ExtendedFloat& b);
  friend ExtendedFloat operator-(const ExtendedFloat& a, const ExtendedFloat& b);
  friend ExtendedFloat operator*(const ExtendedFloat& a, const ExtendedFloat& b);
  friend ExtendedFloat operator/(const ExtendedFloat& a, const ExtendedFloat& b);  // b != 0
  ExtendedFloat operator-() const;

  friend bool operator==(const ExtendedFloat& a, const ExtendedFloat& b);
  friend bool operator<(const ExtendedFloat& a, const ExtendedFloat& b);
  friend bool operator>(const ExtendedFloat& a, const ExtendedFloat& b) { return b < a; }
  friend bool operator>=(const ExtendedFloat& a, const ExtendedFloat& b) { return !(a < b); }
  friend bool operator<=(const ExtendedFloat& a, const ExtendedFloat& b) { return !(b < a); }

  // The nearest whole number, ties to even, and the whole part; |value| < 2^63.
  std::int64_t RoundToInt64() const;
  std::int64_t TruncToInt64() const;

  // value = significand * 2^(exponent - 63); the significand's top bit is set unless zero.
  static ExtendedFloat FromParts(bool negative, std::int32_t exponent, std::uint64_t significand);
  bool negative() const { return negative_; }
  std::int32_t exponent() const { return exponent_; }
  std::uint64_t significand() const { return significand_; }
  bool IsZero() const { return significand_ == 0; }

 private:
  ExtendedFloat(bool negative, std::int32_t exponent, std::uint64_t significand)
      : negative_(negative), exponent_(exponent), significand_(significand) {}

  // Rounds a 128-bit significand (high word normalised, low word holding the rest with
  // any lost bits folded into its lowest bit) to 64 bits.
  static ExtendedFloat Rounded(bool negative, std::int32_t exponent, std::uint64_t high,
                               std::uint64_t low);
  static ExtendedFloat AddMagnitudes(bool negative, const ExtendedFloat& a, const ExtendedFloat& b);
  static ExtendedFloat SubtractMagnitudes(bool negative, const ExtendedFloat& larger,
                                          const ExtendedFloat& smaller);
  static int CompareMagnitudes(const ExtendedFloat& a, const ExtendedFloat& b);

  bool negative_ = false;
  std::int32_t exponent_ = 0;
  std::uint64_t significand_ = 0;
};

}  // namespace merovane
