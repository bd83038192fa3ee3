#include "QIROevent2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Delivery = std::pair<int, int>;  // (address, type)

// Two receivers' addresses, as a module's data addresses are.
constexpr int kFirstStage = 0x200000;
constexpr int kSecondStage = 0x400000;

class QIROevent2Test : public ::testing::Test {
 protected:
  std::unique_ptr<QIROevent2> store_ = std::make_unique<QIROevent2>();

  Delivery Get() {
    QIRO_Event* event = nullptr;
    const int address = store_->GetEvent(&event);
    if (address == -1) return {-1, -1};
    return {address, event->value};
  }
};

TEST_F(QIROevent2Test, DeliversInPutOrderAndThenReportsEmpty) {
  QIRO_Event record = {3, nullptr};
  store_->PutEvent(kFirstStage, EPV_DATA, &record);
  store_->PutEvent(kSecondStage, EPV_START, nullptr);
  store_->PutEvent(QIRO_ADDR_OUTPUT, EPV_END, nullptr);

  QIRO_Event* event = nullptr;
  EXPECT_EQ(store_->GetEvent(&event), kFirstStage);
  EXPECT_EQ(event->value, EPV_DATA);
  EXPECT_EQ(event->data, &record);
  EXPECT_EQ(Get(), Delivery(kSecondStage, EPV_START));
  EXPECT_EQ(Get(), Delivery(QIRO_ADDR_OUTPUT, EPV_END));
  EXPECT_EQ(store_->GetEvent(&event), -1);
}

TEST_F(QIROevent2Test, EventsPutWhileHandlingOneAreDeliveredFirstDepthFirst) {
  store_->PutEvent(10, 1, nullptr);  // E1
  store_->PutEvent(20, 1, nullptr);  // E2
  store_->PutEvent(30, 1, nullptr);  // E3
  std::vector<int> order;
  for (Delivery d = Get(); d.first != -1; d = Get()) {
    order.push_back(d.first);
    if (d.first == 10) {  // handling E1 puts F1, F2
      store_->PutEvent(11, 1, nullptr);
      store_->PutEvent(12, 1, nullptr);
    }
    if (d.first == 11) store_->PutEvent(111, 1, nullptr);  // handling F1 puts G1
  }
  EXPECT_EQ(order, (std::vector<int>{10, 11, 111, 12, 20, 30}));
}

TEST_F(QIROevent2Test, SpecialAddressesStoreNothing) {
  QIRO_Event record = {1, nullptr};
  EXPECT_EQ(store_->PutEvent(QIRO_ADDR_HOST_STATUS, 1, nullptr), 1);
  EXPECT_EQ(store_->PutEvent(QIRO_ADDR_HOST_STATUS, 2, nullptr), 2);
  EXPECT_EQ(store_->PutEvent(QIRO_ADDR_NULL, EPV_DATA, &record), 0);
  EXPECT_EQ(Get(), Delivery(-1, -1));

  // Any other type to the status address is an ordinary event.
  EXPECT_EQ(store_->PutEvent(QIRO_ADDR_HOST_STATUS, EPV_END, nullptr), 0);
  EXPECT_EQ(Get(), Delivery(QIRO_ADDR_HOST_STATUS, EPV_END));
}

TEST_F(QIROevent2Test, InitializeEmptiesBothArrays) {
  store_->PutEvent(10, 1, nullptr);
  store_->PutEvent(20, 1, nullptr);
  Get();  // one on the queue is left
  store_->PutEvent(30, 1, nullptr);
  EXPECT_EQ(store_->Initialize(), 0);
  EXPECT_EQ(Get(), Delivery(-1, -1));
}

// One event may release more events than the first capacity (a normalisation that holds a
// whole utterance until its end): the store grows and keeps the order, and nothing is reported.
TEST_F(QIROevent2Test, GrowsBeyondItsFirstCapacityAndKeepsTheOrder) {
  constexpr int kMany = 3 * QIROevent2::kCapacity + 7;
  testing::internal::CaptureStderr();
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(store_->PutEvent(i + 100, 1, nullptr), 0);
  ASSERT_EQ(Get().first, 100);
  // Handling the first puts as many again: all of them come before the older ones.
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(store_->PutEvent(-i - 1, 1, nullptr), 0);
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(Get().first, -i - 1);
  for (int i = 1; i < kMany; ++i) ASSERT_EQ(Get().first, i + 100);
  EXPECT_EQ(Get().first, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(store_->Overflowed());
}

// Beyond the largest capacity an event is lost: reported once, and the store is marked so that
// the host can fail the stream instead of writing it short.
TEST_F(QIROevent2Test, OverflowBeyondTheLargestCapacityIsReportedOnceAndMarked) {
  constexpr int kBase = 1 << 28;  // clear of the addresses that store nothing
  for (int i = 0; i < QIROevent2::kMaxCapacity - 1; ++i) {
    ASSERT_EQ(store_->PutEvent(kBase + i, 1, nullptr), 0);
  }
  ASSERT_EQ(Get().first, kBase);
  ASSERT_EQ(store_->PutEvent(3, 1, nullptr), 0);
  ASSERT_EQ(store_->PutEvent(4, 1, nullptr), 0);  // queue and stack now hold the largest number
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_->PutEvent(7, 1, nullptr), 2);
  EXPECT_EQ(store_->PutEvent(8, 1, nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "@I/Ocontrol ERROR : Event Stack Overflow.\n");
  EXPECT_TRUE(store_->Overflowed());

  EXPECT_EQ(Get().first, 3);
  EXPECT_EQ(Get().first, 4);
  int delivered = 0;
  for (Delivery d = Get(); d.first != -1; d = Get()) ASSERT_EQ(d.first, kBase + 1 + delivered++);
  EXPECT_EQ(delivered, QIROevent2::kMaxCapacity - 2);

  store_->Initialize();
  EXPECT_FALSE(store_->Overflowed());
}

}  // namespace
