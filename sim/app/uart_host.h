// Attaches the PC's end of the board's UART to something outside the virtual
// board: this process's standard input and output, a pseudo-terminal for
// picocom or screen, or a TCP port on 127.0.0.1 (one client at a time).
#pragma once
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
  // Bytes waiting to go to the board; never blocks.
  virtual std::string read_available() = 0;
  // Where to connect, for the person starting vboard.
  virtual std::string where() const = 0;
};

}  // namespace sim
