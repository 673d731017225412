// The "C" locale as an object, for strtold_l and friends: numbers read with it do not
// depend on the locale the process runs in.
#pragma once

#include <locale.h>

// Created once, never freed.
inline locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
