/*
 * Compares strings for equality by folding ASCII letters byte by byte, independent of the locale.
 */
#include "QIROutil_misc.h"

namespace {

unsigned char foldToUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

int QIROstrcasecmp(const unsigned char* a, const char* b) {
  const unsigned char* ub = reinterpret_cast<const unsigned char*>(b);
  for (;; ++a, ++ub) {
    // Testing for a difference first means a NUL in a is also the end of b.
    if (foldToUpper(*a) != foldToUpper(*ub)) return -1;
    if (*a == '\0') return 0;
  }
}

int QIROstrncasecmp(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (foldToUpper(a[i]) != foldToUpper(b[i])) return -1;
  }
  return 0;
}
