// The fake core of the gdb server's tests served as a board would be: it
// listens on a free port of 127.0.0.1 and prints where, serves one gdb, and
// after a detach runs on to the end of its run. It prints a line each time
// gdb has it continue, so that a test knows when gdb waits on a running
// core. With --spin ADDR the instruction at ADDR branches to itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_target.h"
#include "gdb/rsp_server.h"

using namespace sim::gdb;

namespace {

class ReportingTarget : public testing::FakeTarget {
 public:
  StopReason resume(ResumeMode mode, const StopRequest& stop) override {
    if (mode == ResumeMode::Continue) {
      std::printf("continuing from 0x%08x\n", regs[kPc]);
      std::fflush(stdout);
    }
    return FakeTarget::resume(mode, stop);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ReportingTarget target;
  if (argc == 3 && std::strcmp(argv[1], "--spin") == 0) {
    target.spin_pc = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: gdb_fake_board [--spin ADDR]\n");
    return 2;
  }
  Server server;
  std::string error;
  if (!server.listen(0, error)) {
    std::fprintf(stderr, "gdb_fake_board: %s\n", error.c_str());
    return 1;
  }
  std::printf("gdb: %s\n", server.where().c_str());
  std::fflush(stdout);
  const Server::End end = server.serve(target);
  if (end != Server::End::Detached) {
    std::printf("the session ended without a detach (%d)\n", static_cast<int>(end));
    return 1;
  }
  StopRequest never;
  const StopReason r = target.testing::FakeTarget::resume(ResumeMode::Continue, never);
  std::printf("detached; ran on to 0x%08x: %s\n", target.regs[kPc], r.message.c_str());
  return 0;
}
