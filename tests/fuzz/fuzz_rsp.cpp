// Fuzz target: the gdb server's packet layer and session. The input is what a
// client sends, split into packets and handled one by one against the small
// fake core of the server's tests, resuming it when a packet asks (the fake
// core's runs always end). Checked: every reply fits the packet size told to
// gdb and holds no byte that would end or start a packet.
#include <string>

#include "fake_target.h"
#include "fuzz_target.h"
#include "gdb/rsp_packet.h"
#include "gdb/rsp_session.h"

namespace {

using namespace sim::gdb;

void check_reply(const std::string& reply, const std::string& packet) {
  FUZZ_CHECK(reply.size() < Session::kPacketSize, fuzz_escaped(packet));
  FUZZ_CHECK(reply.find_first_of("$#") == std::string::npos, fuzz_escaped(packet) + " -> " + fuzz_escaped(reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::FakeTarget target(size % 2 == 0);
  Session session(target);
  PacketReader reader(Session::kPacketSize);  // as the server reads
  reader.feed({reinterpret_cast<const char*>(data), size});
  while (reader.has_event()) {
    const PacketReader::Event e = reader.pop();
    if (e.type != PacketReader::Type::Packet) continue;
    const Session::Outcome out = session.handle(e.payload);
    check_reply(out.reply, e.payload);
    if (out.resume) {
      StopRequest stop;
      Session::End end = Session::End::None;
      for (const std::string& r : session.resume(out.mode, stop, end)) check_reply(r, e.payload);
      if (end != Session::End::None) break;
    }
    if (out.end != Session::End::None) break;
  }
  session.remove_breakpoints();
  FUZZ_CHECK(target.inserted == 0, "breakpoints left in the core");
  return 0;
}
