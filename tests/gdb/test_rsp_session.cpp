// gdb's requests and the replies they get, against the small fake core: each
// case a fresh core and session, its packets sent in order. Resuming packets
// show every reply the run gives, joined by " | ".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_target.h"
#include "gdb/rsp_session.h"

namespace sim::gdb {
namespace {

using testing::FakeTarget;

// Feeds bare packet text to a Session, without framing or checksums, and compares what comes back.
// run() passes packets to handle(), calls resume() when the outcome asks for it, and keeps how the
// session ended. The table covers plain requests and replies; the tests after it look at what a
// reply alone doesn't show, such as the target's breakpoint and reset counts, its code bytes, the
// ack mode, and documents read in chunks. Session and target keep their state from packet to
// packet, so the order within a case matters.
struct Exchange {
  std::string packet;
  // An empty string here is a real reply, the one for an unsupported packet, so "no reply" needs a
  // marker of its own.
  std::string reply;  // "<none>" for a packet that gets no reply
};

struct SessionCase {
  const char* name;
  std::vector<Exchange> exchanges;
  // When false, the fake core is built without registers 0x11 to 0x13: g then gives 17 words
  // instead of 20, and p11 gives E02.
  bool system_registers = true;
};

// A stop reply with the stack pointer and link register of reset and this
// PC, as its little-endian hex.
std::string halted_at(const char* sig, const char* pc, const char* extra = "") {
  // The PC is given as it appears in the packet, lowest byte first: "10000008" is 0x08000010. SP
  // and LR are fixed at 0x20000400 and 0xffffffff, so this fits only cases that leave both alone.
  // extra goes before the thread field and must bring its own semicolon, as "watch:20000000;"
  // does.
  return std::string("T") + sig + "0d:00040020;0e:ffffffff;0f:" + pc + ";" + extra + "thread:1;";
}

// Two replies from one resume, joined the way run() joins them: console text as hex after O, then
// the exit status.
const std::string kRunEnded = "O7468652072756e20656e6465640a | W00";  // "the run ended\n"
// Only the console part; the case that uses it adds " | " and the stop reply that follows.
const std::string kFetchFault = "O6665746368206f7574736964652074686520636f6465206d656d6f72790a";
// The tables below are laid out by hand: a packet and its reply on a line, the registers' words in a row.
// clang-format off
const std::string kCoreRegisters =
    "00030201" "01030201" "02030201" "03030201" "04030201" "05030201" "06030201" "07030201" "08030201"
    "09030201" "0a030201" "0b030201" "0c030201" "00040020" "ffffffff" "00000008" "00000001";

// Later packets in a case check the effect of earlier ones: after the malformed P and G packets,
// p0f still reads 20000008, so a refused write changed nothing. In the memory cases E01 is a
// packet that doesn't parse, is too long or wraps past the address space, and E02 a range the
// target refuses. In binary data '}' means the next byte is XORed with 0x20, so "}]" is 7d and
// "}\x03" is 23. Each instruction run from reset takes two bytes and adds one to R0: stopping at
// 0x08000010 means eight of them, hence p0 gives 08030201.
const SessionCase kCases[] = {
    {"registers after reset",
     {{"g", kCoreRegisters + "00040020" "00000000" "00000000"},
      {"p0f", "00000008"}, {"p10", "00000001"}, {"p11", "00040020"}, {"p13", "00000000"},
      {"p14", "E02"}, {"p", "E01"}, {"pzz", "E01"}, {"p123456789", "E01"}, {"g0", "E01"}}},
    {"a core without the system registers",
     {{"g", kCoreRegisters}, {"p10", "00000001"}, {"p11", "E02"}, {"P11=00000000", "E02"}},
     false},
    {"registers written one at a time and all together",
     {{"P0f=20000008", "OK"}, {"p0f", "20000008"},
      {"G0100000002000000", "OK"}, {"p0", "01000000"}, {"p1", "02000000"}, {"p2", "02030201"},
      {"P0f=200000", "E01"}, {"P0f=2000000800", "E01"}, {"P=00000000", "E01"}, {"P0f", "E01"},
      {"P14=00000000", "E02"}, {"G123", "E01"}, {"G", "E01"}, {"Gzzzzzzzz", "E01"},
      {"G" + std::string(21 * 8, '0'), "E01"}, {"p0f", "20000008"}}},
    {"memory read by bus address",
     {{"m8000000,4", "00010203"}, {"m80000fe,4", "feff0001"}, {"m8000ffe,2", "feff"}, {"m20000000,2", "0000"},
      {"m8000000,0", ""}, {"m8000ffe,4", "E02"}, {"m0,4", "E02"}, {"m1ffffffe,4", "E02"},
      {"mffffffff,2", "E01"}, {"m8000000,800", "E01"}, {"m8000000", "E01"}, {"m,4", "E01"},
      {"m8000000,", "E01"}, {"mx,4", "E01"}, {"m8000000,4,4", "E01"}}},
    {"memory written as hex",
     {{"M20000010,4:deadbeef", "OK"}, {"m20000010,4", "deadbeef"},
      {"M20000010,4:dead", "E01"}, {"M20000010,2:zzzz", "E01"}, {"M20000010,1:0", "E01"}, {"M20000010,1", "E01"},
      {"M10,1:00", "E02"}, {"M200003ff,2:0000", "E02"}, {"Mffffffff,2:0000", "E01"}, {"m20000010,4", "deadbeef"}}},
    {"memory written as escaped binary",
     {{"X20000010,0:", "OK"}, {"X20000010,4:}]}\x03}\x04}\x0a", "OK"}, {"m20000010,4", "7d23242a"},
      {std::string("X20000014,2:\0\xff", 14), "OK"}, {"m20000014,2", "00ff"},
      {"X20000010,2:ab}", "E01"}, {"X20000010,3:ab", "E01"}, {"X20000010,2", "E01"}, {"X10,1:a", "E02"}}},
    {"continue to breakpoints, going on from each",
     {{"Z0,8000010,2", "OK"}, {"Z0,8000020,2", "OK"}, {"c", halted_at("05", "10000008")}, {"p0", "08030201"},
      {"c", halted_at("05", "20000008")}, {"?", halted_at("05", "20000008")}, {"c", kRunEnded}}},
    {"hardware breakpoints, and breakpoints taken out",
     {{"Z1,8000008,2", "OK"}, {"Z0,8000004,2", "OK"}, {"z0,8000004,2", "OK"}, {"c", halted_at("05", "08000008")},
      {"z1,8000008,2", "OK"}, {"c", kRunEnded}}},
    {"breakpoint packets the target refuses or does not offer",
     {{"Z0,20000000,2", "E02"}, {"Z3,20000000,4", ""}, {"Z4,20000000,4", ""}, {"Z5,8000000,2", ""},
      {"Z0,8000010", "E01"}, {"Z0", "E01"}, {"Zx,8000010,2", "E01"}, {"z0,8000010,2", "OK"}}},
    {"a write watchpoint",
     {{"Z2,20000000,4", "OK"}, {"c", halted_at("05", "02000008", "watch:20000000;")}}},
    {"single steps, from where the PC is or from an address",
     {{"s", halted_at("05", "02000008")}, {"p0", "01030201"}, {"s8000020", halted_at("05", "22000008")},
      {"S05;8000040", halted_at("05", "42000008")}, {"vCont;S05", halted_at("05", "44000008")}}},
    {"vCont: the leftmost action for our thread",
     {{"vCont?", "vCont;c;C;s;S"}, {"vCont;s:1;c", halted_at("05", "02000008")}, {"vCont;s:p1.1", halted_at("05", "04000008")},
      {"vCont;s:2;c", kRunEnded}}},
    {"resume packets that do not parse run nothing",
     {{"vCont;x", "E01"}, {"vCont;", "E01"}, {"vCont;C", "E01"}, {"vCont;s:zz", "E01"}, {"vCont;C100", "E01"},
      {"c8000zzz", "E01"}, {"C;1", "E01"}, {"Szz", "E01"}, {"p0f", "00000008"}}},
    {"continue with a signal, which the core ignores", {{"C05", kRunEnded}}},
    {"a fault: its text in the console, then the stop",
     {{"P0f=fe0f0008", "OK"}, {"s", kFetchFault + " | " + halted_at("0b", "00100008")}, {"?", halted_at("0b", "00100008")}}},
    {"queries for a single thread on a board that runs on after a detach",
     {{"qSupported:multiprocess+;swbreak+;hwbreak+", "PacketSize=1000;qXfer:features:read+;QStartNoAckMode+"},
      {"qAttached", "1"}, {"qAttached:1", "1"}, {"qC", "QC1"}, {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"},
      {"Hg0", "OK"}, {"Hc-1", "OK"}, {"T1", "OK"}, {"Tp1.1", "OK"}, {"T2", "E01"}, {"?", halted_at("05", "00000008")}}},
    {"the target description's requests that do not fit",
     {{"qXfer:features:read:other.xml:0,100", "E00"}, {"qXfer:features:read:target.xml:zz", "E01"},
      {"qXfer:features:read:target.xml", "E01"}, {"qXfer:features:read:target.xml:ffff,100", "l"}}},
    {"what is not supported gets the empty reply",
     {{"vMustReplyEmpty", ""}, {"qTStatus", ""}, {"!", ""}, {"R00", ""}, {"QNonStop:1", ""}, {"", ""},
      {"\x01\x02", ""}, {"vFile:open:", ""}}},
    {"detach", {{"D", "OK"}}},
    {"kill", {{"k", "<none>"}}},
};
// clang-format on

struct Replies {
  // One entry per packet sent, in order, so index i here matches exchange i.
  std::vector<std::string> replies;
  Session::End end = Session::End::None;
};

// Every packet yields exactly one entry, even a resume that gives several replies or a packet that
// gets none; the callers index the two lists side by side and rely on this.
Replies run(Session& session, const std::vector<Exchange>& exchanges) {
  Replies r;
  for (const Exchange& x : exchanges) {
    const Session::Outcome out = session.handle(x.packet);
    // Overwritten only by a real end, so a later packet that ends nothing doesn't erase an earlier
    // one.
    if (out.end != Session::End::None) r.end = out.end;
    if (out.resume) {
      // A new request for each resume, with no stop asked for, so the run ends only by a
      // breakpoint, a step, a fault or its own finish.
      StopRequest stop;
      std::string joined;
      // resume() reports the end of the run through r.end, which is how a plain "c" comes out as
      // Exited.
      for (const std::string& reply : session.resume(out.mode, stop, r.end))
        joined += (joined.empty() ? "" : " | ") + reply;
      r.replies.push_back(joined);
    } else {
      r.replies.push_back(out.send_reply ? out.reply : "<none>");
    }
  }
  return r;
}

TEST(RspSession, PacketsGetTheirReplies) {
  for (const SessionCase& c : kCases) {
    // The session works on this target through a reference, so the target is declared first and
    // outlives it.
    FakeTarget target(c.system_registers);
    Session session(target);
    const Replies r = run(session, c.exchanges);
    for (size_t i = 0; i < c.exchanges.size(); i++)
      EXPECT_EQ(r.replies[i], c.exchanges[i].reply) << c.name << ", packet " << i << ": " << c.exchanges[i].packet;
  }
}

// Only the end is compared, so the expected replies are left empty. A step that simply stops must
// leave the session open, while a continue with no breakpoints runs to the finish and counts as
// Exited.
TEST(RspSession, TheSessionEndsAsGdbOrTheRunEndsIt) {
  struct {
    const char* packet;
    Session::End end;
  } cases[] = {{"D", Session::End::Detached},     {"D;1", Session::End::Detached}, {"k", Session::End::Killed},
               {"vKill;1", Session::End::Killed}, {"c", Session::End::Exited},     {"s", Session::End::None}};
  for (const auto& c : cases) {
    FakeTarget target;
    Session session(target);
    EXPECT_EQ(run(session, {{c.packet, ""}}).end, c.end) << c.packet;
  }
}

TEST(RspSession, BreakpointsAreInsertedOnceAndAllTakenOutAtTheEnd) {
  FakeTarget target;
  Session session(target);
  // The replies aren't checked here. The same Z0 is sent twice, and the last packet takes out a
  // breakpoint that was never set.
  run(session,
      {{"Z0,8000010,2", ""}, {"Z0,8000010,2", ""}, {"Z1,8000020,2", ""}, {"Z2,20000000,4", ""}, {"z0,8000030,2", ""}});
  // One for the repeated Z0, one for Z1 and one for the watchpoint; the z0 for an unknown address
  // must not lower the count.
  EXPECT_EQ(target.inserted, 3);
  session.remove_breakpoints();
  EXPECT_EQ(target.inserted, 0);
  EXPECT_TRUE(target.points.empty());
}

TEST(RspSession, AStopAskedForIsSeenBeforeTheNextInstruction) {
  FakeTarget target;
  target.spin_pc = FakeTarget::kCodeBase;
  Session session(target);
  StopRequest stop;
  // Asked for before resume() is called, so the run has to notice it before executing anything.
  stop.request();
  Session::End end = Session::End::None;
  // Exactly one reply, with signal 02 and the PC still at 0x08000000.
  EXPECT_EQ(session.resume(ResumeMode::Continue, stop, end), std::vector<std::string>{halted_at("02", "00000008")});
  // R0 still has its reset value; a single executed instruction would have made it 0x01020301.
  EXPECT_EQ(target.regs[kR0], 0x01020300u);
}

TEST(RspSession, TheLongestMemoryReadFitsThePacketSize) {
  FakeTarget target;
  Session session(target);
  // 0x7ff bytes become 4094 hex digits, just under the PacketSize of 0x1000 announced in
  // qSupported. One byte more would fill it with 4096 digits, and the table expects E01 for that.
  const std::string reply = session.handle("m8000000,7ff").reply;
  EXPECT_EQ(reply.size(), 2 * 0x7FFu);
  EXPECT_LT(reply.size(), Session::kPacketSize);
}

TEST(RspSession, TheTargetDescriptionReadsWholeInChunks) {
  for (bool system : {true, false}) {
    FakeTarget target(system);
    Session session(target);
    std::string xml;
    // Each request starts at the number of bytes already collected and asks for 0x40 more. A reply
    // starting with 'm' has more after it, and 'l' marks the last piece.
    for (;;) {
      char offset[16];
      // Offsets in the packet are hex without a prefix: after the first full chunk the next
      // request asks for 40, not 64.
      std::snprintf(offset, sizeof offset, "%zx", xml.size());
      const std::string reply = session.handle(std::string("qXfer:features:read:target.xml:") + offset + ",40").reply;
      // The ASSERT checks leave the test at once, so reply[0] is not read from an empty reply and
      // an error reply can't keep the loop going.
      ASSERT_FALSE(reply.empty());
      ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
      // The marker character plus at most 64 bytes of the document.
      ASSERT_LE(reply.size(), 65u);
      xml += reply.substr(1);
      if (reply[0] == 'l') break;
    }
    EXPECT_EQ(xml, Session::target_xml(system));
    // The system feature has to appear exactly when the core has those registers, so that the
    // description agrees with what g sends.
    EXPECT_EQ(xml.find("m-system") != std::string::npos, system);
  }
}

TEST(RspSession, NoAckModeStartsWithItsReply) {
  FakeTarget target;
  Session session(target);
  EXPECT_TRUE(session.ack_mode());
  EXPECT_EQ(session.handle("QStartNoAckMode").reply, "OK");
  // The mode has already changed when handle() returns, before the caller has sent the OK.
  EXPECT_FALSE(session.ack_mode());
}

// gdb's `monitor` command: the text it shows (the reply, hex-encoded) and
// what the command did to the board.
std::string monitor(Session& session, const std::string& command) {
  std::string hex;
  // Taken as unsigned char, because a negative char would be widened and print more than two
  // digits.
  for (unsigned char c : command) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  const std::string reply = session.handle("qRcmd," + hex).reply;
  std::string text;
  // Takes whole pairs only, so an empty reply gives empty text. An E01 becomes a single odd byte,
  // which matches none of the expected texts, while a reply that isn't hex makes std::stoi throw
  // and fails the test.
  for (size_t i = 0; i + 1 < reply.size(); i += 2)
    text += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
  return text;
}

TEST(RspSession, MonitorCommandsReachTheBoard) {
  struct {
    const char* command;
    // Whether the fake target offers a reset and virtual time; without them the commands still
    // answer, with a text saying so.
    bool board;
    const char* shown;  // a part of what gdb shows
    int resets;
  } cases[] = {
      {"help", true, "monitor reset halt", 0},
      {"help", true, "monitor time", 0},
      {"time", true, "virtual time 1.500000 s\n", 0},
      {"time", false, "this target has no virtual time", 0},
      {"reset", true, "reset: the core waits at its reset handler", 1},
      {" reset halt ", true, "reset: the core waits at its reset handler", 1},
      {"reset", false, "this target cannot be reset", 0},
      {"resett", true, "unknown monitor command \"resett\"; monitor help lists them", 0},
  };
  for (const auto& c : cases) {
    FakeTarget target;
    target.board = c.board;
    // Moved away from where a reset leaves the core, so the PC check below can pass only if the
    // reset really set it.
    target.regs[kPc] = FakeTarget::kCodeBase + 0x80;
    Session session(target);
    EXPECT_NE(monitor(session, c.command).find(c.shown), std::string::npos) << c.command;
    EXPECT_EQ(target.resets, c.resets) << c.command;
    // gdb asks where the core is after a reset: at the reset handler, as after a step.
    if (c.resets > 0) {
      // 0x08000040 in little-endian hex, neither the 0x08000080 set above nor the 0x08000000 a
      // fresh fake core starts at.
      EXPECT_EQ(session.handle("pf").reply, "40000008") << c.command;
    }
  }
  FakeTarget target;
  Session session(target);
  // Sent directly, since monitor() can only produce valid hex.
  EXPECT_EQ(session.handle("qRcmd,zz").reply, "E01");
}

TEST(RspSession, TheMemoryMapIsOfferedAndReadInChunks) {
  FakeTarget target;
  // Without a board the map is neither announced nor readable; a second session is made once the
  // board is switched on.
  Session plain(target);
  EXPECT_EQ(plain.handle("qSupported").reply.find("memory-map"), std::string::npos);
  EXPECT_EQ(plain.handle("qXfer:memory-map:read::0,100").reply, "E00");
  target.board = true;
  Session session(target);
  EXPECT_NE(session.handle("qSupported").reply.find(";qXfer:memory-map:read+"), std::string::npos);
  std::string xml;
  for (;;) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%zx", xml.size());
    const std::string reply = session.handle(std::string("qXfer:memory-map:read::") + offset + ",40").reply;
    ASSERT_TRUE(!reply.empty() && (reply[0] == 'm' || reply[0] == 'l')) << reply;
    xml += reply.substr(1);
    if (reply[0] == 'l') break;
  }
  EXPECT_EQ(xml, Session::memory_map_xml(target.memory_map()));
  // 0x1000 bytes in blocks of 0x400, so four blocks; the flash test below depends on the same
  // layout.
  EXPECT_NE(xml.find("<memory type=\"flash\" start=\"0x8000000\" length=\"0x1000\">"
                     "<property name=\"blocksize\">0x400</property></memory>"),
            std::string::npos);
  EXPECT_NE(xml.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x400\"/>"), std::string::npos);
  // The map is read with an empty name between the colons, and any other name is refused like an
  // unknown description file.
  EXPECT_EQ(session.handle("qXfer:memory-map:read:other:0,40").reply, "E00");
}

// gdb's load into flash: whole blocks erased, then written, then done.
TEST(RspSession, FlashIsErasedByBlocksAndWrittenInsideTheFlash) {
  FakeTarget target;
  target.board = true;
  Session session(target);
  const std::vector<Exchange> exchanges = {
      {"vFlashErase:08000400,400", "OK"},   // the second block
      {"vFlashErase:08000401,400", "E02"},  // not on a block
      {"vFlashErase:08000400,200", "E02"},  // not a whole block
      {"vFlashErase:20000000,400", "E02"},  // not flash
      {"vFlashErase:08000c00,800", "E02"},  // past the flash's end
      {"vFlashWrite:08000400:AB}]", "OK"},  // "AB" and an escaped '}'
      {"vFlashWrite:20000000:AB", "E02"},  {"vFlashWrite:zz:AB", "E01"}, {"vFlashDone", "OK"},
  };
  // All packets go to one session, so the good write lands in the block erased by the first
  // packet, and the refused ones between them must leave the flash as it was.
  const Replies r = run(session, exchanges);
  for (size_t i = 0; i < exchanges.size(); i++) EXPECT_EQ(r.replies[i], exchanges[i].reply) << exchanges[i].packet;
  EXPECT_EQ(target.code[0x3FF], 0xFF & 0x3FF);  // the first block untouched
  // The escaped pair "}]" takes up one byte in flash, so three bytes are written, not four.
  EXPECT_EQ(std::string(target.code.begin() + 0x400, target.code.begin() + 0x403), "AB}");
  // The byte right after the write is still erased; before the erase it held 0x03, the low byte of
  // its offset.
  EXPECT_EQ(target.code[0x403], 0xFF);
  EXPECT_EQ(target.code[0x7FF], 0xFF);
  // Its original value, again the low byte of the offset; an erase running past its block would
  // have left 0xFF.
  EXPECT_EQ(target.code[0x800], 0x00);  // the third block untouched
}

}  // namespace
}  // namespace sim::gdb
