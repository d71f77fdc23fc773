// UART registers, framing on the pins and interrupts.
#include "mcu/uart.h"

#include "core/cpu.h"
#include "mcu.h"
#include "mcu/port.h"
#include "mcu/rst_clk.h"

namespace sim {

namespace {
using enum Uart::Reg;
// Kept but not acted on: IrDA, loopback and the modem lines in CR, the modem
// and receive time-out interrupts in IMSC, a break (BRK, holding the line low)
// and the FIFO mode (FEN: the model has one holding register each way) in LCR_H.
constexpr uint32_t kLcrHBreak = 1u << 0;
constexpr RegDef kRegs[] = {
    {kDr, "DR", SIM_AT(UART_Regs, DR, 0x00), Access::RW, 0, 0xFFu},
    {kRsr, "RSR_ECR", SIM_AT(UART_Regs, RSR_ECR, 0x04), Access::RW, 0, 0xFu},
    {kFr, "FR", SIM_AT(UART_Regs, FR, 0x18), Access::RO, 0, 0},
    {kIlpr, "ILPR", SIM_AT(UART_Regs, ILPR, 0x20), Access::RW, 0, 0xFFu},
    {kIbrd, "IBRD", SIM_AT(UART_Regs, IBRD, 0x24), Access::RW, 0, 0xFFFFu},
    {kFbrd, "FBRD", SIM_AT(UART_Regs, FBRD, 0x28), Access::RW, 0, 0x3Fu},
    {kLcrH, "LCR_H", SIM_AT(UART_Regs, LCR_H, 0x2C), Access::RW, 0, 0xFFu, -1, kLcrHBreak | UART_LCR_H_FEN},
    {kCr, "CR", SIM_AT(UART_Regs, CR, 0x30), Access::RW, 0x300u, 0xFFFFu, -1, 0xFC86u},
    {kIfls, "IFLS", SIM_AT(UART_Regs, IFLS, 0x34), Access::RW, 0x12u, 0x3Fu},
    {kImsc, "IMSC", SIM_AT(UART_Regs, IMSC, 0x38), Access::RW, 0, 0x7FFu, -1, 0x4Fu},
    {kRis, "RIS", SIM_AT(UART_Regs, RIS, 0x3C), Access::RO, 0, 0},
    {kMis, "MIS", SIM_AT(UART_Regs, MIS, 0x40), Access::RO, 0, 0},
    {kIcr, "ICR", SIM_AT(UART_Regs, ICR, 0x44), Access::WO, 0, 0x7FFu},
};
// The switches in read() and write() match lookup() results against the enum, which relies on this
// order.
static_assert(in_enum_order(kRegs, Uart::kRegCount), "the register table is out of step with its enum");
}  // namespace

Uart::Uart(int number, int irq, Cpu& cpu, RstClk& clk, Port& port, int tx_pin, int rx_pin)
    : number_(number),
      irq_(irq),
      cpu_(cpu),
      clk_(clk),
      port_(port),
      tx_pin_(tx_pin),
      rx_pin_(rx_pin),
      regs_("UART" + std::to_string(number), kRegs),
      tx_(cpu,
          [this](bool level) { port_.set_function_drive(tx_pin_, PORT_FUNC_MAIN, level ? Drive::High : Drive::Low); }),
      rx_(cpu, port.pin(rx_pin), [this](const SerialByte& b) { on_received(b); }) {
  tx_.on_done([this] { try_shift(); });
  rx_.set_gate([this] { return port_.digital(rx_pin_) && port_.func(rx_pin_) == PORT_FUNC_MAIN; });
}

// Registers are reset before apply_format(), which derives framing and enables from them. The sent
// and received totals are kept.
void Uart::reset() {
  tx_.stop();
  regs_.reset();
  tx_holding_.reset();
  rx_holding_.reset();
  ris_ = 0;
  apply_format();
  update_irq();
}

bool Uart::tx_enabled() const { return (regs_.slot(kCr) & UART_CR_UARTEN) && (regs_.slot(kCr) & UART_CR_TXE); }
bool Uart::rx_enabled() const { return (regs_.slot(kCr) & UART_CR_UARTEN) && (regs_.slot(kCr) & UART_CR_RXE); }

// The divisor is held in 64ths. At 8 MHz with IBRD 52 and FBRD 5 it is 3333, giving 512000000 /
// 53328, cut to 9600. A stopped clock or zero divisor gives 0.
uint32_t Uart::baud() const {
  const uint64_t hz = clk_.uart_hz(number_);
  const uint64_t div64 = 64ull * regs_.slot(kIbrd) + regs_.slot(kFbrd);
  if (hz == 0 || div64 == 0) return 0;
  return static_cast<uint32_t>(hz * 64 / (16 * div64));
}

SerialFormat Uart::format() const {
  SerialFormat f;
  const uint64_t hz = clk_.uart_hz(number_);
  const uint64_t div64 = 64ull * regs_.slot(kIbrd) + regs_.slot(kFbrd);
  // A bit lasts 16 * (IBRD + FBRD / 64) UART clock periods.
  f.bit_time = (hz == 0 || div64 == 0) ? 0 : period_of(hz) * 16 * div64 / 64;
  const uint32_t lcr = regs_.slot(kLcrH);
  // The two-bit field 0 to 3 selects 5 to 8 data bits.
  f.data_bits = 5 + static_cast<int>((lcr >> UART_LCR_H_WLEN_SHIFT) & 3u);
  f.stop_bits = (lcr & UART_LCR_H_STP2) ? 2 : 1;
  // Stick parity turns EPS into a choice of fixed level: set gives Space, clear gives Mark.
  if (!(lcr & UART_LCR_H_PEN)) f.parity = Parity::None;
  else if (lcr & UART_LCR_H_SPS) f.parity = (lcr & UART_LCR_H_EPS) ? Parity::Space : Parity::Mark;
  else f.parity = (lcr & UART_LCR_H_EPS) ? Parity::Even : Parity::Odd;
  return f;
}

void Uart::apply_format() {
  tx_.set_format(format());
  rx_.set_format(format());
  rx_.enable(rx_enabled());
  idle_line();
}

// The transmit line rests high while the transmitter is on; off, the pin is released.
void Uart::idle_line() {
  // During a frame the transmitter drives the pin, so the idle level must not overwrite it;
  // try_shift() runs again when the frame is done.
  if (tx_.busy()) return;
  port_.set_function_drive(tx_pin_, PORT_FUNC_MAIN, tx_enabled() ? Drive::High : Drive::None);
}

// Moves the held byte to the shift register if the transmitter is on and free. A byte held while
// it is off stays until a CR write enables it.
void Uart::try_shift() {
  if (!tx_enabled()) {
    idle_line();
    return;
  }
  if (tx_.busy() || !tx_holding_) {
    if (!tx_.busy()) idle_line();
    return;
  }
  const uint8_t byte = *tx_holding_;
  tx_holding_.reset();
  if (tx_.start(byte)) sent_++;
  // Raised when the holding register empties, not when the frame ends, so software can queue the
  // next byte during this one.
  set_ris(UART_IT_TX, true);
}

// Error bits are stored with the data, so one DR read returns both.
void Uart::on_received(const SerialByte& b) {
  uint16_t word = b.data;
  if (b.framing_error) word |= UART_Data_FE;
  if (b.parity_error) word |= UART_Data_PE;
  if (b.break_condition) word |= UART_Data_BE;
  received_++;
  // On overrun the unread byte stays and only gains the OE mark; the lost byte still counts in
  // received_.
  if (rx_holding_) {
    *rx_holding_ |= UART_Data_OE;  // the new byte is lost
    set_ris(UART_IT_OE, true);
    return;
  }
  rx_holding_ = word;
  uint32_t flags = UART_IT_RX;
  if (b.framing_error) flags |= UART_IT_FE;
  if (b.parity_error) flags |= UART_IT_PE;
  if (b.break_condition) flags |= UART_IT_BE;
  set_ris(flags, true);
}

// Changing flags through here keeps the interrupt line in step with ris_.
void Uart::set_ris(uint32_t bits, bool on) {
  ris_ = on ? (ris_ | bits) : (ris_ & ~bits);
  update_irq();
}

void Uart::update_irq() { cpu_.nvic().set_line(irq_, (ris_ & regs_.slot(kImsc)) != 0); }

uint32_t Uart::read(uint32_t offset) {
  const int r = regs_.lookup(offset, false);
  if (r < 0) return 0;
  switch (r) {
    case kDr: {
      if (!rx_holding_) return 0;
      // The word is copied out before the register is emptied; emptying it lets the next byte in
      // and withdraws the receive and error interrupts.
      const uint16_t w = *rx_holding_;
      rx_holding_.reset();
      set_ris(UART_IT_RX | UART_IT_FE | UART_IT_PE | UART_IT_BE | UART_IT_OE, false);
      return w;
    }
    case kFr:
      // FR is built from the present state. BUSY also covers a byte still waiting to be shifted.
      return (tx_holding_ ? UART_FLAG_TXFF : UART_FLAG_TXFE) | (rx_holding_ ? UART_FLAG_RXFF : UART_FLAG_RXFE) |
             ((tx_.busy() || tx_holding_) ? UART_FLAG_BUSY : 0);
    case kRis: return ris_;
    case kMis: return ris_ & regs_.slot(kImsc);
    default: return regs_.read(r);
  }
}

void Uart::write(uint32_t offset, uint32_t value) {
  const int r = regs_.lookup(offset, true);
  if (r < 0) return;
  switch (r) {
    case kDr:
      if (!tx_holding_) tx_holding_ = static_cast<uint8_t>(value);
      set_ris(UART_IT_TX, false);
      try_shift();
      return;
    case kIcr: set_ris(value & 0x7FFu, false); return;
    default: regs_.write(r, value); break;
  }
  if (r == kIbrd || r == kFbrd || r == kLcrH || r == kCr) apply_format();
  if (r == kCr) try_shift();
  update_irq();
}

}  // namespace sim
