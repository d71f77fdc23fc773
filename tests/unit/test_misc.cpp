// Numeric helpers, the header checksum and the calibrated delay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "main.h"
#include "misc.h"

TEST(Uint2Text, FillsTheFieldFromTheRight) {
  struct Case {
    unsigned val, width;
    const char* field;  // the 8-byte buffer afterwards, '.' = untouched
    unsigned digits;
  } cases[] = {
      {0, 3, "..0.....", 1}, {1234, 6, "..1234..", 4},        {1234567, 3, "567.....", 3}, {5, 0, "........", 0},
      {9, 1, "9.......", 1}, {4294967295u, 8, "94967295", 8}, {10, 4, "..10....", 2},      {7, 8, ".......7", 1},
  };
  for (const Case& k : cases) {
    unsigned char buf[8];
    std::memset(buf, '.', sizeof buf);
    EXPECT_EQ(uint2text(k.val, buf, k.width), k.digits) << k.val;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), k.field) << k.val << " in " << k.width;
  }
}

TEST(Uidiv, QuotientAndRemainder) {
  struct Case {
    unsigned a, b, q, r;
  } cases[] = {{0, 10, 0, 0}, {9, 10, 0, 9}, {10, 10, 1, 0}, {4294967295u, 10, 429496729, 5}, {7, 1, 7, 0}};
  for (const Case& k : cases) {
    uidiv_t d = uidiv(k.a, k.b);
    EXPECT_EQ(d.q, k.q) << k.a << "/" << k.b;
    EXPECT_EQ(d.r, k.r) << k.a << "%" << k.b;
  }
}

TEST(ByteMacros, SplitAndJoin) {
  EXPECT_EQ(BM(31), 0x80000000u);
  EXPECT_EQ(LOBYTE(0x1234), 0x34);
  EXPECT_EQ(HIBYTE(0x1234), 0x12);
  EXPECT_EQ(MAKEWORD(0x34, 0x12), 0x1234);
  EXPECT_EQ(MAKEWORD(0x1FF, 0x2FF), 0xFFFF) << "each part is taken as 8 bits";
  EXPECT_EQ(HINIBBLE(0xAB), 0xA);
  EXPECT_EQ(LONIBBLE(0xAB), 0xB);
  EXPECT_EQ(EXCHANGE(0x1234), 0x3412);
  // One more than the microseconds asked for, and the loop adds another pass of its own.
  EXPECT_EQ(DELAY(100), 101);
  EXPECT_EQ(DELAY_2SEC, 2000001);
}

TEST(Checksum, SumsLittleEndianWordsAndFolds) {
  struct Case {
    std::vector<unsigned char> bytes;
    // Sum before folding; an odd last byte is added as a low byte, so 'a','b','c' gives 0x6261 +
    // 0x63 = 0x62C4, whose complement is 0x9D3B. The sum 0x1FFFF needs two folds: first 0x10000,
    // then 1, giving 0xFFFE.
    unsigned sum;
    unsigned short cs;
  } cases[] = {
      {{}, 0, 0xFFFF},
      {{'a', 'b', 'c'}, 0x6261 + 0x63, 0x9D3B},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0x1FFFF, 0xFFFE},
      {{0x01}, 0x01, 0xFFFE},
  };
  for (const Case& k : cases) {
    alignas(2) unsigned char buf[16] = {};
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!k.bytes.empty()) std::memcpy(buf, k.bytes.data(), k.bytes.size());
    EXPECT_EQ(CalcSum(buf, static_cast<unsigned>(k.bytes.size())), k.sum);
    EXPECT_EQ(CalcHeaderCS(buf, static_cast<unsigned>(k.bytes.size())), k.cs);
  }
}

// An IPv4 header with its checksum stored by a native 16-bit write checks to 0.
TEST(Checksum, HeaderWithItsOwnChecksumGivesZero) {
  alignas(2) unsigned char hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                      0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  const unsigned short cs = CalcHeaderCS(hdr, sizeof hdr);
  // Bytes 10 and 11 are the checksum field, zero while the sum was computed. Once filled in, the
  // folded sum is 0xFFFF and its complement 0.
  std::memcpy(hdr + 10, &cs, 2);
  EXPECT_EQ(hdr[10], 0xb8);
  EXPECT_EQ(hdr[11], 0x61);
  EXPECT_EQ(CalcHeaderCS(hdr, sizeof hdr), 0);
}

// delay(n) takes n + 1 passes of 32 cycles: 1 us each at 32 MHz.
TEST(Delay, PassesAreOneMicrosecondAtFullClock) {
  Harness h;
  h.start([] { SystemInit(); });
  sim::Time t0 = 0, t1 = 0, t2 = 0;
  // The clock is read inside the call so that only the delays fall between the readings.
  h.call([&] {
    t0 = h.board.now();
    delay(0);
    t1 = h.board.now();
    delay(DELAY_100US);
    t2 = h.board.now();
  });
  ASSERT_EQ(h.board.cpu().core_hz(), 32000000u);
  const sim::Time us = sim::micros(1);
  EXPECT_GE(t1 - t0, us);
  EXPECT_LT(t1 - t0, us + us / 2) << "one pass and the call around it";
  // DELAY_100US is 101 by the DELAY rule, and n + 1 passes make 102; the half microsecond above
  // allows for call overhead but not another pass.
  EXPECT_GE(t2 - t1, 102 * us);
  EXPECT_LT(t2 - t1, 102 * us + us / 2);
}
