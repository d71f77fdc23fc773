// Board wiring and event reporting.
#include "board.h"

#include <cstdio>

#include "stall_guard.h"

namespace sim {

const std::vector<Board::LedWire>& Board::led_wiring() {
  static const std::vector<LedWire> wiring = {{2, "PB3"}, {3, "PA7"}, {4, "PA6"}, {5, "PA8"}, {6, "PA9"}};
  return wiring;
}

namespace {
// The board's names for its nets, as the constructor below wires them:
// the LEDs, the buzzer and the buttons from their tables, the rest here.
const std::pair<const char*, const char*> kNetNames[] = {
    {"PA0", "PS2_CLK"},   {"PA2", "PS2_DATA"},  {"PA1", "SPI_CS"},    {"PA13", "SPI_SCK"},   {"PA15", "SPI_MOSI"},
    {"PA14", "SPI_MISO"}, {"PA3", "LCD_CS1"},   {"PA4", "LCD_CS2"},   {"PA11", "LCD_A0"},    {"GPA0", "LCD_DB0"},
    {"GPA1", "LCD_DB1"},  {"GPA2", "LCD_DB2"},  {"GPA3", "LCD_DB3"},  {"GPA4", "LCD_DB4"},   {"GPA5", "LCD_DB5"},
    {"GPA6", "LCD_DB6"},  {"GPA7", "LCD_DB7"},  {"GPB0", "LCD_LED"},  {"GPB1", "LCD_RES"},   {"GPB2", "LCD_RW"},
    {"GPB3", "LCD_E"},    {"GPB7", "SW3"},      {"PB0", "UART_TX"},   {"PB1", "UART_RX"},    {"PB11", "PWM_OUT1"},
    {"PB13", "PWM_OUT2"}, {"PC0", "LINE_TX"},   {"PC1", "LINE_RX"},   {"PC2", "RS485_EN"},
};

std::vector<std::string> board_names_of(const std::string& pin) {
  std::vector<std::string> names;
  for (const Board::LedWire& w : Board::led_wiring())
    if (pin == w.pin) names.push_back("LED" + std::to_string(w.number));
  if (pin == Board::kBuzzerPin) names.push_back("BUZZER");
  for (int i = 0; i < kButtonCount; i++) {
    const Button b = static_cast<Button>(i);
    if (pin == button_pin(b)) names.push_back(std::string("BTN_") + button_name(b));
  }
  for (const auto& [net, name] : kNetNames)
    if (pin == net) names.push_back(name);
  return names;
}
}  // namespace

bool parse_ps2_device(const std::string& name, Ps2Device& out) {
  if (name == "keyboard") out = Ps2Device::Keyboard;
  else if (name == "mouse") out = Ps2Device::Mouse;
  else if (name == "none") out = Ps2Device::None;
  else return false;
  return true;
}

const char* ps2_device_name(Ps2Device d) {
  switch (d) {
    case Ps2Device::Keyboard: return "keyboard";
    case Ps2Device::Mouse: return "mouse";
    case Ps2Device::None: break;
  }
  return "none";
}

EthernetSettings EthernetSettings::from_record(const uint8_t* r) {
  EthernetSettings s;
  s.speed = r[0];
  std::copy(r + 1, r + 7, s.mac.begin());
  std::copy(r + 7, r + 11, s.ip.begin());
  std::copy(r + 11, r + 15, s.mask.begin());
  std::copy(r + 15, r + 19, s.gateway.begin());
  return s;
}

const char* phy_mode_name(uint8_t mode) {
  static const char* const kNames[] = {"10 Mbit/s half duplex",  "10 Mbit/s full duplex",
                                       "100 Mbit/s half duplex", "100 Mbit/s full duplex",
                                       "100 Mbit/s half duplex, negotiated", "repeater",
                                       "low power",              "auto-negotiation"};
  return mode < 8 ? kNames[mode] : "unknown link mode";
}

std::string mac_text(const std::array<uint8_t, 6>& mac) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

std::string ip_text(const std::array<uint8_t, 4>& ip) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return buf;
}

std::string describe(const EthernetSettings& s) {
  return std::string(phy_mode_name(s.speed)) + ", MAC " + mac_text(s.mac) + ", IP " + ip_text(s.ip) + ", mask " +
         ip_text(s.mask) + ", gateway " + ip_text(s.gateway);
}

std::string describe(const BoardEvent& e) {
  const std::string at = "[" + format_time(e.time) + "] ";
  switch (e.kind) {
    case BoardEvent::Kind::Led: return at + "LED" + std::to_string(e.led) + (e.on ? " on" : " off");
    case BoardEvent::Kind::Buzzer: return at + (e.on ? "buzzer on" : "buzzer off");
    case BoardEvent::Kind::Reset: return at + "reset: " + reset_cause_name(e.cause);
    case BoardEvent::Kind::Ethernet: return at + "ethernet: " + describe(e.ethernet);
  }
  return at;
}

Board::Board(const BoardOptions& options)
    : cpu_(scheduler_), mcu_(cpu_, McuOptions{options.hse_fails}), options_(options) {
  for (const LedWire& w : led_wiring()) {
    const int number = w.number;
    leds_.push_back(std::make_unique<Indicator>("LED" + std::to_string(number), mcu_.pin(w.pin),
                                                [this, number](const Indicator&, bool on) {
                                                  emit({BoardEvent::Kind::Led, now(), number, on});
                                                }));
  }
  buzzer_ = std::make_unique<Indicator>("buzzer", mcu_.pin(kBuzzerPin), [this](const Indicator&, bool on) {
    emit({BoardEvent::Kind::Buzzer, now(), 0, on});
  });
  // The expander's pins, with the board's pull-ups on the LCD lines (GPA0-GPA7,
  // GPB0-GPB3) and on the switch SW3 (GPB7); GPB4-GPB6 are not connected.
  for (int bit = 0; bit < 16; bit++) {
    auto net = std::make_unique<Net>(std::string(bit < 8 ? "GPA" : "GPB") + std::to_string(bit % 8));
    if (bit < 12 || bit == 15) net->drive(net->add_driver("board pull-up"), Drive::PullUp);
    expander_pins_.push_back(std::move(net));
  }
  sw3_driver_ = expander_pins_[15]->add_driver("SW3");
  std::array<Net*, 16> gp;
  for (int bit = 0; bit < 16; bit++) gp[bit] = expander_pins_[bit].get();
  expander_ = std::make_unique<Mcp23s18>(mcu_.pin("PA1"), mcu_.pin("PA13"), mcu_.pin("PA15"), mcu_.pin("PA14"), gp);
  Mt12864j::Lines lines;
  for (int i = 0; i < 8; i++) lines.db[i] = gp[i];
  lines.backlight = gp[8];
  lines.res = gp[9];
  lines.rw = gp[10];
  lines.e = gp[11];
  lines.a0 = &mcu_.pin("PA11");
  lines.cs[0] = &mcu_.pin("PA3");
  lines.cs[1] = &mcu_.pin("PA4");
  lcd_ = std::make_unique<Mt12864j>(cpu_, lines);
  spi_log_ = std::make_unique<SpiMonitor>(cpu_, mcu_.pin("PA1"), mcu_.pin("PA13"), mcu_.pin("PA15"), mcu_.pin("PA14"));
  // Each listens to the clock line once; with nothing else on the lines the
  // SSP hands them whole words.
  mcu_.ssp1().attach_word_slave(expander_.get(), expander_->so_driver(), 1);
  mcu_.ssp1().attach_word_observer(spi_log_.get(), 1);
  mcu_.ssp1().set_bit_level(options.bit_level);
  cpu_.set_idle_skip(!options.bit_level);

  std::array<Net*, kButtonCount> button_pins;
  for (int i = 0; i < kButtonCount; i++) button_pins[i] = &mcu_.pin(button_pin(static_cast<Button>(i)));
  buttons_ = std::make_unique<Buttons>(cpu_, button_pins);
  buttons_->set_bounce(options.button_bounce);
  // The line driver holds both UART lines high while nothing drives them.
  for (const char* pin : {"PB0", "PB1"}) mcu_.pin(pin).drive(mcu_.pin(pin).add_driver("line driver"), Drive::PullUp);
  uart_line_ = std::make_unique<UartLine>(cpu_, mcu_.pin("PB0"), mcu_.pin("PB1"));
  // PA0 and PA2: the PS/2 clock and data lines or the encoder's lines, through
  // the switch SA2; open collector with the board's pull-ups.
  for (const char* pin : {"PA0", "PA2"}) mcu_.pin(pin).drive(mcu_.pin(pin).add_driver("board pull-up"), Drive::PullUp);
  keyboard_ = std::make_unique<Ps2Keyboard>(cpu_, mcu_.pin("PA0"), mcu_.pin("PA2"));
  keyboard_->set_clock_hz(options.ps2_clock_hz);
  mouse_ = std::make_unique<Ps2Mouse>(cpu_, mcu_.pin("PA0"), mcu_.pin("PA2"));
  mouse_->set_clock_hz(options.ps2_clock_hz);
  encoder_ = std::make_unique<RotaryEncoder>(cpu_, mcu_.pin("PA0"), mcu_.pin("PA2"));
  ps2_ = options.ps2;
  set_sa2_encoder(options.sa2_encoder);
  set_analog_input_mv(options.adc_mv);
  pwm_pb11_ = std::make_unique<PwmMeter>(cpu_, mcu_.pin("PB11"));
  pwm_pb13_ = std::make_unique<PwmMeter>(cpu_, mcu_.pin("PB13"));
  // Line test: PC0 transmit, PC1 receive, PC2 the RS485 transmitter's enable.
  lines_ = std::make_unique<LineTransceivers>(mcu_.pin("PC0"), mcu_.pin("PC1"), mcu_.pin("PC2"));
  lines_->set_loopback(options.lines_loopback);
  mcu_.on_ethernet([this](const uint8_t* record) {
    BoardEvent e{BoardEvent::Kind::Ethernet, now()};
    e.ethernet = EthernetSettings::from_record(record);
    ethernet_ = e.ethernet;
    emit(e);
  });
  if (!options.backup_path.empty()) mcu_.bkp.on_general_change([this] { save_backup_domain(true); });

  if (!options.vcd_path.empty()) {
    vcd_ = std::make_unique<VcdWriter>(cpu_, options.vcd_path, VcdOptions{options.vcd_signals, options.vcd_from,
                                                                          options.vcd_to});
    for (char p = 'A'; p <= 'C'; p++)
      for (int n = 0; n < 16; n++) vcd_->trace(mcu_.pin(p, n), board_names_of(mcu_.pin(p, n).name()));
    for (auto& net : expander_pins_) vcd_->trace(*net, board_names_of(net->name()));
    vcd_->start();
    for (const std::string& name : vcd_->unmatched())
      std::fprintf(stderr, "vboard: no VCD signal matches \"%s\"\n", name.c_str());
  }
  cpu_.on_reset([this](ResetCause cause) {
    // The parts outside the MCU start afresh only when the power comes on.
    if (cause == ResetCause::PowerOn) {
      expander_->power_on_reset();
      lcd_->power_on();
      mouse_->power_on();
      ethernet_.reset();
      load_backup_domain();
    }
    if (vcd_) vcd_->reset_event(static_cast<int>(cause));
    BoardEvent e{BoardEvent::Kind::Reset, now()};
    e.cause = cause;
    emit(e);
  });
  StallGuard::arm();
}

Board::~Board() { StallGuard::disarm(); }

void Board::power_on(std::function<void()> entry) { cpu_.power_on(std::move(entry)); }

void Board::run_until(Time t) { cpu_.run_until(t); }

// At power-on the backup domain holds what the backup file says, or the preset
// date with its markers, or nothing. A backup file that cannot be used is
// refused here, before anything is written to it; the programs stop on it.
void Board::load_backup_domain() {
  backup_saving_ = false;
  if (!options_.backup_path.empty()) {
    std::array<uint32_t, Bkp::kGeneralRegs> regs{};
    bool exists = false;
    if (!load_backup_file(options_.backup_path, regs, exists, backup_error_)) return;
    for (int i = 0; i < Bkp::kGeneralRegs; i++) mcu_.bkp.set_general(i, regs[i]);
  }
  if (options_.preset_year != 0) {
    mcu_.bkp.set_general(1, 0x555A);
    mcu_.bkp.set_general(2, 0x4545);
    mcu_.bkp.set_general(3, static_cast<uint32_t>(options_.preset_year));
    mcu_.bkp.set_general(4, static_cast<uint32_t>(options_.preset_month));
    mcu_.bkp.set_general(5, static_cast<uint32_t>(options_.preset_day));
  }
  if (options_.backup_path.empty() || !backup_error_.empty()) return;
  // Saved once the whole domain is loaded, not register by register, and only
  // when it holds something (it was all zero before the load). A failure here is
  // left to the programs, which report backup_error() right after power-on.
  backup_saving_ = true;
  for (int i = 0; i < Bkp::kGeneralRegs; i++) {
    if (mcu_.bkp.general(i) != 0) {
      save_backup_domain(false);
      break;
    }
  }
}

// Every change of the registers saves the file. A save that fails (the folder
// removed, the disk full) is reported once and kept in backup_error(), and the
// board saves no more, rather than failing again at every change.
void Board::save_backup_domain(bool report) {
  if (!backup_saving_) return;
  std::array<uint32_t, Bkp::kGeneralRegs> regs;
  for (int i = 0; i < Bkp::kGeneralRegs; i++) regs[i] = mcu_.bkp.general(i);
  if (!save_backup_file(options_.backup_path, regs, backup_error_)) {
    backup_saving_ = false;
    if (report) std::fprintf(stderr, "vboard: %s\n", backup_error_.c_str());
  }
}

void Board::set_sa2_encoder(bool encoder) {
  sa2_encoder_ = encoder;
  encoder_->connect(encoder);
  keyboard_->connect(!encoder && ps2_ == Ps2Device::Keyboard);
  mouse_->connect(!encoder && ps2_ == Ps2Device::Mouse);
}

void Board::set_ps2_device(Ps2Device d) {
  if (d == ps2_) return;
  ps2_ = d;
  if (d == Ps2Device::Mouse) mouse_->power_on();
  set_sa2_encoder(sa2_encoder_);
}

void Board::set_analog_input_mv(int mv) { mcu_.adc().set_input_mv(7, mv); }
int Board::analog_input_mv() const { return mcu_.adc().input_mv(7); }

PwmMeter& Board::pwm(const std::string& pin) { return pin == "PB11" ? *pwm_pb11_ : *pwm_pb13_; }

void Board::set_sw3(bool high) { expander_pins_[15]->drive(sw3_driver_, high ? Drive::None : Drive::Low); }

bool Board::led(int number) const {
  for (size_t i = 0; i < led_wiring().size(); i++)
    if (led_wiring()[i].number == number) return leds_[i]->on();
  return false;
}

void Board::emit(const BoardEvent& e) {
  for (auto& fn : listeners_) fn(e);
}

}  // namespace sim
