// Byte ring buffer: capacity, order across the wrap, full and empty, reset.
#include <gtest/gtest.h>

#include <string>

#include "cb.h"

// Checks that the queue built on caller-supplied storage gives back accepted bytes in arrival
// order and refuses what it cannot hold. Each test passes its own array and capacity to cb_Init
// before any other call, since the queue works inside that array. The return values of cb_AddByte
// and cb_GetByte steer the tests: false means nothing was stored or fetched.
TEST(RingBuffer, CapacityOneHoldsOneByte) {
  char store[1];
  TCB cb;
  cb_Init(&cb, store, 1);
  EXPECT_TRUE(cb_AddByte(&cb, 'a'));
  EXPECT_FALSE(cb_AddByte(&cb, 'b'));
  char c = 0;
  EXPECT_TRUE(cb_GetByte(&cb, &c));
  EXPECT_EQ(c, 'a');
  c = 'x';
  EXPECT_FALSE(cb_GetByte(&cb, &c));
  EXPECT_EQ(c, 'x') << "a failed get must leave the destination alone";
}

TEST(RingBuffer, FullAndEmptyBothHaveHeadAtTail) {
  char store[5];
  TCB cb;
  cb_Init(&cb, store, 5);
  for (char c = '0'; c < '5'; c++) ASSERT_TRUE(cb_AddByte(&cb, c));
  EXPECT_EQ(cb_GetByteCnt(&cb), 5u);
  // All five slots are usable, so head meets tail when full as well as when empty; only the byte
  // count tells the two states apart.
  EXPECT_EQ(cb.head, cb.tail);
  EXPECT_FALSE(cb_AddByte(&cb, 'x')) << "a full queue refuses the newest byte";
  char c;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(cb_GetByte(&cb, &c));
  EXPECT_EQ(c, '4') << "the refused byte overwrote nothing";
  EXPECT_EQ(cb_GetByteCnt(&cb), 0u);
  EXPECT_EQ(cb.head, cb.tail);
  EXPECT_TRUE(cb_IsEmpty(&cb));
}

// Interleaved adds and gets in several patterns keep first-in first-out order
// while both indices wrap many times.
TEST(RingBuffer, KeepsOrderAcrossTheWrap) {
  struct Case {
    unsigned size, burst_in, burst_out;
  } cases[] = {{3, 2, 2}, {4, 3, 1}, {7, 5, 3}, {16, 16, 16}, {2, 1, 1}};
  for (const Case& k : cases) {
    char store[16];
    TCB cb;
    cb_Init(&cb, store, k.size);
    std::string in, out;
    char next = 0;
    for (int round = 0; round < 50; round++) {
      // next advances only on an accepted byte, so refused ones leave no gap in the expected text.
      // With {4, 3, 1}, round one leaves 2 bytes, and round two accepts 2 and refuses the third.
      for (unsigned i = 0; i < k.burst_in; i++)
        if (cb_AddByte(&cb, next)) in += next++;
      char c;
      for (unsigned i = 0; i < k.burst_out && cb_GetByte(&cb, &c); i++) out += c;
    }
    char c;
    while (cb_GetByte(&cb, &c)) out += c;
    EXPECT_EQ(out, in) << "capacity " << k.size;
    EXPECT_GT(in.size(), 2u * k.size) << "the indices must have wrapped";
  }
}

TEST(RingBuffer, ResetEmptiesAPartlyFilledQueue) {
  char store[8];
  TCB cb;
  cb_Init(&cb, store, 8);
  cb_AddByte(&cb, 'a');
  cb_AddByte(&cb, 'b');
  cb_Reset(&cb);
  char c;
  EXPECT_FALSE(cb_GetByte(&cb, &c));
  EXPECT_EQ(cb.buf_size, 8u);
  EXPECT_TRUE(cb_AddByte(&cb, 'z'));
  EXPECT_TRUE(cb_GetByte(&cb, &c));
  EXPECT_EQ(c, 'z');
}
