/*
 * Pins down the two comparisons: which bytes fold, that inequality has no direction, and where
 * each one stops reading.
 */
#include "QIROutil_misc.h"

#include <gtest/gtest.h>

namespace {

const unsigned char* u(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(QIROstrcasecmpTest, EqualityIgnoringAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"FrameShift", "frameshift", 0},
      {"", "", 0},
      {"abc", "ABC", 0},
      {"abc", "abcd", -1},
      {"abcd", "abc", -1},
      {"b", "a", -1},
      {"a", "b", -1},        // no ordering: both directions give -1
      {"\xe4", "\xc4", -1},  // only ASCII letters fold
      {"a_1", "A_1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QIROstrcasecmp(u(c.a), c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(QIROstrncasecmpTest, ComparesExactlyNBytesPastNul) {
  const char a[] = {'a', 'B', '\0', 'x'};
  const char b[] = {'A', 'b', '\0', 'y'};
  // With n of 0 no byte is read and the result is equal.
  EXPECT_EQ(QIROstrncasecmp(u(a), u(b), 0), 0);
  EXPECT_EQ(QIROstrncasecmp(u(a), u(b), 3), 0);
  EXPECT_EQ(QIROstrncasecmp(u(a), u(b), 4), -1);  // the NUL does not end the comparison
  // The first five letters agree apart from case; the sixth is m against f, so n of 6 fails.
  EXPECT_EQ(QIROstrncasecmp(u("QIROmmse:x"), u("qiromfcc:x"), 5), 0);
  EXPECT_EQ(QIROstrncasecmp(u("QIROmmse:x"), u("qiromfcc:x"), 6), -1);
}

}  // namespace
