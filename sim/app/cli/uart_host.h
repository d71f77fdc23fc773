// Attaches the PC's end of the board's UART to something outside the virtual
// board: this process's standard input and output, a pseudo-terminal for
// picocom or screen, or a TCP port on 127.0.0.1 (one client at a time; a
// second is told so and closed).
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace sim {

class UartHost {
 public:
  // "stdio", "pty" or "tcp:PORT"; null with a message for anything else.
  static std::unique_ptr<UartHost> open(const std::string& spec, std::string& error);
  virtual ~UartHost() = default;
  // Bytes the board sent.
  virtual void write(const std::string& bytes) = 0;
  // At most `max` of the bytes waiting to go to the board; never blocks. What
  // is not taken stays with the sender: the pipe, terminal or socket buffer
  // fills and holds the sender back, as a serial port's speed would.
  virtual std::string read_available(size_t max) = 0;
  // True once after a TCP client went away (closed, reset, or stopped
  // sending): the bytes it sent that are not yet on the line are not wanted.
  virtual bool client_left() { return false; }
  // Where to connect, for the person starting vboard.
  virtual std::string where() const = 0;
};

}  // namespace sim
