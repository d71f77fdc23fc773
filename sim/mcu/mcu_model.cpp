// MCU assembly, the register bus and reset of the peripherals.
#include "mcu/mcu_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/firmware_image.h"
#include "core/strict.h"
#include "mcu.h"

namespace sim {

// The firmware's register accesses arrive through plain C functions with no object to go with
// them, so these find the MCU here.
Mcu* Mcu::current_ = nullptr;

// Builds the pins first, then the peripherals that take ports, the clock controller or each other,
// and last the callbacks and the window table that refer to them. Keep that order when adding a
// peripheral.
Mcu::Mcu(Cpu& cpu, const McuOptions& options) : rst_clk(cpu, options.hse_fails), iwdg(cpu), bkp(cpu), cpu_(cpu) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "vboard: only one MCU can exist at a time\n");
    std::abort();
  }
  current_ = this;
  for (int p = 0; p < 3; p++) {
    std::array<Net*, 16> nets;
    for (int n = 0; n < 16; n++) {
      // Pins are numbered 16 to a port, so PB3 is entry 1 * 16 + 3 = 19. A port gets plain
      // pointers to its nets; pins_ owns them.
      pins_[p * 16 + n] = std::make_unique<Net>(std::string("P") + static_cast<char>('A' + p) + std::to_string(n));
      nets[n] = pins_[p * 16 + n].get();
    }
    ports_[p] = std::make_unique<Port>(static_cast<char>('A' + p), nets);
  }
  timers_[0] = std::make_unique<Timer>(1, TIMER1_IRQn, cpu, rst_clk);
  timers_[1] = std::make_unique<Timer>(2, TIMER2_IRQn, cpu, rst_clk);
  // TIMER1 channel 1 input: PA0 in its main function.
  timers_[0]->connect_channel1(*ports_[0], 0, PORT_FUNC_MAIN);
  // SSP1: SCK on PA13, MISO on PA14, MOSI on PA15, in their main function.
  ssp1_ = std::make_unique<Ssp>(cpu, rst_clk, *ports_[0], SspPins{13, 14, 15});
  // UART1: transmit on PB0, receive on PB1, both in their main function.
  uart1_ = std::make_unique<Uart>(1, UART1_IRQn, cpu, rst_clk, *ports_[1], 0, 1);
  adc_ = std::make_unique<Adc>(cpu, rst_clk);
  dma_ = std::make_unique<Dma>(cpu, *this);
  dac_ = std::make_unique<Dac>();
  // ADC1's results ask for the DMA controller's ADC channel.
  adc_->on_result([this] { dma_->request(DMA_Channel_ADC); });
  // Peripherals whose timing hangs on the clock controller are told of each change. The watchdog
  // and backup domain are left out, as they count by the fixed LSI rate.
  rst_clk.on_change([this] {
    for (auto& t : timers_) t->clock_changed();
    uart1_->clock_changed();
    ssp1_->clock_changed();
    adc_->clock_changed();
  });

  // window() looks peripherals up in this table, so one without an entry here cannot be reached by
  // a DMA transfer. The pointers do not own anything.
  windows_[MCU_SSP1_INDEX] = ssp1_.get();
  windows_[MCU_UART1_INDEX] = uart1_.get();
  windows_[MCU_BKP_INDEX] = &bkp;
  windows_[MCU_RST_CLK_INDEX] = &rst_clk;
  windows_[MCU_IWDG_INDEX] = &iwdg;
  windows_[MCU_TIMER1_INDEX] = timers_[0].get();
  windows_[MCU_TIMER2_INDEX] = timers_[1].get();
  windows_[MCU_PORTA_INDEX] = ports_[0].get();
  windows_[MCU_PORTB_INDEX] = ports_[1].get();
  windows_[MCU_PORTC_INDEX] = ports_[2].get();
  windows_[MCU_ADC_INDEX] = adc_.get();
  windows_[MCU_DMA_INDEX] = dma_.get();
  windows_[MCU_DAC_INDEX] = dac_.get();

  // The callback holds `this`, so the MCU must stay alive as long as the CPU may reset.
  cpu_.on_reset([this](ResetCause cause) { reset_all(cause); });
}

// Frees the place for another MCU, which the constructor would otherwise refuse.
Mcu::~Mcu() { current_ = nullptr; }

void Mcu::no_mcu() {
  std::fprintf(stderr, "vboard: the firmware called the platform with no MCU\n");
  std::abort();
}

void Mcu::reset_all(ResetCause cause) {
  // The backup domain lives through chip resets; only power-on clears it.
  if (cause == ResetCause::PowerOn) bkp.power_on();
  // Peripherals cancel their own events and clear their registers here. The backup domain is not
  // in the list, since its reset() does nothing.
  rst_clk.reset();
  for (auto& t : timers_) t->reset();
  iwdg.reset();
  ssp1_->reset();
  uart1_->reset();
  adc_->reset();
  dma_->reset();
  dac_->reset();
  for (auto& p : ports_) p->reset();
}

namespace {
// Also names windows that get no peripheral in the constructor, such as UART2 or COMP, so that a
// report about them can be read.
const char* window_name(int index) {
  switch (index) {
    case MCU_SSP1_INDEX: return "SSP1";
    case MCU_UART1_INDEX: return "UART1";
    case MCU_UART2_INDEX: return "UART2";
    case MCU_RST_CLK_INDEX: return "RST_CLK";
    case MCU_DMA_INDEX: return "DMA";
    case MCU_IWDG_INDEX: return "IWDG";
    case MCU_WWDG_INDEX: return "WWDG";
    case MCU_POWER_INDEX: return "POWER";
    case MCU_TIMER1_INDEX: return "TIMER1";
    case MCU_TIMER2_INDEX: return "TIMER2";
    case MCU_ADC_INDEX: return "ADC";
    case MCU_COMP_INDEX: return "COMP";
    case MCU_BKP_INDEX: return "BKP";
    case MCU_PORTA_INDEX: return "PORTA";
    case MCU_PORTB_INDEX: return "PORTB";
    case MCU_PORTC_INDEX: return "PORTC";
    case MCU_DAC_INDEX: return "DAC";
  }
  return "?";
}
}  // namespace

// Outside strict mode a stray access is harmless: a read gives 0 and a write is dropped. In strict
// mode it is described and passed to strict_refuse().
uint32_t Mcu::no_register(uintptr_t addr, bool write) {
  if (!strict_board()) return 0;
  char what[200];
  // For an address below the base this wraps to a huge value, so the test below checks the address
  // itself as well.
  const uintptr_t off = addr - MCU_PERIPH_BASE;
  if (addr >= MCU_PERIPH_BASE && off < MCU_PERIPH_COUNT * MCU_PERIPH_WINDOW)
    std::snprintf(what, sizeof what, "the firmware %s %s offset 0x%02X (0x%08lX), where the board models no peripheral",
                  write ? "wrote to" : "read", window_name(static_cast<int>(off / MCU_PERIPH_WINDOW)),
                  static_cast<unsigned>(off % MCU_PERIPH_WINDOW), static_cast<unsigned long>(addr));
  else
    std::snprintf(what, sizeof what, "the firmware %s 0x%08lX, where no register sits", write ? "wrote to" : "read",
                  static_cast<unsigned long>(addr));
  strict_refuse(what);
  return 0;
}

// Expects a port from 'A' to 'C' and n from 0 to 15 without checking; the overload taking a name
// checks first.
Net& Mcu::pin(char port, int n) { return *pins_[(port - 'A') * 16 + n]; }

// Accepts PA0 to PC15 in just that spelling: PD1, PA16 and PA07 are refused. Checking the length
// first makes the indexing valid and keeps n below 100.
bool Mcu::has_pin(const std::string& name) {
  if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'C') return false;
  int n = 0;
  for (size_t i = 2; i < name.size(); i++) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + (name[i] - '0');
  }
  // A leading zero is refused only in two-digit numbers, so PA0 passes while PA00 does not.
  return n < 16 && !(name.size() == 4 && name[2] == '0');
}

Net& Mcu::pin(const std::string& name) {
  if (!has_pin(name)) {
    std::fprintf(stderr, "vboard: no MCU pin %s\n", name.c_str());
    std::abort();
  }
  // has_pin() has left only digits after the port letter, so stoi() cannot throw.
  return pin(name[1], std::stoi(name.substr(2)));
}

Port& Mcu::port(char letter) { return *ports_[letter - 'A']; }

// index is set only for an address within the peripheral range, and then even if the window has no
// peripheral, so callers test the pointer before they use it.
Peripheral* Mcu::window(uintptr_t addr, int& index) {
  if (addr < MCU_PERIPH_BASE || addr >= MCU_PERIPH_ADDR(MCU_PERIPH_COUNT)) return nullptr;
  index = static_cast<int>((addr - MCU_PERIPH_BASE) / MCU_PERIPH_WINDOW);
  return windows_[index];
}

Timer* Mcu::timer_at(uintptr_t addr) {
  int index;
  Peripheral* p = window(addr, index);
  // The index proves that the window holds a Timer, which the cast relies on. Any address inside
  // the window will do, not just its first.
  return (p != nullptr && (index == MCU_TIMER1_INDEX || index == MCU_TIMER2_INDEX)) ? static_cast<Timer*>(p) : nullptr;
}

// Turns a host pointer into the address the firmware's bus would show. Peripheral addresses stay
// as they are; a pointer 0x10 bytes into RAM becomes kRamBase + 0x10. Returns 0 for a pointer in
// neither.
uint32_t Mcu::bus_address_of(const volatile void* p) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  if (a >= MCU_PERIPH_BASE && a < MCU_PERIPH_ADDR(MCU_PERIPH_COUNT)) return static_cast<uint32_t>(a);
  // If a separate RAM block is set, it alone counts as RAM and the firmware image is not
  // consulted.
  if (ram_base_ != nullptr) {
    const auto base = reinterpret_cast<uintptr_t>(ram_base_);
    return a >= base && a < base + ram_size_ ? kRamBase + static_cast<uint32_t>(a - base) : 0;
  }
  const FirmwareImage& image = firmware_image();
  if (a >= image.begin() && a < image.end()) return kRamBase + static_cast<uint32_t>(a - image.begin());
  return 0;
}

// Host memory behind a RAM bus address range, or null.
unsigned char* Mcu::ram_at(uint32_t addr, uint32_t size) const {
  if (addr < kRamBase) return nullptr;
  // The offset is 64 bits wide so that adding the size cannot wrap for an address near the top of
  // the 32-bit range and pass the bounds check.
  const uint64_t off = addr - kRamBase;
  if (ram_base_ != nullptr) return off + size <= ram_size_ ? ram_base_ + off : nullptr;
  const FirmwareImage& image = firmware_image();
  if (off + size > image.end() - image.begin()) return nullptr;
  return reinterpret_cast<unsigned char*>(image.begin() + off);
}

const void* Mcu::dma_control_table() const {
  if (ram_base_ != nullptr) return dma_table_;
  // Being static, the symbol is looked up on the first call only.
  static const void* const table = firmware_image().symbol("DMA_ControlTable");
  return table;
}

// Tries RAM first, then the peripheral windows. False means nothing was read: a misaligned
// address, no memory or peripheral there, or a peripheral whose clock is off. Dma::request() then
// stops the channel.
bool Mcu::dma_read(uint32_t addr, uint32_t size, uint32_t& value) {
  if (addr % size != 0) return false;
  if (unsigned char* p = ram_at(addr, size)) {
    // Cleared first because a copy of one or two bytes leaves the upper bytes of value untouched.
    value = 0;
    std::memcpy(&value, p, size);
    return true;
  }
  int index;
  Peripheral* periph = window(addr, index);
  if (periph == nullptr || !rst_clk.clocked(index)) return false;
  // The whole register is read even for a byte, with the side effects of a firmware read, such as
  // clearing the ADC's EOC.
  const uint32_t word = periph->read(static_cast<uint32_t>((addr & ~3u) - MCU_PERIPH_BASE) % MCU_PERIPH_WINDOW);
  // Picks the addressed part out of the word: from 0x11223344, a byte at offset 2 is 0x22. Size 4
  // is kept apart because shifting 1u by 32 is undefined.
  value = size == 4 ? word : (word >> (8 * (addr & 3u))) & ((1u << (8 * size)) - 1);
  return true;
}

bool Mcu::dma_write(uint32_t addr, uint32_t size, uint32_t value) {
  if (addr % size != 0) return false;
  if (unsigned char* p = ram_at(addr, size)) {
    std::memcpy(p, &value, size);
    return true;
  }
  int index;
  Peripheral* periph = window(addr, index);
  // Registers take whole words only, while RAM above accepts smaller items too.
  if (periph == nullptr || !rst_clk.clocked(index) || size != 4) return false;
  periph->write(static_cast<uint32_t>((addr - MCU_PERIPH_BASE) % MCU_PERIPH_WINDOW), value);
  return true;
}

}  // namespace sim

// The firmware's register reads enter here. The CPU is told of the access before it is carried
// out, and mmio_write32() keeps the same order.
extern "C" uint32_t mmio_read32(uintptr_t addr) {
  sim::Mcu& mcu = sim::Mcu::current();
  mcu.cpu().note_access();
  return mcu.read32(addr);
}
extern "C" void mmio_write32(uintptr_t addr, uint32_t value) {
  sim::Mcu& mcu = sim::Mcu::current();
  mcu.cpu().note_access();
  mcu.write32(addr, value);
}
