// Board wiring and event reporting.
#include "board/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "board/coverage.h"
#include "core/firmware_image.h"
#include "core/firmware_place.h"
#include "core/stall_guard.h"
#include "thumb/thumb_engine.h"

namespace sim {

// The order of this table matters: the constructor fills leds_ by walking it, and led() uses the
// same index to find an indicator. The numbers are the board's own and start at 2, so LED 4 is
// entry 2, on PA6.
const std::vector<Board::LedWire>& Board::led_wiring() {
  static const std::vector<LedWire> wiring = {{2, "PB3"}, {3, "PA7"}, {4, "PA6"}, {5, "PA8"}, {6, "PA9"}};
  return wiring;
}

namespace {
// The board's nets on the MCU's pins by their board names, as the schematic
// wires them (the LEDs and the buttons have tables of their own, the
// expander's pins are nets of the board's own).
const std::pair<const char*, const char*> kMcuNets[] = {
    {"PS2_CLK", "PA0"},   {"PS2_DATA", "PA2"},           {"SPI_CS", "PA1"},  {"SPI_SCK", "PA13"},
    {"SPI_MOSI", "PA15"}, {"SPI_MISO", "PA14"},          {"LCD_CS1", "PA3"}, {"LCD_CS2", "PA4"},
    {"LCD_A0", "PA11"},   {"BUZZER", Board::kBuzzerPin}, {"UART_TX", "PB0"}, {"UART_RX", "PB1"},
    {"PWM_OUT1", "PB11"}, {"PWM_OUT2", "PB13"},          {"LINE_TX", "PC0"}, {"LINE_RX", "PC1"},
    {"RS485_EN", "PC2"},
};
// The expander's pins by their board names, GPA0 to GPB7.
const char* const kExpanderNets[16] = {"LCD_DB0", "LCD_DB1", "LCD_DB2", "LCD_DB3", "LCD_DB4", "LCD_DB5",
                                       "LCD_DB6", "LCD_DB7", "LCD_LED", "LCD_RES", "LCD_RW",  "LCD_E",
                                       nullptr,   nullptr,   nullptr,   "SW3"};

// An image built from other firmware sources than this program's firmware
// library (an image left from before an edit, or one of another build): one
// line, once per image in a run of the program; the board runs it all the same.
void warn_of_other_sources(const std::string& image, const std::string& image_id) {
  static std::mutex mutex;
  static std::set<std::string> told;
  FirmwareImage& library = firmware_image();
  library.ensure_snapshot();
  const std::string library_id = library.source_id();
  if (image_id.empty() || library_id.empty() || image_id == library_id) return;
  const std::lock_guard<std::mutex> lock(mutex);  // boards may be made on several threads
  if (!told.insert(image).second) return;
  std::fprintf(stderr,
               "vboard: the image %s was built from other firmware sources than this vboard (%s, not %s); "
               "make cm0 builds it from these\n",
               image.c_str(), image_id.c_str(), library_id.c_str());
}
}  // namespace

// Searches only the MCU table, so an expander name such as LCD_E, or an LED or button name, ends
// the program just as a misspelt one does. The returned text is a literal and stays valid for the
// whole run.
const char* Board::mcu_pin_of(const char* board_name) {
  for (const auto& [name, pin] : kMcuNets)
    if (std::strcmp(name, board_name) == 0) return pin;
  std::fprintf(stderr, "vboard: the board has no net %s\n", board_name);
  std::abort();
}

// The way back from a pin or expander net name to board names. All four tables are searched and
// every match is added, so a net in several tables gets several names, and one in none of them
// gives an empty list.
std::vector<std::string> Board::board_names_of(const std::string& net) {
  std::vector<std::string> names;
  for (const LedWire& w : led_wiring())
    if (net == w.pin) names.push_back("LED" + std::to_string(w.number));
  for (int i = 0; i < kButtonCount; i++) {
    const Button b = static_cast<Button>(i);
    if (net == button_pin(b)) names.push_back(std::string("BTN_") + button_name(b));
  }
  for (const auto& [name, pin] : kMcuNets)
    if (net == pin) names.push_back(name);
  // Bits 0-7 are GPA0-GPA7 and bits 8-15 are GPB0-GPB7: bit 11 makes "GPB" and 11 % 8 = 3, so
  // "GPB3" gives LCD_E. The null entries are skipped first, as they have no name to add.
  for (int bit = 0; bit < 16; bit++)
    if (kExpanderNets[bit] && net == std::string(bit < 8 ? "GPA" : "GPB") + std::to_string(bit % 8))
      names.push_back(kExpanderNets[bit]);
  return names;
}

// The record is 19 bytes with no length or check of its own, so the caller must pass at least that
// many: byte 0 the speed, 1-6 the MAC, 7-10 the IP, 11-14 the mask and 15-18 the gateway.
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
  static const char* const kNames[] = {"10 Mbit/s half duplex",
                                       "10 Mbit/s full duplex",
                                       "100 Mbit/s half duplex",
                                       "100 Mbit/s full duplex",
                                       "100 Mbit/s half duplex, negotiated",
                                       "repeater",
                                       "low power",
                                       "auto-negotiation"};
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

// Only the fields that belong to the event's kind are read. A kind outside the switch still yields
// the time stamp.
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
  if (!options.thumb_image.empty()) {
    thumb_ = thumb::ThumbEngine::create(cpu_, mcu_, options.thumb_image, engine_error_);
    if (thumb_) warn_of_other_sources(options.thumb_image, thumb_->image().source_id());
  }
  for (const LedWire& w : led_wiring()) {
    const int number = w.number;
    leds_.push_back(std::make_unique<Indicator>("LED" + std::to_string(number), mcu_.pin(w.pin),
                                                [this, number](const Indicator&, bool on) {
                                                  emit({BoardEvent::Kind::Led, now(), number, on});
                                                }));
  }
  buzzer_ = std::make_unique<Indicator>("buzzer", net("BUZZER"), [this](const Indicator&, bool on) {
    emit({BoardEvent::Kind::Buzzer, now(), 0, on});
  });
  // The expander's pins, with the board's pull-ups on the LCD lines (GPA0-GPA7,
  // GPB0-GPB3) and on the switch SW3 (GPB7); GPB4-GPB6 are not connected.
  for (int bit = 0; bit < 16; bit++) {
    auto pin = std::make_unique<Net>(std::string(bit < 8 ? "GPA" : "GPB") + std::to_string(bit % 8));
    if (kExpanderNets[bit]) pin->drive(pin->add_driver("board pull-up"), Drive::PullUp);
    expander_pins_.push_back(std::move(pin));
  }
  sw3_driver_ = expander_pins_[15]->add_driver("SW3");
  std::array<Net*, 16> gp;
  for (int bit = 0; bit < 16; bit++) gp[bit] = expander_pins_[bit].get();
  // The expander and the SPI frame log on the SSP's bus with the expander's
  // chip select.
  const SpiBus spi{net("SPI_CS"), net("SPI_SCK"), net("SPI_MOSI"), net("SPI_MISO")};
  expander_ = std::make_unique<Mcp23s18>(spi, gp);
  Mt12864j::Lines lines;
  for (int i = 0; i < 8; i++) lines.db[i] = gp[i];
  lines.backlight = gp[8];
  lines.res = gp[9];
  lines.rw = gp[10];
  lines.e = gp[11];
  lines.a0 = &net("LCD_A0");
  lines.cs[0] = &net("LCD_CS1");
  lines.cs[1] = &net("LCD_CS2");
  lcd_ = std::make_unique<Mt12864j>(cpu_, lines);
  spi_log_ = std::make_unique<SpiMonitor>(cpu_, spi);
  // Each listens to the clock line once; with nothing else on the lines the
  // SSP hands them whole words.
  mcu_.ssp1().attach_word_slave(expander_.get(), expander_->so_driver(), 1);
  mcu_.ssp1().attach_word_observer(spi_log_.get(), 1);
  mcu_.ssp1().set_bit_level(options.bit_level);
  // The reference path runs every idle pass, on either engine.
  const bool idle_skip = !options.bit_level;
  cpu_.set_idle_skip(idle_skip);
  if (thumb_) thumb_->set_idle_skip(idle_skip);

  std::array<Net*, kButtonCount> button_pins;
  for (int i = 0; i < kButtonCount; i++) button_pins[i] = &mcu_.pin(button_pin(static_cast<Button>(i)));
  buttons_ = std::make_unique<Buttons>(cpu_, button_pins);
  buttons_->set_bounce(options.button_bounce);
  // The line driver holds both UART lines high while nothing drives them.
  for (const char* name : {"UART_TX", "UART_RX"}) net(name).drive(net(name).add_driver("line driver"), Drive::PullUp);
  uart_line_ = std::make_unique<UartLine>(cpu_, net("UART_TX"), net("UART_RX"));
  uart_line_->set_settings(options.uart_line);
  // The PS/2 clock and data lines or the encoder's lines, through the switch
  // SA2; open collector with the board's pull-ups.
  for (const char* name : {"PS2_CLK", "PS2_DATA"})
    net(name).drive(net(name).add_driver("board pull-up"), Drive::PullUp);
  keyboard_ = std::make_unique<Ps2Keyboard>(cpu_, net("PS2_CLK"), net("PS2_DATA"));
  keyboard_->set_clock_hz(options.ps2_clock_hz);
  mouse_ = std::make_unique<Ps2Mouse>(cpu_, net("PS2_CLK"), net("PS2_DATA"));
  mouse_->set_clock_hz(options.ps2_clock_hz);
  encoder_ = std::make_unique<RotaryEncoder>(cpu_, net("PS2_CLK"), net("PS2_DATA"));
  ps2_ = options.ps2;
  set_sa2_encoder(options.sa2_encoder);
  set_analog_input_mv(options.adc_mv);
  pwm_pb11_ = std::make_unique<PwmMeter>(cpu_, net("PWM_OUT1"));
  pwm_pb13_ = std::make_unique<PwmMeter>(cpu_, net("PWM_OUT2"));
  lines_ = std::make_unique<LineTransceivers>(net("LINE_TX"), net("LINE_RX"), net("RS485_EN"));
  lines_->set_loopback(options.lines_loopback);
  mcu_.on_ethernet([this](const uint8_t* record) {
    BoardEvent e{BoardEvent::Kind::Ethernet, now()};
    e.ethernet = EthernetSettings::from_record(record);
    ethernet_ = e.ethernet;
    emit(e);
  });
  start_recording();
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
  set_strict(options.strict);
  StallGuard::arm();
}

Board::~Board() {
  coverage_.reset();
  if (g_strict_watch == this) g_strict_watch = nullptr;
  StallGuard::disarm();
}

bool Board::start_coverage(std::string* error) {
  coverage_.reset();
  coverage_ = Coverage::start(*this, error);
  return coverage_ != nullptr;
}

bool Board::write_coverage(const std::string& path, std::string* error, CoverageTotals* totals) {
  if (!coverage_) {
    *error = "the board notes no coverage (start_coverage)";
    return false;
  }
  return coverage_->write_lcov(path, error, totals);
}

void Board::set_strict(bool on) {
  if (on) g_strict_watch = this;
  else if (g_strict_watch == this) g_strict_watch = nullptr;
}

std::string StrictFailure::text() const { return "strict board: at " + format_time(time) + ", " + what + "; " + where; }

// The first refusal stops the board; what the firmware does on the way to
// the stop is not looked at.
void Board::refuse(const std::string& what) {
  if (strict_failure_) return;
  std::string where;
  if (!cpu_.on_fiber()) where = "between the board's runs, by the program running it";
  else if (thumb_) where = thumb_->place();
  else if (cpu_.scheduler().in_event()) where = "in an event of the board, with the firmware " + firmware_place();
  else where = firmware_place();
  strict_failure_ = StrictFailure{now(), what, where};
  std::fprintf(stderr, "vboard: %s\n", strict_failure_->text().c_str());
  cpu_.stop_run();
}

void Board::power_on(std::function<void()> entry) { cpu_.power_on(std::move(entry)); }

void Board::run_until(Time t) {
  if (!strict_failure_) {
    if (run_through_) run_through_(t);
    else cpu_.run_until(t);
  }
  if (strict_failure_ && !strict_failure_thrown_) {
    strict_failure_thrown_ = true;
    throw RunEnded{strict_failure_->text()};
  }
}

// The three devices share the same two lines, so at most one is connected. With encoder true both
// PS/2 devices are off; with it false and ps2_ None, nothing is connected. The position is kept
// for set_ps2_device() to apply again.
void Board::set_sa2_encoder(bool encoder) {
  sa2_encoder_ = encoder;
  encoder_->connect(encoder);
  keyboard_->connect(!encoder && ps2_ == Ps2Device::Keyboard);
  mouse_->connect(!encoder && ps2_ == Ps2Device::Mouse);
}

// Choosing the present device again does nothing, so a mouse in use is not restarted. A newly
// chosen mouse is powered on even while SA2 selects the encoder, and the last call then redoes the
// connections.
void Board::set_ps2_device(Ps2Device d) {
  if (d == ps2_) return;
  ps2_ = d;
  if (d == Ps2Device::Mouse) mouse_->power_on();
  set_sa2_encoder(sa2_encoder_);
}

void Board::set_analog_input_mv(int mv) { mcu_.adc().set_input_mv(7, mv); }
int Board::analog_input_mv() const { return mcu_.adc().input_mv(7); }

// Only PB11 is compared; every other name gives the PB13 meter.
PwmMeter& Board::pwm(const std::string& pin) { return pin == "PB11" ? *pwm_pb11_ : *pwm_pb13_; }

// High means releasing the line, which the pull-up on GPB7 then raises; low is driven against it.
void Board::set_sw3(bool high) { expander_pins_[15]->drive(sw3_driver_, high ? Drive::None : Drive::Low); }

// Takes the board's number, not an index. A number that is not in the table reads as off.
bool Board::led(int number) const {
  for (size_t i = 0; i < led_wiring().size(); i++)
    if (led_wiring()[i].number == number) return leds_[i]->on();
  return false;
}

// Listeners run one after another inside the call that raised the event, before the simulation
// goes on.
void Board::emit(const BoardEvent& e) {
  for (auto& fn : listeners_) fn(e);
}

}  // namespace sim
