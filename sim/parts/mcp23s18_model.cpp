// Expander SPI protocol, register map and open-drain pins.
#include "parts/mcp23s18_model.h"

namespace sim {

Mcp23s18::Mcp23s18(const SpiBus& bus, std::array<Net*, 16> gp)
    : cs_(bus.cs), sck_(bus.sck), si_(bus.mosi), so_(bus.miso), gp_(gp) {
  for (int i = 0; i < 16; i++) gp_drivers_[i] = gp_[i]->add_driver("MCP23S18");
  so_driver_ = so_.add_driver("MCP23S18 SO");
  cs_.listen([this](bool level) { on_cs(level); });
  sck_.listen([this](bool level) { on_sck(level); });
  power_on_reset();
}

void Mcp23s18::power_on_reset() {
  for (auto& r : regs_) r[0] = r[1] = 0;
  regs_[kIodir][0] = regs_[kIodir][1] = 0xFF;
  selected_ = !cs_.level();
  shifter_.restart();
  byte_index_ = 0;
  ignore_ = reading_ = false;
  so_.drive(so_driver_, Drive::None);
  applied_[0] = applied_[1] = ~0u;
  update_pins();
}

bool Mcp23s18::decode(uint8_t addr, Reg& reg, int& port) const {
  if (bank1()) {
    port = (addr & 0x10) ? 1 : 0;
    const int r = addr & 0x0F;
    if (r >= kRegs || (addr & ~0x1Fu)) return false;
    reg = static_cast<Reg>(r);
  } else {
    if (addr >= 2 * kRegs) return false;
    reg = static_cast<Reg>(addr / 2);
    port = addr & 1;
  }
  return true;
}

uint8_t Mcp23s18::reg(uint8_t bank0_addr) const {
  if (bank0_addr >= 2 * kRegs) return 0;
  const Reg r = static_cast<Reg>(bank0_addr / 2);
  const int port = bank0_addr & 1;
  if (r == kGpio) {
    uint8_t levels = 0;
    for (int i = 0; i < 8; i++)
      if (gp_[port * 8 + i]->level()) levels |= static_cast<uint8_t>(1u << i);
    return static_cast<uint8_t>(levels ^ regs_[kIpol][port]);
  }
  return regs_[r][port];
}

uint8_t Mcp23s18::read_reg(uint8_t addr) const {
  Reg r;
  int port;
  if (!decode(addr, r, port)) return 0;
  return reg(static_cast<uint8_t>(2 * r + port));
}

void Mcp23s18::write_reg(uint8_t addr, uint8_t value) {
  Reg r;
  int port;
  if (!decode(addr, r, port)) return;
  switch (r) {
    case kIntf:
    case kIntcap: return;  // read only
    case kGpio:
    case kOlat: regs_[kOlat][port] = value; break;
    case kIocon:
      regs_[kIocon][0] = regs_[kIocon][1] = value;  // one register seen at two addresses
      break;
    default: regs_[r][port] = value; break;
  }
  update_pins();
}

uint8_t Mcp23s18::next_addr(uint8_t addr) const {
  const bool byte_mode = regs_[kIocon][0] & 0x20;
  if (bank1()) {
    if (byte_mode) return addr;
    const int port = addr & 0x10;
    const int r = (addr & 0x0F) + 1;
    return static_cast<uint8_t>(r >= kRegs ? (port ? 0x00 : 0x10) : (port | r));
  }
  if (byte_mode) return static_cast<uint8_t>(addr ^ 1);
  return static_cast<uint8_t>(addr + 1 >= 2 * kRegs ? 0 : addr + 1);
}

// Outputs are open-drain: a 0 in the latch pulls the pin low, a 1 releases it.
void Mcp23s18::update_pins() {
  for (int port = 0; port < 2; port++) {
    const uint32_t setup = regs_[kIodir][port] | regs_[kOlat][port] << 8 | regs_[kGppu][port] << 16;
    if (setup == applied_[port]) continue;
    applied_[port] = setup;
    update_port(port);
  }
}

// Only the pins whose drive changes are driven, in pin order.
void Mcp23s18::update_port(int p) {
  const uint8_t low = static_cast<uint8_t>(~regs_[kIodir][p] & ~regs_[kOlat][p]);  // outputs with a 0 latched
  const uint8_t pull = static_cast<uint8_t>(regs_[kGppu][p] & ~low);
  unsigned changed = static_cast<unsigned>((low ^ low_[p]) | (pull ^ pull_[p]));
  low_[p] = low;
  pull_[p] = pull;
  for (; changed != 0; changed &= changed - 1) {
    const int bit = __builtin_ctz(changed), i = 8 * p + bit;
    const Drive d = ((low >> bit) & 1) ? Drive::Low : ((pull >> bit) & 1) ? Drive::PullUp : Drive::None;
    gp_[i]->drive(gp_drivers_[i], d);
  }
}

void Mcp23s18::on_cs(bool level) {
  selected_ = !level;
  shifter_.restart();
  byte_index_ = 0;
  ignore_ = reading_ = read_cmd_ = false;
  so_.drive(so_driver_, selected_ ? Drive::Low : Drive::None);
}

void Mcp23s18::drive_so() { so_.drive(so_driver_, shifter_.out_level() ? Drive::High : Drive::Low); }

// Data in on the rising clock edge, out on the falling one.
void Mcp23s18::on_sck(bool level) {
  if (!selected_) return;
  if (level) {
    if (shifter_.rising(si_.level())) byte_done(shifter_.byte());
  } else {
    shifter_.falling();
    drive_so();
  }
}

// The sixteen edges of a word at once: SO as the master samples it before
// each rising edge, and SO's drive after the last falling one.
uint8_t Mcp23s18::spi_word(uint8_t mosi) {
  if (!selected_) return so_.level() ? 0xFF : 0x00;
  if (shifter_.on_byte_boundary()) {
    // The byte is in at the eighth rising edge; the eighth falling edge puts
    // out the first bit of whatever the byte left to send.
    const uint8_t seen = shifter_.rising_byte(mosi);
    byte_done(mosi);
    shifter_.falling();
    drive_so();
    return seen;
  }
  uint8_t seen = 0;
  for (int bit = 7; bit >= 0; bit--) {
    seen = static_cast<uint8_t>((seen << 1) | (shifter_.out_level() ? 1 : 0));
    if (shifter_.rising((mosi >> bit) & 1u)) byte_done(shifter_.byte());
    shifter_.falling();
  }
  drive_so();
  return seen;
}

void Mcp23s18::byte_done(uint8_t byte) {
  const int index = byte_index_++;
  if (ignore_) return;
  if (index == 0) {
    if (byte != kWriteOpcode && byte != kReadOpcode) ignore_ = true;
    read_cmd_ = byte == kReadOpcode;
    return;
  }
  if (index == 1) {
    addr_ = byte;
    // A read shifts the register out from the next falling clock edge on.
    reading_ = read_cmd_;
    if (reading_) shifter_.load(read_reg(addr_));
    return;
  }
  if (reading_) {
    addr_ = next_addr(addr_);
    shifter_.load(read_reg(addr_));
  } else {
    write_reg(addr_, byte);
    addr_ = next_addr(addr_);
  }
}

}  // namespace sim
