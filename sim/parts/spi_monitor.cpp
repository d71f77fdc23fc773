// SPI analyser.
#include "parts/spi_monitor.h"

#include <cstdio>

#include "core/cpu.h"

namespace sim {

// Formats recorded frames as text, such as "9F 00 / FF 20", and does the recording. Bits come one
// at a time from the clock listener or as a whole word through spi_word_seen, and both ways end in
// byte(), which adds to current_. The rise of the chip select moves current_ into frames_.
std::string describe(const SpiFrame& f) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < f.out.size(); i++) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", f.out[i]);
    s += buf;
  }
  s += " /";
  for (uint8_t b : f.in) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  return s;
}

SpiMonitor::SpiMonitor(Cpu& cpu, const SpiBus& bus) : cpu_(cpu), mosi_(bus.mosi), miso_(bus.miso) {
  bus.cs.listen([this](bool level) {
    if (!enabled_) return;
    if (!level) {
      in_frame_ = true;
      current_ = SpiFrame{};
      current_.start = cpu_.now();
      out_.restart();
      in_.restart();
    } else if (in_frame_) {
      in_frame_ = false;
      current_.end = cpu_.now();
      frames_.push_back(std::move(current_));
    }
  });
  bus.sck.listen([this](bool level) {
    if (in_frame_ && level) bit(mosi_.level(), miso_.level());
  });
}

// One rising clock edge: the levels of MOSI and MISO.
void SpiMonitor::bit(bool mosi, bool miso) {
  current_.bits++;
  // in_ takes its bit first, because byte() reads both shifters once out_ has completed.
  in_.rising(miso);
  if (out_.rising(mosi)) byte(out_.byte(), in_.byte());
}

void SpiMonitor::byte(uint8_t mosi, uint8_t miso) {
  current_.out.push_back(mosi);
  current_.in.push_back(miso);
}

void SpiMonitor::spi_word_seen(uint8_t mosi, uint8_t miso) {
  if (!in_frame_) return;
  if (out_.on_byte_boundary()) {
    current_.bits += 8;
    byte(mosi, miso);
    return;
  }
  // In mid-byte the word spans two recorded bytes, so it goes through the shifters bit by bit.
  for (int b = 7; b >= 0; b--) bit((mosi >> b) & 1u, (miso >> b) & 1u);
}

}  // namespace sim
