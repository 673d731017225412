// The program's one real type: the 80-bit x87 extended float (64-bit significand).
// Every coordinate, angle, distance, setting and statistic is an Extended.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Extended must be the 80-bit x87 type with a 64-bit significand");

// pi as an extended constant (the closest long double to pi).
inline constexpr Extended ExtendedPi = 3.14159265358979323846264338327950288L;

// An Extended held in its ten significant bytes, alignment 1: the six bytes of padding
// a long double carries in memory would make up more than a third of a scan point.
// Storing and loading move the 80-bit pattern unchanged (signs, NaN payloads,
// denormals; an 80-bit load or store never rounds and never signals), so a value read
// back is bit for bit the value stored, and every computation still runs in Extended.
class TExt10 {
 public:
  TExt10() = default;
  TExt10(Extended v) noexcept { Store(v); }
  TExt10& operator=(Extended v) noexcept {
    Store(v);
    return *this;
  }
  operator Extended() const noexcept { return Load(); }

 private:
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // One fldt / fstpt on the packed bytes. A memcpy through a local compiles to two
  // integer stores and a ten-byte load that cannot be forwarded from them, which
  // stalls every read of a point.
  Extended Load() const noexcept {
    Extended v;
    asm("fldt %1" : "=t"(v) : "m"(Bytes));
    return v;
  }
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
