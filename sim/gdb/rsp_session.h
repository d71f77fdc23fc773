// One gdb client's conversation with a target, packet by packet: what each
// request does to the target and the payload of its reply. The byte level
// (framing, acknowledgements) and the sockets are the server's. Only one
// thread, the target's core, so thread packets all name thread 1.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gdb/target.h"

namespace sim::gdb {

class Session {
 public:
  // The PacketSize told to gdb: the longest payload it may send us, and so
  // the longest memory read or write it asks for in one packet.
  static constexpr size_t kPacketSize = 4096;

  enum class End { None, Detached, Killed, Exited };
  struct Outcome {
    bool send_reply = true;  // false for k, which gets none
    std::string reply;       // the payload, empty for "not supported"
    bool resume = false;     // run the target now (the reply comes when it stops)
    ResumeMode mode = ResumeMode::Continue;
    End end = End::None;
  };

  // gdb finds the core halted as after a step (SIGTRAP).
  explicit Session(Target& target) : target_(target) { last_stop_.kind = StopKind::Step; }

  Outcome handle(std::string_view packet);
  // Runs the target as the last Outcome asked. The payloads to send, in
  // order: console output, then the stop reply. `end` becomes Exited when
  // the board's run ended.
  std::vector<std::string> resume(ResumeMode mode, const StopRequest& stop, End& end);
  // Takes out every breakpoint and watchpoint gdb left in, as when it detaches.
  void remove_breakpoints();

  // False from the reply to QStartNoAckMode on.
  bool ack_mode() const { return ack_mode_; }

  // The target description gdb reads with qXfer:features:read.
  static std::string target_xml(bool system_registers);
  // The memory map gdb reads with qXfer:memory-map:read.
  static std::string memory_map_xml(const std::vector<MemoryRegion>& regions);

 private:
  std::string query(std::string_view q);
  std::string read_registers();
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args);
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  std::string monitor(std::string_view hex);
  std::string flash(std::string_view packet);
  std::optional<MemoryRegion> flash_region(uint32_t addr, uint32_t length) const;
  Outcome resume_packet(char action, std::string_view args);
  Outcome vcont(std::string_view actions);
  std::string stop_reply() const;
  int register_count() const;

  Target& target_;
  bool ack_mode_ = true;
  std::set<std::tuple<BreakKind, uint32_t, uint32_t>> inserted_;
  StopReason last_stop_;
};

}  // namespace sim::gdb
