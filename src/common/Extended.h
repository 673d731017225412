// The program's one real type: the 80-bit x87 extended float (64-bit significand).
// Every coordinate, angle, distance, setting and statistic is an Extended.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Extended must be the 80-bit x87 type with a 64-bit significand");

// pi as an extended constant (the closest long double to pi).
inline constexpr Extended ExtendedPi = 3.14159265358979323846264338327950288L;

// An Extended held in its ten significant bytes, alignment 1: the six bytes of padding
// a long double carries in memory would make up more than a third of a scan point.
// Storing and loading move the 80-bit pattern unchanged (signs, NaN payloads,
// denormals: the store is an 80-bit fstpt, which never rounds and never signals, the
// load a copy of the bytes), so a value read back is bit for bit the value stored, and
// every computation still runs in Extended.
class TExt10 {
 public:
  TExt10() = default;
  TExt10(Extended v) noexcept { Store(v); }
  TExt10& operator=(Extended v) noexcept {
    Store(v);
    return *this;
  }
  operator Extended() const noexcept { return Load(); }
  // The value for arithmetic right away: one x87 load straight from the ten bytes.
  // (The conversion above builds a sixteen-byte copy, which suits a value that is
  // passed on or copied; in a tight loop of subtractions the copy costs a tenth.)
  Extended Value() const noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    Extended v;
    asm("fldt %1" : "=t"(v) : "m"(Bytes));
    return v;
#else
    return Load();
#endif
  }
  // The value into an Extended in memory by a copy of its ten bytes: no x87 load and
  // store on the way, which cost more than the copy when records are copied in bulk.
  void CopyTo(Extended& v) const noexcept { std::memcpy(&v, Bytes, sizeof Bytes); }
  // The value rounded to a double as an x87 store to nearest rounds it (ties to even),
  // built from its bits when it is a normal number a double holds as a normal number or
  // rounds up to infinity from: no x87 load and store through memory. Any other pattern
  // (zeros, tiny values, infinities, NaNs, unnormals) takes the x87 way.
  double ToDouble() const noexcept {
    const uint64_t m = Significand();
    const uint16_t se = SignExponent();
    const int64_t e = int64_t{se & 0x7FFF} - 16383 + 1023;  // the double's biased exponent
    if (e < 1 || e > 2046 || (m >> 63) == 0) return static_cast<double>(Value());
    uint64_t bits = (uint64_t{se} >> 15 << 63) | (static_cast<uint64_t>(e) << 52) |
                    ((m >> 11) & ((uint64_t{1} << 52) - 1));
    const uint64_t rest = m & 0x7FF;  // the bits rounded away
    // A carry out of the fraction raises the exponent, past the largest to infinity.
    bits += rest > 0x400 || (rest == 0x400 && (bits & 1) != 0) ? 1 : 0;
    return std::bit_cast<double>(bits);
  }
  // The stored pattern: the 64-bit significand (its top bit the integer bit) and the
  // sign bit above the 15-bit biased exponent.
  uint64_t Significand() const noexcept {
    uint64_t s;
    std::memcpy(&s, Bytes, 8);
    return s;
  }
  uint16_t SignExponent() const noexcept {
    uint16_t e;
    std::memcpy(&e, Bytes + 8, 2);
    return e;
  }

 private:
#if defined(__GNUC__) && defined(__x86_64__)
  // Loading assembles the value in one SSE register from two eight-byte reads inside
  // the ten bytes, so that it reaches memory as one sixteen-byte store, which a later
  // x87 load or integer load of an argument copy is forwarded from. A memcpy through a
  // local (two integer stores) or an fldt with an fstpt for the copy both leave the
  // next load waiting for the store to complete, at every read of a point.
  Extended Load() const noexcept {
    static_assert(sizeof(Extended) == 16);
    uint64_t low, high;
    std::memcpy(&low, Bytes, 8);
    std::memcpy(&high, Bytes + 2, 8);
    const __m128i x =
        _mm_set_epi64x(static_cast<long long>(high >> 48), static_cast<long long>(low));
    Extended v;
    std::memcpy(&v, &x, sizeof v);
    return v;
  }
  // One fstpt: the value is stored as computed, no integer round trip.
  void Store(Extended v) noexcept { asm("fstpt %0" : "=m"(Bytes) : "t"(v) : "st"); }
#else
  Extended Load() const noexcept {
    Extended v = 0;
    std::memcpy(&v, Bytes, sizeof Bytes);
    return v;
  }
  void Store(Extended v) noexcept { std::memcpy(Bytes, &v, sizeof Bytes); }
#endif

  unsigned char Bytes[10] = {};  // +0
};
static_assert(sizeof(TExt10) == 10 && alignof(TExt10) == 1);
