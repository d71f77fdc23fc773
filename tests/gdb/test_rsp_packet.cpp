// The byte level of gdb's remote protocol: how a stream of bytes, whole or
// cut anywhere, splits into packets, acknowledgements and interrupts, and
// the hex and binary encodings payloads use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gdb/rsp_packet.h"

namespace sim::gdb {
namespace {

using Type = PacketReader::Type;
using Events = std::vector<PacketReader::Event>;

// One row of the table: the bytes fed to a reader and the events expected back in order; `name`
// labels a failed expectation.
struct StreamCase {
  const char* name;
  std::string bytes;
  Events events;
};

// Payload checksums are the byte sum modulo 256: "qC" is 0x71 + 0x43 = 0xB4. The rows around the
// limit assume readers built with 16. Their checksums are right (17 times 'a' is 0x671, so 71), so
// only the length can cause TooLong.
const StreamCase kStreams[] = {
    {"a packet", "$qC#b4", {{Type::Packet, "qC"}}},
    {"acks, a nak and line noise between packets",
     "+x\r\n-+$g#67+",
     {{Type::Ack}, {Type::Nak}, {Type::Ack}, {Type::Packet, "g"}, {Type::Ack}}},
    {"checksum digits in upper case", "$OK#9A", {{Type::Packet, "OK"}}},
    {"an empty packet", "$#00", {{Type::Packet, ""}}},
    {"a wrong checksum", "$qC#b5$qC#b4", {{Type::BadChecksum}, {Type::Packet, "qC"}}},
    {"a checksum that is not hex", "$qC#zz", {{Type::BadChecksum}}},
    {"0x03 between packets is gdb's interrupt",
     "\x03$c#63\x03",
     {{Type::Interrupt}, {Type::Packet, "c"}, {Type::Interrupt}}},
    {"0x03 inside a packet is data", std::string("$X0,1:\x03#") + "22", {{Type::Packet, "X0,1:\x03"}}},
    {"a packet cut short by a new one", "$m80$qC#b4", {{Type::Packet, "qC"}}},
    {"escaped bytes stay as sent, for the packet that knows them", "$X0,1:}]#f9", {{Type::Packet, "X0,1:}]"}}},
    {"a packet longer than the limit", "$" + std::string(17, 'a') + "#" + std::string("71"), {{Type::TooLong}}},
    {"the limit itself", "$" + std::string(16, 'a') + "#10", {{Type::Packet, std::string(16, 'a')}}},
};

// Empties the queue, so a later call on the same reader returns only events that arrived since.
Events drain(PacketReader& r) {
  Events out;
  while (r.has_event()) out.push_back(r.pop());
  return out;
}

TEST(RspPacket, StreamsSplitIntoTheSameEventsWholeOrByteByByte) {
  for (const StreamCase& c : kStreams) {
    PacketReader whole(16), bytewise(16);
    whole.feed(c.bytes);
    // Each byte is fed as a view of length 1, so every possible cut point, even inside the
    // checksum, is covered.
    for (char b : c.bytes) bytewise.feed({&b, 1});
    EXPECT_EQ(drain(whole), c.events) << c.name;
    EXPECT_EQ(drain(bytewise), c.events) << c.name;
    EXPECT_TRUE(whole.idle()) << c.name;
  }
}

TEST(RspPacket, InterruptsAreTakenOutOfTheQueueAlone) {
  PacketReader r(64);
  // The trailing "$g" leaves a packet half read, so the reader is not idle and must keep that
  // state while the interrupt is taken out.
  r.feed("$qC#b4\x03$g");
  EXPECT_FALSE(r.idle());
  EXPECT_TRUE(r.take_interrupts());
  EXPECT_FALSE(r.take_interrupts());
  // Completes the packet begun before the interrupts were taken; "qC", queued ahead of the
  // interrupt, must still come first.
  r.feed("#67");
  EXPECT_EQ(drain(r), (Events{{Type::Packet, "qC"}, {Type::Packet, "g"}}));
}

// A limit on waiting events holds the reader's memory whatever a flood
// holds, while an interrupt anywhere still gets in and what follows the
// flood is framed right. Without the limit, a megabyte of '+' alone would
// be a million events.
TEST(RspPacket, ALimitedReaderHoldsLittleWhateverComes) {
  const std::string too_long(100, 'a');
  const std::string kUnits[] = {"+", "+-x\r\n", "$#00", "$qC#00", "$" + too_long + "#00", frame(too_long), "\x03"};
  for (const std::string& unit : kUnits) {
    PacketReader r(64);
    r.limit_waiting(8);
    // The chunk holds whole units only, so each feed ends between packets and the 0x03 sent later
    // counts as an interrupt, not as packet data.
    std::string chunk;
    while (chunk.size() < 4096) chunk += unit;
    size_t most = 0;
    for (int i = 0; i < 256; i++) {
      r.feed(chunk);
      most = std::max(most, r.held());
    }
    EXPECT_LT(most, 4096u) << unit;
    r.feed("\x03");
    EXPECT_TRUE(r.take_interrupts()) << unit;
    EXPECT_LE(drain(r).size(), 8u) << unit;
    // With the queue drained and the limit lifted, a good packet and an interrupt must both come
    // through, which shows the flood left no broken framing state.
    r.limit_waiting(PacketReader::kNoLimit);
    r.feed("$qC#b4\x03");
    EXPECT_EQ(drain(r), (Events{{Type::Packet, "qC"}, {Type::Interrupt}})) << unit;
  }
}

TEST(RspPacket, FramesCarryTheirChecksum) {
  EXPECT_EQ(frame("OK"), "$OK#9a");
  EXPECT_EQ(frame(""), "$#00");
  EXPECT_EQ(frame("T05thread:1;"), "$T05thread:1;#d7");
}

TEST(RspPacket, NumbersAreOneToEightHexDigits) {
  struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},
      {"8000000", true, 0x08000000},
      {"DeadBeef", true, 0xDEADBEEF},
      {"ffffffff", true, 0xFFFFFFFF},
      {"", false, 0},
      {"100000000", false, 0},
      {"-1", false, 0},
      {"12g", false, 0},
      {" 1", false, 0},
  };
  for (const auto& c : cases) {
    // The value is compared only when parsing succeeds; what a refused text leaves in `v` is not
    // pinned down.
    uint32_t v = 0;
    EXPECT_EQ(parse_hex_u32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(RspPacket, RegisterValuesAreLittleEndianHex) {
  // The lowest byte comes first: 0x08000123 is sent as 23 01 00 08.
  EXPECT_EQ(le32_hex(0x08000123), "23010008");
  uint32_t v = 0;
  EXPECT_TRUE(parse_le32_hex("23010008", v));
  EXPECT_EQ(v, 0x08000123u);
  for (const char* bad : {"2301000", "230100080", "2301000g", "xxxxxxxx"}) EXPECT_FALSE(parse_le32_hex(bad, v)) << bad;
}

TEST(RspPacket, HexBytesComeInPairs) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(from_hex("00ff7A", b));
  EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
  EXPECT_EQ(to_hex(b), "00ff7a");
  EXPECT_FALSE(from_hex("0", b));
  EXPECT_FALSE(from_hex("0g", b));
}

TEST(RspPacket, EveryByteSurvivesBinaryEscaping) {
  std::string all;
  // The counter is an int because an 8-bit one could not reach 256 to end the loop.
  for (int c = 0; c < 256; c++) all += static_cast<char>(c);
  const std::string sent = escape_binary(all);
  // '}' is not in this list because it is the escape character itself and has to appear in the
  // output.
  for (char c : std::string("#$*")) EXPECT_EQ(sent.find(c), std::string::npos) << c;
  std::string back;
  ASSERT_TRUE(unescape_binary(sent, back));
  EXPECT_EQ(back, all);
  // An escaped byte is '}' followed by the byte XOR 0x20: '#' (0x23) becomes 0x03 and '}' (0x7D)
  // becomes ']' (0x5D).
  EXPECT_EQ(escape_binary("}#$*"), "}]}\x03}\x04}\x0a");
  // An escape character with no byte after it is refused.
  EXPECT_FALSE(unescape_binary("ab}", back));
}

}  // namespace
}  // namespace sim::gdb
