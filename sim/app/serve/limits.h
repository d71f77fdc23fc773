// What the server of vboard serve allows itself: the sizes of what it reads
// and queues, its times, and its caps on connections and pages, fitted to the
// process's limit of file descriptors; tests shorten the times.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "core/vtime.h"

namespace sim::web {

constexpr size_t kHeadLimit = 8 * 1024;                        // a request's head
constexpr size_t kMessageLimit = 64 * 1024;                    // a page's WebSocket message
constexpr size_t kQueueLimit = 16 * 1024 * 1024;               // messages waiting for a page that reads too slowly
constexpr size_t kChunk = 64 * 1024;                           // an answer's body goes out in pieces of this size
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // before accepting again without descriptors
constexpr auto kRefusalWait = std::chrono::seconds(5);         // for a refused page's answer to the close

// What the server allows itself. The caps keep the descriptors in use below
// the process's limit: every connection is a socket, and one sending a
// download also holds its files (two for the VCD).
struct Limits {
  size_t connections = 256;               // HTTP connections, pages refused and closing among them
  size_t pages = 64;                      // pages open
  std::chrono::milliseconds head{10000};  // to send a request's head (also the wait for the next request)
  std::chrono::milliseconds send{30000};  // for each piece of an answer to be taken
  std::chrono::milliseconds page{60000};  // a page that sends nothing, pings answered included, is closed
  Time vcd_window = seconds(600);         // the session's VCD: the last 10 to 5 virtual minutes
};

// The caps for a limit of descriptors: 64 for the rest of the program (the
// board's files, the terminal, the event loop), an eighth of what is left
// for pages, three for each connection.
void fit_caps(Limits& l);

// Tests shorten the server's times with VBOARD_SERVE_LIMITS, like
// "head=1,send=2,page=2,vcd_window=20": seconds, the window in virtual seconds.
bool read_test_limits(const char* text, Limits& l, std::string& error);

}  // namespace sim::web
