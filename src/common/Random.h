// Random: the program's one pseudo-random generator, a 32-bit linear congruential
// generator. It is never seeded from the clock, so the first angle-step analysis after
// a start always draws the same test points; the program keeps one object for its
// whole life and hands it to whoever draws.
#pragma once

#include <cstdint>

class TRandom {
 public:
  explicit TRandom(uint32_t state = 0) : State(state) {}

  // An integer from 0 to range - 1. The state always advances; a range of 0 or less
  // gives 0.
  int32_t Random(int32_t range) {
    State = State * 134775813u + 1u;
    if (range <= 0) return 0;
    return static_cast<int32_t>((static_cast<uint64_t>(State) * static_cast<uint32_t>(range)) >>
                                32);
  }

  uint32_t State;
};
