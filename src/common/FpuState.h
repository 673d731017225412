// The floating-point settings of a thread: the x87 control word (precision and rounding of
// every Extended operation) and the SSE control register (rounding and denormal handling
// of float and double). A new thread does not always start with its creator's: on
// Windows it starts at 53-bit x87 precision, where Extended sums and products would keep
// only a double's significand. Every thread the program starts takes over its creator's
// settings first, so that it computes bit for bit as the creator would.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#endif

class TFpuState {
 public:
  // The settings of the calling thread.
  static TFpuState OfThisThread() {
    TFpuState s;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__ volatile("fnstcw %0" : "=m"(s.X87));
#if defined(__SSE__)
    s.Sse = _mm_getcsr();
#endif
#endif
    return s;
  }

  // Makes them the calling thread's.
  void Apply() const {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__ volatile("fldcw %0" : : "m"(X87));
#if defined(__SSE__)
    _mm_setcsr(Sse);
#endif
#endif
  }

  unsigned short X87Control() const { return X87; }

 private:
  unsigned short X87 = 0x037F;  // the x87 default: 64-bit precision, to nearest, all masked
  unsigned Sse = 0x1F80;        // the SSE default: to nearest, all masked
};
