/*
 * Tests the order in which stored events come back, the two special addresses and both overflow
 * cases. The fixture's Get() turns one GetEvent() call into an (address, type) pair, with (-1, -1)
 * for an empty store, so a test can drain the store in a loop that ends at -1. Overflow messages
 * are checked by capturing standard error.
 */
#include "QIROevent2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Delivery = std::pair<int, int>;  // (address, type)

class QIROevent2Test : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts with an empty store.
  std::unique_ptr<QIROevent2> store_ = std::make_unique<QIROevent2>();

  Delivery Get() {
    QIRO_Event* event = nullptr;
    const int address = store_->GetEvent(&event);
    // event is still null when the store is empty, so it must not be read then.
    if (address == -1) return {-1, -1};
    return {address, event->value};
  }
};

TEST_F(QIROevent2Test, DeliversInPutOrderAndThenReportsEmpty) {
  QIRO_Event record = {3, nullptr};
  store_->PutEvent(QIRO_ADDR_MFCC_DATA, EPV_DATA, &record);
  store_->PutEvent(QIRO_ADDR_CMS_DATA, EPV_START, nullptr);
  store_->PutEvent(QIRO_ADDR_OUTPUT, EPV_END, nullptr);

  QIRO_Event* event = nullptr;
  EXPECT_EQ(store_->GetEvent(&event), QIRO_ADDR_MFCC_DATA);
  EXPECT_EQ(event->value, EPV_DATA);
  EXPECT_EQ(event->data, &record);
  EXPECT_EQ(Get(), Delivery(QIRO_ADDR_CMS_DATA, EPV_START));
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
  // The get after 10 moves 11 and 12 on top of the waiting 20 and 30; 111 then goes above 12 in
  // the same way.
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
  // Stays on the stack, so both arrays hold an event when Initialize() runs.
  store_->PutEvent(30, 1, nullptr);
  EXPECT_EQ(store_->Initialize(), 0);
  EXPECT_EQ(Get(), Delivery(-1, -1));
}

TEST_F(QIROevent2Test, StackOverflowLosesOnlyTheExtraEvent) {
  for (int i = 0; i < QIROevent2::kCapacity; ++i)
    ASSERT_EQ(store_->PutEvent(i + 100, 1, nullptr), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_->PutEvent(7, 1, nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "@I/Ocontrol ERROR : Event Stack Overflow.\n");

  // The refused address 7 must not turn up among these or after them.
  for (int i = 0; i < QIROevent2::kCapacity; ++i) ASSERT_EQ(Get().first, i + 100);
  EXPECT_EQ(Get().first, -1);
}

TEST_F(QIROevent2Test, QueueOverflowKeepsTheRestOnTheStack) {
  for (int i = 0; i < QIROevent2::kCapacity; ++i) store_->PutEvent(i + 100, 1, nullptr);
  ASSERT_EQ(Get().first, 100);  // queue now holds capacity - 1 entries
  store_->PutEvent(1, 7, nullptr);
  store_->PutEvent(2, 7, nullptr);
  store_->PutEvent(3, 7, nullptr);

  testing::internal::CaptureStderr();
  // A braced list is evaluated left to right, so the gets run in the order written.
  std::vector<int> first_three = {Get().first, Get().first, Get().first};
  const std::string messages = testing::internal::GetCapturedStderr();
  // Each get moves one entry (the newest left) before the queue is full again.
  EXPECT_EQ(first_three, (std::vector<int>{3, 2, 1}));
  // The first two gets leave events on the stack and report it; the third moves the last one and
  // is silent.
  EXPECT_EQ(messages,
            "@I/Ocontrol ERROR : Event Queue Overflow.\n"
            "@I/Ocontrol ERROR : Event Queue Overflow.\n");

  // The three late events are out; what is left is the capacity - 1 entries queued before them.
  int delivered = 0;
  for (Delivery d = Get(); d.first != -1; d = Get()) ++delivered;
  EXPECT_EQ(delivered, QIROevent2::kCapacity - 1);
}

}  // namespace
