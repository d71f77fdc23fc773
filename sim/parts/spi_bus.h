// An SPI bus as the parts on it see it, and the mode-0 shift register that
// every mode-0 part on it has: bits are taken on the rising clock edge, most
// significant first, and the next bit out is put on the line at the falling
// edge. The expander and the SPI frame log are each built on it.
#pragma once
#include <cstdint>

#include "core/net.h"

namespace sim {

// The four lines of one chip select's bus.
struct SpiBus {
  Net& cs;
  Net& sck;
  Net& mosi;
  Net& miso;
};

class Mode0Shifter {
 public:
  // A new frame: no bits taken, nothing to send, the output line low.
  void restart() {
    bits_ = 0;
    out_ = 0;
    out_level_ = false;
  }
  // A rising edge takes one bit; true when it completed a byte (then byte()).
  bool rising(bool bit) {
    in_ = static_cast<uint8_t>((in_ << 1) | (bit ? 1 : 0));
    if (++bits_ < 8) return false;
    bits_ = 0;
    return true;
  }
  // A falling edge puts the next bit to send on the output.
  void falling() {
    out_level_ = (out_ & 0x80) != 0;
    out_ = static_cast<uint8_t>(out_ << 1);
  }
  // A whole byte at a byte boundary, with the effect of its eight rising edges
  // and the first seven falling ones: returns what the output showed at each
  // rising edge, most significant first. The byte is complete (byte()); the
  // eighth falling edge, after the part has acted on the byte, is falling().
  uint8_t rising_byte(uint8_t in) {
    const uint8_t seen = static_cast<uint8_t>((out_level_ ? 0x80 : 0) | out_ >> 1);
    out_ = static_cast<uint8_t>(out_ << 7);
    in_ = in;
    return seen;
  }
  // What goes out from the next falling edge on.
  void load(uint8_t out) { out_ = out; }

  uint8_t byte() const { return in_; }
  bool on_byte_boundary() const { return bits_ == 0; }
  bool out_level() const { return out_level_; }

 private:
  uint8_t in_ = 0, out_ = 0;
  int bits_ = 0;
  bool out_level_ = false;
};

}  // namespace sim
