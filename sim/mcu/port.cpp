// Port registers and pin drive.
#include "mcu/port.h"

#include "mcu.h"

namespace sim {

namespace {
using enum Port::Reg;
// Turns the port's registers into a drive on each of sixteen nets. A register write stores the
// value, refresh_setup decodes the registers into setup_, and update_pin picks each pin's drive
// from that. Latch bit writes and peripheral wishes skip the decoding and go straight to
// update_pin, so setup_ must already match the registers. Reading RXTX gives the levels on the
// nets, not the latch.
constexpr RegDef kRegs[] = {
    {kRxtx, "RXTX", SIM_AT(PORT_Regs, RXTX, 0x00), Access::RW, 0, 0xFFFFu},
    {kOe, "OE", SIM_AT(PORT_Regs, OE, 0x04), Access::RW, 0, 0xFFFFu},
    {kFunc, "FUNC", SIM_AT(PORT_Regs, FUNC, 0x08), Access::RW, 0, 0xFFFFFFFFu},
    {kAnalog, "ANALOG", SIM_AT(PORT_Regs, ANALOG, 0x0C), Access::RW, 0, 0xFFFFu},
    {kPull, "PULL", SIM_AT(PORT_Regs, PULL, 0x10), Access::RW, 0, 0xFFFFFFFFu},
    {kPd, "PD", SIM_AT(PORT_Regs, PD, 0x14), Access::RW, 0, 0xFFFFFFFFu},
    {kPwr, "PWR", SIM_AT(PORT_Regs, PWR, 0x18), Access::RW, 0, 0xFFFFFFFFu},
    {kGfen, "GFEN", SIM_AT(PORT_Regs, GFEN, 0x1C), Access::RW, 0, 0xFFFFu},
};
static_assert(in_enum_order(kRegs, Port::kRegCount), "the register table is out of step with its enum");
}  // namespace

Port::Port(char letter, std::array<Net*, 16> pins)
    : letter_(letter), pins_(pins), regs_(std::string("PORT") + letter, kRegs) {
  for (int n = 0; n < 16; n++) drivers_[n] = pins_[n]->add_driver(std::string("port ") + letter_);
}

void Port::reset() {
  // Zeroed registers leave the pins non-digital and without pulls, so they are released.
  // Peripheral wishes in function_drive_ are not cleared.
  regs_.reset();
  update_all();
}

void Port::refresh_setup() {
  const uint32_t analog = regs_.slot(kAnalog), func = regs_.slot(kFunc), oe = regs_.slot(kOe);
  const uint32_t pd = regs_.slot(kPd), pwr = regs_.slot(kPwr), pull = regs_.slot(kPull);
  digital_ = static_cast<uint16_t>(analog);
  for (int n = 0; n < 16; n++) {
    PinSetup& p = setup_[n];
    p.digital = (analog >> n) & 1u;
    // Two bits per pin: pin 5 uses bits 10 and 11.
    p.func = static_cast<uint8_t>((func >> (2 * n)) & 3u);
    p.output = (oe >> n) & 1u;
    p.open_drain = (pd >> n) & 1u;
    p.driver_on = ((pwr >> (2 * n)) & 3u) != 0;
    // Pull-down bits are the low half, pull-up bits the high half. With both set, as in 0x00010001
    // for pin 0, pull-down wins.
    p.pull = ((pull >> n) & 1u) ? Drive::PullDown : (((pull >> (16 + n)) & 1u) ? Drive::PullUp : Drive::None);
  }
}

uint16_t Port::input_levels() const {
  uint16_t v = 0;
  // Each step drops the lowest set bit, so 0x0005 visits pins 0 and 2. Pins without digital input
  // read 0.
  for (unsigned m = digital_; m != 0; m &= m - 1) {
    const int n = __builtin_ctz(m);
    if (pins_[n]->level()) v |= static_cast<uint16_t>(1u << n);
  }
  return v;
}

uint32_t Port::read(uint32_t offset) {
  int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  if (r == kRxtx) return input_levels();
  return regs_.read(r);
}

void Port::write(uint32_t offset, uint32_t value) {
  int r = regs_.lookup(offset, true);
  if (r < 0) return;
  regs_.write(r, value);
  update_all();
}

void Port::write_latch_bits(uint16_t mask, bool set) {
  uint32_t& l = regs_.slot(kRxtx);
  l = set ? (l | mask) : (l & ~static_cast<uint32_t>(mask));
  // The latch is not part of setup_, so no refresh is needed and only the masked pins are driven
  // again.
  for (uint32_t m = mask; m != 0; m &= m - 1) update_pin(__builtin_ctz(m));
}

void Port::change_function_drive(int n, uint32_t f, Drive d) {
  // The wish is kept even while the pin is in another function; update_all applies it once FUNC
  // selects this one.
  function_drive_[n][f & 3u] = d;
  if (setup_[n].func == (f & 3u)) update_pin(n);
}

void Port::update_pin(int n) {
  const PinSetup& p = setup_[n];
  Drive d = Drive::None;
  if (p.digital) {
    if (p.func == 0) {
      if (p.output && p.driver_on) {
        const bool high = (regs_.slot(kRxtx) >> n) & 1u;
        d = high ? (p.open_drain ? Drive::None : Drive::High) : Drive::Low;
      }
    } else {
      d = function_drive_[n][p.func];
      if (p.open_drain && d == Drive::High) d = Drive::None;
    }
  }
  // With no strong drive the pull takes over, in analog mode too; if that is None as well, the net
  // is released.
  if (d == Drive::None) d = p.pull;
  pins_[n]->drive(drivers_[n], d);
}

void Port::update_all() {
  // Must come first, since update_pin reads setup_ and not the set-up registers.
  refresh_setup();
  for (int n = 0; n < 16; n++) update_pin(n);
}

}  // namespace sim
