// The virtual board: the MCU and the parts wired to its pins, like the
// schematic. It powers the chip on, runs it for virtual time and reports what a
// person at the board would notice: LEDs, the buzzer and resets; a strict
// board also stops at the first thing the firmware should not do there.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// With the backup file's own functions: the board's backup_path names one.
#include "board/backup_file.h"
#include "board/board_options.h"
#include "core/cpu.h"
#include "core/scheduler.h"
#include "core/strict.h"
#include "core/vcd.h"
#include "mcu/mcu_model.h"
#include "parts/buttons.h"
#include "parts/indicator.h"
#include "parts/line_transceivers.h"
#include "parts/mcp23s18_model.h"
#include "parts/mt12864j_model.h"
#include "parts/ps2_keyboard.h"
#include "parts/ps2_mouse.h"
#include "parts/pwm_meter.h"
#include "parts/rotary_encoder.h"
#include "parts/spi_monitor.h"
#include "parts/uart_line.h"

namespace sim {

namespace thumb {
class ThumbEngine;
}
class Coverage;
struct CoverageTotals;

// What stopped a strict board's run: the firmware accessed a register where
// none sits, set bits a model keeps but does not act on, made a net's drivers
// fight, or called a platform operation with an argument it refuses.
struct StrictFailure {
  Time time = 0;
  std::string what;   // what was done, naming the peripheral and register, or the net
  std::string where;  // the firmware's function: native, from its return address;
                      // the image, its PC and symbol
  // "strict board: at 1.234567 s, <what>; <where>"
  std::string text() const;
};

// The settings record the firmware hands the board's Ethernet controller.
struct EthernetSettings {
  uint8_t speed = 0;  // the PHY's link mode
  std::array<uint8_t, 6> mac{};
  std::array<uint8_t, 4> ip{}, mask{}, gateway{};
  static EthernetSettings from_record(const uint8_t* record);
};
const char* phy_mode_name(uint8_t mode);                  // "100 Mbit/s full duplex"
std::string mac_text(const std::array<uint8_t, 6>& mac);  // "34:12:78:56:BC:9A"
std::string ip_text(const std::array<uint8_t, 4>& ip);    // "169.254.254.172"
std::string describe(const EthernetSettings& s);

struct BoardEvent {
  enum class Kind { Led, Buzzer, Reset, Ethernet } kind;
  Time time;
  int led = 0;                             // for Led
  bool on = false;                         // for Led and Buzzer
  ResetCause cause = ResetCause::PowerOn;  // for Reset
  EthernetSettings ethernet{};             // for Ethernet
};
std::string describe(const BoardEvent& e);

// Thrown out of Board::run_until() by what runs the board its own way (a
// debugger) when the run is to end there, and by a strict board's failure.
struct RunEnded {
  std::string why;  // "gdb ended the run"
};

class Board : private StrictWatch {
 public:
  // LED numbers of the board and their pins (LED 2 shares PB3 with a button).
  struct LedWire {
    int number;
    const char* pin;
  };
  static const std::vector<LedWire>& led_wiring();
  static constexpr const char* kBuzzerPin = "PA5";

  explicit Board(const BoardOptions& options = {});
  // What the board will read from outside, checked before one is built: the
  // backup file (a regular file or a new name in an existing folder, never
  // opened when it could block, its contents readable) and the PC end's line
  // settings. False with a one-line reason.
  static bool check_options(const BoardOptions& options, std::string& error);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Power-on; a test may start the firmware at its own entry instead of reset.
  void power_on(std::function<void()> entry = nullptr);
  void run_for(Time duration) { run_until(now() + duration); }
  void run_until(Time t);
  // A debugger attached to the board runs it its own way: run_until() then
  // goes through fn, which runs the core with cpu().run_until().
  void run_through(std::function<void(Time)> fn) { run_through_ = std::move(fn); }
  Time now() const { return cpu_.now(); }

  Cpu& cpu() { return cpu_; }
  // The thumb engine when the board runs the Cortex-M0 image, else null; a
  // reason in engine_error() when the image could not be loaded.
  thumb::ThumbEngine* thumb() { return thumb_.get(); }
  const std::string& engine_error() const { return engine_error_; }
  Mcu& mcu() { return mcu_; }
  Scheduler& scheduler() { return scheduler_; }
  Net& pin(const std::string& name) { return mcu_.pin(name); }
  // A net on an MCU pin by its board name ("SPI_CS", "UART_TX", ...).
  Net& net(const char* board_name) { return mcu_.pin(mcu_pin_of(board_name)); }
  static const char* mcu_pin_of(const char* board_name);
  // The board's names of a net (an MCU pin or an expander pin), for the VCD.
  static std::vector<std::string> board_names_of(const std::string& net);
  bool led(int number) const;
  bool buzzer() const { return buzzer_->on(); }

  // The display: the expander's pins (GPA0-GPA7, GPB0-GPB7), the expander, the
  // LCD module and the SPI frame log of the expander's chip select.
  Net& expander_pin(int bit) { return *expander_pins_[bit]; }
  Mcp23s18& expander() { return *expander_; }
  Mt12864j& lcd() { return *lcd_; }
  LcdFrame lcd_frame() const { return lcd_->frame(); }
  SpiMonitor& spi_log() { return *spi_log_; }
  // The board switch SW3 on GPB7: true leaves it open (pulled high).
  void set_sw3(bool high);

  // The five buttons: press and hold, or release.
  Buttons& buttons() { return *buttons_; }
  // The PC's end of the UART line.
  UartLine& uart_line() { return *uart_line_; }
  // The PS/2 keyboard and mouse, the rotary encoder, the switch SA2 between
  // the encoder and the PS/2 socket, and what is plugged into the socket (a
  // device plugged in powers up afresh).
  Ps2Keyboard& keyboard() { return *keyboard_; }
  Ps2Mouse& mouse() { return *mouse_; }
  RotaryEncoder& encoder() { return *encoder_; }
  void set_sa2_encoder(bool encoder);
  bool sa2_encoder() const { return sa2_encoder_; }
  void set_ps2_device(Ps2Device d);
  Ps2Device ps2_device() const { return ps2_; }

  // The analog input on ADC channel 7, in millivolts (0 to 3300, against the
  // ADC's 3.3 V reference).
  void set_analog_input_mv(int mv);
  int analog_input_mv() const;
  // Meters on the pulse output's pins, PB11 and PB13.
  PwmMeter& pwm(const std::string& pin);
  static bool has_pwm_meter(const std::string& pin) { return pin == "PB11" || pin == "PB13"; }
  // The RS485 and CAN transceivers and the line test connector.
  LineTransceivers& lines() { return *lines_; }
  // The Ethernet settings the firmware last handed over, if any.
  const std::optional<EthernetSettings>& ethernet() const { return ethernet_; }
  // A backup file that was refused at power-on or could not be saved later
  // (then reported once, and the board saves no more); empty when all is well.
  const std::string& backup_error() const { return backup_error_; }
  // The VCD file: false once it could not be opened or a write failed, with
  // vcd_error() naming the file and the reason. Asking writes out what is
  // buffered, so the answer covers everything recorded so far.
  bool vcd_ok() const { return !vcd_ || vcd_->flush(); }
  std::string vcd_error() const { return vcd_ ? vcd_->error() : std::string(); }
  // The VCD recorded so far, as open files to be read while the board runs on.
  bool vcd_snapshot(std::vector<FilePiece>& out, std::string& error) const {
    if (!vcd_) error = "the board records no VCD";
    return vcd_ && vcd_->snapshot(out, error);
  }

  void on_event(std::function<void(const BoardEvent&)> fn) { listeners_.push_back(std::move(fn)); }

  // A strict board's failure, set at the first refusal and reported on
  // stderr then, once. The board has stopped there: the firmware runs no
  // further, the run_until() that saw it throws RunEnded with its text (as a
  // debugger's end of the run does: the scenario runner reports it as the
  // run's failure), and every later run_until() returns at once, with time
  // standing still. Empty while the run goes on, and on a board not strict.
  const std::optional<StrictFailure>& strict_failure() const { return strict_failure_; }
  // Makes the board strict from now on, or no longer (BoardOptions::strict
  // from the start); one board at a time can be.
  void set_strict(bool on);
  // Coverage of the firmware (coverage.h): which of its code runs from now
  // on, on either engine, without changing anything the board does or when.
  // False with the reason when the engine's code cannot be read; started
  // again, it starts afresh.
  bool start_coverage(std::string* error);
  bool coverage_started() const { return coverage_ != nullptr; }
  // The LCOV tracefile (.info) of what has run since: false with the reason
  // (coverage not started, the file not written...). Totals, if asked.
  bool write_coverage(const std::string& path, std::string* error, CoverageTotals* totals = nullptr);

 private:
  void refuse(const std::string& what) override;
  void emit(const BoardEvent& e);
  void start_recording();
  void load_backup_domain();
  void save_backup_domain(bool report);

  Scheduler scheduler_;
  Cpu cpu_;
  Mcu mcu_;
  std::unique_ptr<thumb::ThumbEngine> thumb_;
  std::function<void(Time)> run_through_;
  std::string engine_error_;
  std::vector<std::unique_ptr<Indicator>> leds_;
  std::unique_ptr<Indicator> buzzer_;
  std::vector<std::unique_ptr<Net>> expander_pins_;
  DriverId sw3_driver_;
  std::unique_ptr<Mcp23s18> expander_;
  std::unique_ptr<Mt12864j> lcd_;
  std::unique_ptr<SpiMonitor> spi_log_;
  std::unique_ptr<Buttons> buttons_;
  std::unique_ptr<UartLine> uart_line_;
  std::unique_ptr<Ps2Keyboard> keyboard_;
  std::unique_ptr<Ps2Mouse> mouse_;
  std::unique_ptr<RotaryEncoder> encoder_;
  std::unique_ptr<PwmMeter> pwm_pb11_, pwm_pb13_;
  std::unique_ptr<LineTransceivers> lines_;
  std::optional<EthernetSettings> ethernet_;
  bool sa2_encoder_ = false;
  Ps2Device ps2_ = Ps2Device::Keyboard;
  BoardOptions options_;
  std::string backup_error_;
  bool backup_saving_ = false;  // the registers go to the backup file on every change
  std::unique_ptr<VcdWriter> vcd_;
  std::vector<std::function<void(const BoardEvent&)>> listeners_;
  std::optional<StrictFailure> strict_failure_;
  bool strict_failure_thrown_ = false;
  std::unique_ptr<Coverage> coverage_;  // last: it lets go of the engine first
};

}  // namespace sim
