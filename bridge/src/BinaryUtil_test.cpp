/*
 * Checks the pack and unpack templates against literal bytes, and the exact text of each kind of
 * rejected call. The expected values assume a little-endian host with 4-byte int and 2-byte short.
 */
#include "BinaryUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using binary::BIG;
using binary::LITTLE;

// Takes ints because a braced list of char would refuse 0xff as narrowing where char is signed.
ByteArray bytes(std::initializer_list<int> values) {
  ByteArray result;
  for (int v : values) result.push_back(static_cast<char>(v));
  return result;
}

// Returns a marker text when nothing is thrown, so a missing exception shows up as a text
// mismatch. Other exception types pass through to the test framework.
std::string invalidArgumentText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no exception";
}

TEST(BinaryUnpack, ReversesOnlyWhenOrdersDiffer) {
  const ByteArray one = bytes({0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(binary::unpack<int>(one.data(), LITTLE, LITTLE), 1);
  EXPECT_EQ(binary::unpack<int>(one.data(), BIG, BIG), 1);
  // 01 00 00 00 reversed is 0x01000000, which is 16777216.
  EXPECT_EQ(binary::unpack<int>(one.data(), LITTLE, BIG), 16777216);
  EXPECT_EQ(binary::unpack<int>(one.data(), BIG, LITTLE), 16777216);

  const ByteArray samples = bytes({0x34, 0x12, 0xff, 0xff});
  EXPECT_EQ(binary::unpack<short>(samples.data(), 4, LITTLE, LITTLE),
            (std::vector<short>{0x1234, -1}));
  // Each value is reversed on its own and the element order stays: 34 12 becomes 0x3412.
  EXPECT_EQ(binary::unpack<unsigned short>(samples.data(), 4, LITTLE, BIG),
            (std::vector<unsigned short>{0x3412, 0xffff}));
}

TEST(BinaryUnpack, FloatBitsAreTakenAsTheyAre) {
  const float value = -1.5f;
  // The reversed form is held as bytes, not as a float, so no float operation can alter its bits.
  const ByteArray reversed = binary::pack<float>(value, LITTLE, BIG);
  EXPECT_EQ(binary::unpack<float>(reversed.data(), BIG, LITTLE), value);
}

TEST(BinaryPack, SingleAndArrayForms) {
  EXPECT_EQ(binary::pack<int>(1, LITTLE, LITTLE), bytes({1, 0, 0, 0}));
  EXPECT_EQ(binary::pack<int>(1, LITTLE, BIG), bytes({0, 0, 0, 1}));

  const short samples[] = {0x1234, 0x0056};
  EXPECT_EQ(binary::pack<short>(samples, 2, LITTLE, BIG), bytes({0x12, 0x34, 0x00, 0x56}));
  // Equal orders mean host order, so BIG to BIG still gives 34 12.
  EXPECT_EQ(binary::pack<short>(samples, 2, BIG, BIG), bytes({0x34, 0x12, 0x56, 0x00}));
  EXPECT_TRUE(binary::pack<short>(samples, 0, LITTLE, LITTLE).empty());
  // A negative count packs to nothing, whereas unpack rejects a negative size.
  EXPECT_TRUE(binary::pack<short>(samples, -3, LITTLE, LITTLE).empty());
}

TEST(BinaryErrors, TextsOfEveryRejectedCall) {
  const ByteArray three = bytes({1, 2, 3});
  const short sample = 0;
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<short>(three.data(), 3, LITTLE, LITTLE); }),
            "Invalid data size.\n DataType : 2\n ArraySize: 3\n");
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<short>(three.data(), -2, LITTLE, LITTLE); }),
            "Invalid data size.\n DataType : 2\n ArraySize: -2\n");
  // Three arguments select the single-value form, so 2 is `from`, not a size. The order check
  // throws before four bytes would be copied from this three-byte array.
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<int>(three.data(), 2, LITTLE); }),
            "Invalid endian. from :2 to :1");
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<int>(three.data(), 0, -1); }),
            "Invalid endian. from :0 to :-1");
  EXPECT_EQ(invalidArgumentText([&] { binary::pack<short>(sample, 0, 5); }),
            "Invalid endian. from :0 to :5");
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<int>(nullptr, LITTLE, LITTLE); }),
            "Invalid argument arg is NULL.");
  EXPECT_EQ(invalidArgumentText([&] { binary::unpack<int>(nullptr, 4, LITTLE, LITTLE); }),
            "Invalid argument arg is NULL.");
  EXPECT_EQ(invalidArgumentText([&] {
              binary::pack<short>(static_cast<const short*>(nullptr), 1, LITTLE, LITTLE);
            }),
            "Invalid argument arg is NULL.");
}

}  // namespace
