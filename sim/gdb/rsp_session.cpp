// The requests gdb sends a bare-metal Cortex-M target and their replies.
// Errors: E01 for a request that does not parse or is out of range, E02 for
// one the target refuses (unmapped memory, a register it does not offer).
#include "gdb/rsp_session.h"

#include <charconv>

#include "gdb/rsp_packet.h"

namespace sim::gdb {

namespace {

constexpr const char* kMalformed = "E01";
constexpr const char* kRefused = "E02";

// gdb's signal numbers in stop replies.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// A text shorter than the prefix compares unequal, because substr clamps the length instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "A,B" into two numbers.
bool parse_pair(std::string_view text, uint32_t& a, uint32_t& b) {
  const size_t comma = text.find(',');
  return comma != std::string_view::npos && parse_hex_u32(text.substr(0, comma), a) &&
         parse_hex_u32(text.substr(comma + 1), b);
}

// An address and a length whose range stays inside the 32-bit bus.
bool parse_range(std::string_view text, uint32_t& addr, uint32_t& length) {
  // The sum is taken in 64 bits, since a 32-bit one would wrap and let an overlong range through.
  // "fffffffc,4" ends exactly at 2^32 and passes; "fffffffc,5" is turned down.
  return parse_pair(text, addr, length) && uint64_t{addr} + length <= (uint64_t{1} << 32);
}

// A thread id of our single thread: 1, or -1 and 0 for any thread, each
// maybe after a process id ("p1.1").
bool names_our_thread(std::string_view tid) {
  // The process id itself is not checked. "p1.1" goes on as "1", "p1.-1" as "-1", while "p1" alone
  // has no dot and is accepted as it is.
  if (starts_with(tid, "p")) {
    const size_t dot = tid.find('.');
    if (dot == std::string_view::npos) return true;  // a whole process: ours
    tid = tid.substr(dot + 1);
  }
  if (tid == "-1" || tid == "0") return true;
  uint32_t n;
  return parse_hex_u32(tid, n) && n == 1;
}

std::string hex_text(std::string_view text) {
  return to_hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Keeps the low 8 bits and pads to two hex digits, so signal 5 gives "05" and register 15 gives
// "0f".
std::string two_digits(int v) {
  const uint8_t byte = static_cast<uint8_t>(v);
  return to_hex({&byte, 1});
}

std::string hex_number(uint32_t v) {
  // Eight digits hold any 32-bit value. to_chars writes no terminating zero and no leading zeros,
  // so the string is built up to `end`: 4096 becomes "1000".
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v, 16);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace

// The regnum values must stay equal to the Reg numbers in target.h: gdb sends them back in p and
// P, and the g and G replies list registers in the same order.
std::string Session::target_xml(bool system_registers) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n"
      "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (int n = 0; n <= 12; n++)
    xml += "<reg name=\"r" + std::to_string(n) + "\" bitsize=\"32\" regnum=\"" + std::to_string(n) + "\"/>\n";
  xml +=
      "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
      "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
      "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
      "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
      "</feature>\n";
  // These take numbers 17 to 19. register_count() asks the target the same question, so the
  // description and the accepted register numbers agree.
  if (system_registers) {
    // gdb knows this feature: with MSP and PSP it unwinds through exception frames.
    xml +=
        "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
        "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"17\" group=\"system\"/>\n"
        "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"18\" group=\"system\"/>\n"
        "</feature>\n"
        "<feature name=\"org.vboard.arm.m-special\">\n"
        "<reg name=\"primask\" bitsize=\"32\" type=\"uint32\" regnum=\"19\" group=\"system\"/>\n"
        "</feature>\n";
  }
  xml += "</target>\n";
  return xml;
}

// Start, length and block size are written in hex with an explicit 0x. A flash region also carries
// its block size, the unit that flash() later demands of an erase.
std::string Session::memory_map_xml(const std::vector<MemoryRegion>& regions) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const MemoryRegion& r : regions) {
    const char* type = r.type == MemoryRegion::Type::Flash ? "flash"
                       : r.type == MemoryRegion::Type::Rom ? "rom"
                                                           : "ram";
    xml += std::string("<memory type=\"") + type + "\" start=\"0x" + hex_number(r.start) + "\" length=\"0x" +
           hex_number(r.length) + "\"";
    if (r.type == MemoryRegion::Type::Flash)
      xml += "><property name=\"blocksize\">0x" + hex_number(r.block_size) + "</property></memory>\n";
    else xml += "/>\n";
  }
  xml += "</memory-map>\n";
  return xml;
}

// The limit shared by g, G, p and P: 17 registers, or 20 when the target offers MSP, PSP and
// PRIMASK.
int Session::register_count() const {
  return target_.offers_system_registers() ? kAllRegisterCount : kCoreRegisterCount;
}

// The first character picks the request. What comes back is a description of what the caller has
// to do: send the reply, run the target, or end the session. Nothing here runs the target or sends
// bytes itself, and an empty reply tells gdb that the request is not supported.
Session::Outcome Session::handle(std::string_view packet) {
  Outcome out;
  if (packet.empty()) return out;
  const char op = packet[0];
  const std::string_view args = packet.substr(1);
  switch (op) {
    case '?': out.reply = stop_reply(); break;
    case 'g': out.reply = args.empty() ? read_registers() : kMalformed; break;
    case 'G': out.reply = write_registers(args); break;
    case 'p': out.reply = read_register(args); break;
    case 'P': out.reply = write_register(args); break;
    case 'm': out.reply = read_memory(args); break;
    case 'M': out.reply = write_memory(args, false); break;
    case 'X': out.reply = write_memory(args, true); break;
    case 'c':
    case 's':
    case 'C':
    // Returned directly, because a resume fills in the whole Outcome: its mode, and a reply only
    // when the packet is malformed.
    case 'S': return resume_packet(op, args);
    case 'Z': out.reply = breakpoint(args, true); break;
    case 'z': out.reply = breakpoint(args, false); break;
    // Any thread selection is accepted without looking at it, since there is a single core to
    // select.
    case 'H': out.reply = "OK"; break;
    case 'T': out.reply = names_our_thread(args) ? "OK" : kMalformed; break;
    case 'D':
      // Inserted breakpoints stay in place here; taking them out is left to remove_breakpoints().
      out.reply = "OK";
      out.end = End::Detached;
      break;
    case 'k':
      out.send_reply = false;
      out.end = End::Killed;
      break;
    // The whole packet is passed, not `args`, because query() matches on full names that begin
    // with the q.
    case 'q': out.reply = query(packet); break;
    case 'Q':
      if (packet == "QStartNoAckMode") {
        out.reply = "OK";
        // ack_mode() turns false as soon as this reply is built, before it has been sent. A caller
        // that needs the earlier mode for this packet must read it before handle().
        ack_mode_ = false;
      }
      break;
    case 'v':
      if (packet == "vCont?") out.reply = "vCont;c;C;s;S";
      else if (starts_with(packet, "vFlash")) out.reply = flash(packet);
      else if (starts_with(packet, "vCont;")) return vcont(packet.substr(6));
      else if (starts_with(packet, "vKill")) {
        // Unlike k, this request gets an answer, so send_reply stays true while the session ends
        // the same way.
        out.reply = "OK";
        out.end = End::Killed;
      }
      break;
    default: break;  // not supported: the empty reply
  }
  return out;
}

// Prefix matches serve the names that carry arguments, whole matches those that do not. A name
// that fits none falls through to the empty reply.
std::string Session::query(std::string_view q) {
  if (starts_with(q, "qSupported"))
    return "PacketSize=" + hex_number(kPacketSize) + ";qXfer:features:read+;QStartNoAckMode+" +
           (target_.memory_map().empty() ? "" : ";qXfer:memory-map:read+");
  if (starts_with(q, "qRcmd,")) return monitor(q.substr(6));
  if (starts_with(q, "qAttached")) return "1";  // gdb detaches on quit, and the board runs on
  if (q == "qC") return "QC1";
  if (q == "qfThreadInfo") return "m1";
  if (q == "qsThreadInfo") return "l";
  // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH of the two documents gdb reads.
  for (const std::string_view object : {"features", "memory-map"}) {
    // The prefix is cut off first, leaving ANNEX:OFFSET,LENGTH. For
    // "qXfer:features:read:target.xml:0,ffb" that is "target.xml:0,ffb".
    const std::string prefix = "qXfer:" + std::string(object) + ":read:";
    if (!starts_with(q, prefix)) continue;
    q.remove_prefix(prefix.size());
    const size_t colon = q.find(':');
    uint32_t offset, length;
    if (colon == std::string_view::npos || !parse_pair(q.substr(colon + 1), offset, length)) return kMalformed;
    std::string xml;
    if (object == "features") {
      if (q.substr(0, colon) != "target.xml") return "E00";
      xml = target_xml(target_.offers_system_registers());
    } else {
      // The memory map has no annex, so its colon must come first, as in ":0,ffb". A target
      // without a map answers with an error here, matching qSupported, which then does not
      // announce the object.
      if (colon != 0 || target_.memory_map().empty()) return "E00";
      xml = memory_map_xml(target_.memory_map());
    }
    // An offset at or past the end means that gdb already has everything: "l" with no data
    // finishes the transfer.
    if (offset >= xml.size()) return "l";
    // Escaping can double a byte: keep the reply inside the packet size.
    const size_t take = std::min<size_t>(length, kPacketSize / 2 - 1);
    // The document is built anew for each request, so it must come out the same every time for the
    // pieces to fit. With 3000 bytes and a length of 0xffb, offset 0 yields 2047 bytes marked "m"
    // (more), and offset 2047 yields the last 953 marked "l".
    const std::string part = xml.substr(offset, take);
    return (offset + part.size() < xml.size() ? "m" : "l") + escape_binary(part);
  }
  return "";
}

// gdb's `monitor` commands (qRcmd, the command hex-encoded): the reply is
// the text to show, hex-encoded, or an error.
std::string Session::monitor(std::string_view hex) {
  std::vector<uint8_t> bytes;
  if (!from_hex(hex, bytes)) return kMalformed;
  std::string command(bytes.begin(), bytes.end());
  while (!command.empty() && command.back() == ' ') command.pop_back();
  while (!command.empty() && command.front() == ' ') command.erase(command.begin());
  if (command == "help")
    return hex_text(
        "monitor reset       reset the board (its reset button); the core waits at its reset handler\n"
        "monitor reset halt  the same: under gdb the core runs only when gdb continues or steps it\n"
        "monitor time        the board's virtual time\n"
        "monitor help        this list\n");
  if (command == "reset" || command == "reset halt") {
    if (!target_.reset()) return hex_text("this target cannot be reset\n");
    // The old stop is forgotten, so that a later ? does not report a fault or watchpoint from
    // before the reset. Step makes it SIGTRAP, as at the start of a session.
    last_stop_ = StopReason{};
    last_stop_.kind = StopKind::Step;
    // gdb keeps the registers it read before: it reads them again after a flush.
    return hex_text("reset: the core waits at its reset handler (maintenance flush register-cache shows it)\n");
  }
  if (command == "time") {
    const std::string t = target_.virtual_time();
    return hex_text(t.empty() ? "this target has no virtual time\n" : "virtual time " + t + "\n");
  }
  return hex_text("unknown monitor command \"" + command + "\"; monitor help lists them\n");
}

// The flash region that holds [addr, addr + length) whole, if any.
std::optional<MemoryRegion> Session::flash_region(uint32_t addr, uint32_t length) const {
  // The range must fit in one region; one that runs across two adjacent flash regions is not
  // found. The 64-bit sums let a region end exactly at 2^32.
  for (const MemoryRegion& r : target_.memory_map())
    if (r.type == MemoryRegion::Type::Flash && addr >= r.start &&
        uint64_t{addr} + length <= uint64_t{r.start} + r.length)
      return r;
  return std::nullopt;
}

// gdb's flash programming, as its `load` does it into a flash region of the
// map: erase whole blocks (to 0xFF), write into them, then done.
std::string Session::flash(std::string_view packet) {
  // Erases and writes reach the target as they arrive, so nothing is left to be done at the end.
  if (packet == "vFlashDone") return "OK";
  constexpr std::string_view kErase = "vFlashErase:", kWrite = "vFlashWrite:";
  if (starts_with(packet, kErase)) {
    uint32_t addr, length;
    if (!parse_range(packet.substr(kErase.size()), addr, length)) return kMalformed;
    const std::optional<MemoryRegion> r = flash_region(addr, length);
    // Both the start, counted from the region's own start, and the length must be whole blocks.
    // With 0x400-byte blocks, offset 0x800 and length 0x400 pass, while length 0x200 is refused.
    // The zero test comes first because it guards the two divisions.
    if (!r || r->block_size == 0 || (addr - r->start) % r->block_size != 0 || length % r->block_size != 0)
      return kRefused;
    const std::vector<uint8_t> erased(length, 0xFF);
    return target_.write_memory(addr, erased) ? "OK" : kRefused;
  }
  if (starts_with(packet, kWrite)) {
    packet.remove_prefix(kWrite.size());
    // The first colon ends the address. Later ones belong to the binary data, which may hold any
    // byte value.
    const size_t colon = packet.find(':');
    uint32_t addr;
    std::string raw;
    if (colon == std::string_view::npos || !parse_hex_u32(packet.substr(0, colon), addr) ||
        !unescape_binary(packet.substr(colon + 1), raw))
      return kMalformed;
    if (!flash_region(addr, static_cast<uint32_t>(raw.size()))) return kRefused;
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    return bytes.empty() || target_.write_memory(addr, bytes) ? "OK" : kRefused;
  }
  return "";
}

std::string Session::read_registers() {
  std::string out;
  for (int n = 0; n < register_count(); n++) {
    uint32_t v;
    // The x digits mark a register as unavailable and keep its place, so those after it are still
    // read at the right position: 8 digits each, 136 for 17 registers.
    out += target_.read_register(n, v) ? le32_hex(v) : "xxxxxxxx";
  }
  return out;
}

std::string Session::write_registers(std::string_view hex) {
  // Fewer registers than the target has are allowed, and then the first ones are written. More are
  // malformed.
  if (hex.empty() || hex.size() % 8 != 0 || hex.size() / 8 > static_cast<size_t>(register_count())) return kMalformed;
  std::vector<uint32_t> values;
  // Every value is parsed before the first one is written, so a malformed packet changes no
  // register.
  for (size_t i = 0; i < hex.size(); i += 8) {
    uint32_t v;
    if (!parse_le32_hex(hex.substr(i, 8), v)) return kMalformed;
    values.push_back(v);
  }
  bool ok = true;
  // The write stands before `&& ok` so that it still happens after an earlier one failed. One
  // refusal makes the reply E02, though the other registers may have changed.
  for (size_t n = 0; n < values.size(); n++) ok = target_.write_register(static_cast<int>(n), values[n]) && ok;
  return ok ? "OK" : kRefused;
}

std::string Session::read_register(std::string_view args) {
  uint32_t n, v;
  if (!parse_hex_u32(args, n)) return kMalformed;
  if (n >= static_cast<uint32_t>(register_count()) || !target_.read_register(static_cast<int>(n), v)) return kRefused;
  return le32_hex(v);
}

std::string Session::write_register(std::string_view args) {
  const size_t eq = args.find('=');
  uint32_t n, v;
  if (eq == std::string_view::npos || !parse_hex_u32(args.substr(0, eq), n) || !parse_le32_hex(args.substr(eq + 1), v))
    return kMalformed;
  if (n >= static_cast<uint32_t>(register_count()) || !target_.write_register(static_cast<int>(n), v)) return kRefused;
  return "OK";
}

std::string Session::read_memory(std::string_view args) {
  uint32_t addr, length;
  // Each byte takes two digits, so the limit is 2047 bytes, or 4094 digits, which stays within the
  // packet size.
  if (!parse_range(args, addr, length) || length > (kPacketSize - 1) / 2) return kMalformed;
  std::vector<uint8_t> bytes(length);
  if (length > 0 && !target_.read_memory(addr, bytes)) return kRefused;
  return to_hex(bytes);
}

std::string Session::write_memory(std::string_view args, bool binary) {
  const size_t colon = args.find(':');
  uint32_t addr, length;
  if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), addr, length)) return kMalformed;
  const std::string_view data = args.substr(colon + 1);
  std::vector<uint8_t> bytes;
  if (binary) {
    std::string raw;
    if (!unescape_binary(data, raw)) return kMalformed;
    bytes.assign(raw.begin(), raw.end());
  } else if (!from_hex(data, bytes)) {
    return kMalformed;
  }
  // The announced length must match the decoded data, counted after the escapes are undone;
  // otherwise nothing is written.
  if (bytes.size() != length) return kMalformed;
  // An empty X is gdb's probe for binary writes.
  if (length > 0 && !target_.write_memory(addr, bytes)) return kRefused;
  return "OK";
}

std::string Session::breakpoint(std::string_view args, bool insert) {
  const size_t comma = args.find(',');
  uint32_t type, addr, length;
  if (comma == std::string_view::npos || !parse_hex_u32(args.substr(0, comma), type) ||
      !parse_pair(args.substr(comma + 1), addr, length))
    return kMalformed;
  // An empty reply means "not supported", and the check also keeps the cast below within
  // BreakKind's values 0 to 4.
  if (type > 4) return "";
  const auto kind = static_cast<BreakKind>(type);
  // All three parts identify a breakpoint, so the same address with another kind or length is a
  // separate entry.
  const auto key = std::make_tuple(kind, addr, length);
  // gdb may insert the same one twice, or remove one it never inserted.
  if (insert == (inserted_.count(key) > 0)) return "OK";
  const BreakResult r =
      insert ? target_.insert_breakpoint(kind, addr, length) : target_.remove_breakpoint(kind, addr, length);
  if (r == BreakResult::Unsupported) return "";
  if (r == BreakResult::Failed) return kRefused;
  // The set changes only once the target has agreed. A failed insert is not recorded, and a failed
  // removal stays listed for remove_breakpoints() to try again.
  if (insert) inserted_.insert(key);
  else inserted_.erase(key);
  return "OK";
}

void Session::remove_breakpoints() {
  for (const auto& [kind, addr, length] : inserted_) target_.remove_breakpoint(kind, addr, length);
  inserted_.clear();
}

// c [addr], s [addr], C sig [;addr], S sig [;addr]: the signal means nothing
// to a bare core and is dropped.
Session::Outcome Session::resume_packet(char action, std::string_view args) {
  Outcome out;
  if (action == 'C' || action == 'S') {
    const size_t semi = args.find(';');
    uint32_t sig;
    if (!parse_hex_u32(args.substr(0, semi), sig)) {
      out.reply = kMalformed;
      return out;
    }
    // What remains is the optional address: "C05;8000100" leaves "8000100", and "C05" leaves
    // nothing.
    args = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
  }
  if (!args.empty()) {
    uint32_t addr;
    if (!parse_hex_u32(args, addr)) {
      out.reply = kMalformed;
      return out;
    }
    // The PC is moved now, because the target is run later, by resume(), which takes no address.
    target_.write_register(kPc, addr);
  }
  out.resume = true;
  out.mode = action == 's' || action == 'S' ? ResumeMode::Step : ResumeMode::Continue;
  return out;
}

// vCont;action[:thread]...: the leftmost action that applies to our thread.
Session::Outcome Session::vcont(std::string_view actions) {
  Outcome out;
  while (!actions.empty()) {
    const size_t semi = actions.find(';');
    std::string_view action = actions.substr(0, semi);
    // The list moves on before the thread is checked, so that `continue` goes to the next action
    // instead of looping on this one.
    actions = semi == std::string_view::npos ? std::string_view() : actions.substr(semi + 1);
    const size_t colon = action.find(':');
    // An action without a thread applies to all threads. In "s:1;c" the step names our thread and
    // wins, and the c meant for the rest is not reached.
    if (colon != std::string_view::npos && !names_our_thread(action.substr(colon + 1))) continue;
    action = action.substr(0, colon);
    uint32_t sig;
    const bool valid = action == "c" || action == "s" ||
                       (action.size() > 1 && (action[0] == 'C' || action[0] == 'S') &&
                        parse_hex_u32(action.substr(1), sig) && sig < 256);
    // A bad action that applies to our thread ends the search with E01; later ones are not tried
    // in its place.
    if (!valid) break;
    out.resume = true;
    out.mode = action[0] == 's' || action[0] == 'S' ? ResumeMode::Step : ResumeMode::Continue;
    return out;
  }
  out.reply = kMalformed;
  return out;
}

std::vector<std::string> Session::resume(ResumeMode mode, const StopRequest& stop, End& end) {
  // Kept in the session, so that a later ? repeats this stop.
  last_stop_ = target_.resume(mode, stop);
  std::vector<std::string> replies;
  if (!last_stop_.message.empty()) replies.push_back("O" + hex_text(last_stop_.message + "\n"));
  if (last_stop_.kind == StopKind::Exited) {
    // An ended run is answered by W and its exit code in place of a stop reply; exit code 3 gives
    // "W03".
    replies.push_back("W" + two_digits(last_stop_.exit_code & 0xFF));
    end = End::Exited;
  } else {
    replies.push_back(stop_reply());
  }
  return replies;
}

// T with the signal, the registers gdb wants first (so that it need not ask
// for them), the watchpoint's address and the thread.
std::string Session::stop_reply() const {
  // Breakpoints, watchpoints and steps all report SIGTRAP; an interrupt and a fault have their own
  // signals.
  int sig = kSigTrap;
  if (last_stop_.kind == StopKind::Interrupted) sig = kSigInt;
  else if (last_stop_.kind == StopKind::Fault) sig = kSigSegv;
  std::string out = "T" + two_digits(sig);
  // Register numbers are in hex, so sp, lr and pc appear as 0d, 0e and 0f. One that the target
  // does not give is left out, and gdb can still ask for it.
  for (int n : {kSp, kLr, kPc}) {
    uint32_t v;
    if (target_.read_register(n, v)) out += two_digits(n) + ":" + le32_hex(v) + ";";
  }
  if (last_stop_.kind == StopKind::Watchpoint) {
    const char* name = last_stop_.watch == BreakKind::ReadWatch     ? "rwatch"
                       : last_stop_.watch == BreakKind::AccessWatch ? "awatch"
                                                                    : "watch";
    // The address is written as a plain hex number, not in the target's byte order as register
    // values are: a write to 0x20000010 gives "watch:20000010;".
    out += std::string(name) + ":" + hex_number(last_stop_.data_address) + ";";
  }
  out += "thread:1;";
  return out;
}

}  // namespace sim::gdb
