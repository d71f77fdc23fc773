// The fake core of the gdb server's tests served as a board would be: it
// listens on a free port of 127.0.0.1 and prints where, serves one gdb, and
// after a detach runs on to the end of its run. What it prints is for the
// test that drives it with gdb-multiarch.
#include <cstdio>
#include <string>

#include "fake_target.h"
#include "rsp_server.h"

using sim::gdb::Server;

int main() {
  sim::gdb::testing::FakeTarget target;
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
    std::printf("session ended without a detach (%d)\n", static_cast<int>(end));
    return 1;
  }
  sim::gdb::StopRequest never;
  const sim::gdb::StopReason r = target.resume(sim::gdb::ResumeMode::Continue, never);
  std::printf("detached; ran on to 0x%08x: %s\n", target.regs[sim::gdb::kPc], r.message.c_str());
  return 0;
}
