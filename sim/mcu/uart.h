// UART1 of the MCU: baud rate from the UART clock (the core clock through its
// divider) and the integer and fractional divisors, word length 5-8, parity
// none, odd, even, or stuck at 1 or 0, one or two stop bits. With the FIFO off
// there is one transmit holding register in front of the shift register and one
// receive holding register. TX interrupt: the holding register has passed its
// byte to the shift register; RX interrupt: a byte has arrived. Frames go out on
// PB0 and come in on PB1, only while those pins are in their UART function.
// The FIFO mode is taken as one-deep; modem lines, IrDA and breaks are not
// modelled.
#pragma once
#include <optional>

#include "core/serial.h"
#include "mcu/peripheral.h"

namespace sim {

class Cpu;
class Port;
class RstClk;

class Uart : public Peripheral {
 public:
  // The registers, in the order of the register table.
  enum Reg : int { kDr, kRsr, kFr, kIlpr, kIbrd, kFbrd, kLcrH, kCr, kIfls, kImsc, kRis, kMis, kIcr, kRegCount };
  Uart(int number, int irq, Cpu& cpu, RstClk& clk, Port& port, int tx_pin, int rx_pin);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;
  void clock_changed() { apply_format(); }

  // The line as the MCU sees it now: baud rate actually produced and framing.
  uint32_t baud() const;
  SerialFormat format() const;
  uint64_t bytes_sent() const { return sent_; }
  uint64_t bytes_received() const { return received_; }

 private:
  bool tx_enabled() const;
  bool rx_enabled() const;
  void apply_format();
  void idle_line();
  void try_shift();
  void on_received(const SerialByte& b);
  void set_ris(uint32_t bits, bool on);
  void update_irq();

  int number_;
  int irq_;
  Cpu& cpu_;
  RstClk& clk_;
  Port& port_;
  int tx_pin_, rx_pin_;
  RegBank regs_;
  SerialTransmitter tx_;
  SerialReceiver rx_;
  std::optional<uint8_t> tx_holding_;
  std::optional<uint16_t> rx_holding_;
  uint32_t ris_ = 0;
  uint64_t sent_ = 0, received_ = 0;
};

}  // namespace sim
