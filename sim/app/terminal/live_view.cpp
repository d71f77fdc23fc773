// The live view of the board in the terminal; see live_view.h.
#include "app/terminal/live_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/terminal/pacing.h"
#include "app/terminal/terminal_modes.h"

namespace sim {

// Shows the board as frames of terminal text. draw limits the rate, collects the status lines
// through text, has screen_ turn them and the LCD picture into control sequences, and put writes
// those to stdout. The listener set here records the count, cause and time of resets, which the
// full and compact status both read. It captures this, so the view must stay in place for as long
// as the board may call it. Clearing laid_out_ makes the next draw measure the terminal again.
LiveView::LiveView(Board& board) : board_(board) {
  board_.on_event([this](const BoardEvent& e) {
    if (e.kind != BoardEvent::Kind::Reset) return;
    resets_++;
    last_reset_ = e.cause;
    last_reset_at_ = e.time;
  });
}

bool LiveView::draw(bool force) {
  const double now = wall_seconds();
  // At 20 frames a second a call within 0.05 s of the last frame is skipped. It still returns
  // true, since false is kept for a failed write. A pending layout is not held back by the limit.
  if (!force && laid_out_ && now - last_frame_ < 1 / kFramesPerSecond) return true;
  last_frame_ = now;
  // The same lines go to layout and frame: layout records by index which piece sits on which row,
  // and frame fills in the texts by those indexes.
  const ScreenText lines = text();
  std::string out;
  if (!laid_out_) {
    int cols, rows;
    terminal_size(cols, rows);
    out = screen_.layout(cols, rows, lines);
    laid_out_ = true;
  }
  out += screen_.frame(board_.lcd_frame(), lines);
  return put(out);
}

void LiveView::finish() {
  // Leaves the board's final state on the screen, even if the last frame was only just drawn.
  draw(true);
  put(screen_.finish());
}

bool LiveView::put(const std::string& out) {
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
  // The stream's error flag stays set, so after one failed write the later calls report failure
  // too.
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

ScreenText LiveView::text() {
  // These fill ScreenText by position. Several members have the same type, so two swapped entries
  // would still compile.
  return {full_lines(),
          key_lines(),
          compact_lines(),
          {{{"arrows, Enter: the buttons", 26}, {"other keys: vboard --help", 25}}},
          address_};
}

namespace {

std::string ps2_status(Board& board) {
  std::string ps2 = std::string("PS/2: ") + ps2_device_name(board.ps2_device());
  if (board.ps2_device() == Ps2Device::Mouse) {
    // In the order of the button bits: bits 0 and 2 set give "LM held".
    static const char* const kNames[] = {"L", "R", "M"};
    std::string held;
    for (int b = 0; b < 3; b++)
      if (board.mouse().buttons() & (1u << b)) held += kNames[b];
    if (!held.empty()) ps2 += " (" + held + " held)";
  }
  return ps2;
}

// Where the page is and how to quit, on one line.
StatusLine page_and_quit(const std::string& address) {
  StatusLine line;
  if (!address.empty()) {
    const std::string page = "the page: " + address;
    line.push_back({page, static_cast<int>(page.size())});
  }
  line.push_back({kQuitHint, static_cast<int>(std::strlen(kQuitHint))});
  return line;
}

}  // namespace

std::vector<StatusLine> LiveView::full_lines() {
  std::string leds;
  // The marks for lit and dark are equally long, so the width taken from this text holds when an
  // LED changes.
  for (const auto& w : Board::led_wiring())
    leds += (leds.empty() ? "LED" : "  LED") + std::to_string(w.number) + (board_.led(w.number) ? " *" : " .");
  const StatusLine status = {{"[" + format_time(board_.now()) + "]", 20},
                             {leds, static_cast<int>(leds.size())},
                             {board_.buzzer() ? "buzzer *" : "buzzer .", 8},
                             {board_.sa2_encoder() ? "SA2: encoder" : "SA2: PS/2", 12},
                             {ps2_status(board_), 25},
                             {board_.lcd_frame().backlight ? "backlight on" : "backlight off", 13}};
  std::string reset = "no reset yet";
  if (resets_ > 0)
    reset = "last reset: " + std::string(reset_cause_name(last_reset_)) + " at " + format_time(last_reset_at_) + " (" +
            std::to_string(resets_) + (resets_ == 1 ? " reset)" : " resets)");
  StatusLine resets = {{reset, 50}};
  // Joined to the reset's line instead of forming their own, so they share its row where the width
  // allows.
  for (const StatusPiece& p : page_and_quit(address_)) resets.push_back(p);
  return {status, resets, analog_status()};
}

// Two lines of 64 characters at most: the time, the LEDs, the buzzer and SA2;
// the last reset, the PS/2 device and the analog input. Then the page and how
// to quit.
std::vector<StatusLine> LiveView::compact_lines() {
  std::string leds = "LED";
  for (const auto& w : Board::led_wiring()) leds += " " + std::to_string(w.number) + (board_.led(w.number) ? "*" : ".");
  std::string reset = "no reset yet";
  if (resets_ > 0)
    reset = "reset: " + std::string(reset_cause_name(last_reset_)) + " at " + format_time(last_reset_at_);
  // With the gaps of 2 the other pieces take 46 columns, which leaves the LEDs 18 of the 64 before
  // the line wraps.
  const StatusLine status = {{"[" + format_time(board_.now()) + "]", 20},
                             {leds, static_cast<int>(leds.size())},
                             {board_.buzzer() ? "buzzer *" : "buzzer .", 8},
                             {board_.sa2_encoder() ? "SA2: encoder" : "SA2: PS/2", 12}};
  // 31 + 14 + 14 and two gaps of 2 make 63 columns, so this fits one row of 64.
  const StatusLine more = {{reset, 31},
                           {std::string("PS/2: ") + ps2_device_name(board_.ps2_device()), 14},
                           {"analog " + std::to_string(board_.analog_input_mv()) + " mV", 14}};
  return {status, more, page_and_quit(address_)};
}

std::vector<StatusLine> LiveView::key_lines() {
  StatusLine keys;
  keys.push_back({"keys (also in vboard --help):", 29});
  for (const char* k : kKeyHelp) keys.push_back({k, static_cast<int>(std::strlen(k))});
  const bool mouse = board_.ps2_device() == Ps2Device::Mouse;
  for (int i = 0; i < 2; i++) {
    // Room for the longer of the two texts, because the rows are fixed at layout while the device
    // can change afterwards. The keyboard's second text is empty, yet it keeps the place of the
    // mouse's.
    const int width = static_cast<int>(std::max(std::strlen(kKeyboardHelp[i]), std::strlen(kMouseHelp[i])));
    keys.push_back({mouse ? kMouseHelp[i] : kKeyboardHelp[i], width});
  }
  // All the keys form one line, so the layout shows them all or leaves them all out.
  return {keys};
}

StatusLine LiveView::analog_status() {
  char input[40], pulses[80] = "pulse output off", lines[80];
  std::snprintf(input, sizeof input, "analog input %d mV", board_.analog_input_mv());
  PwmMeter& m = board_.pwm("PB13");
  Time period = 0, high = 0;
  // Without a running output and a measured period the text stays "pulse output off". A duty of
  // 0.25 over 1 ms reads "25.0% of 1.00 ms".
  if (m.running() && m.last_period(period, high))
    std::snprintf(pulses, sizeof pulses, "pulse output %.1f%% of %.2f ms (%.2f V filtered)", 100.0 * m.duty(),
                  to_seconds(period) * 1e3, m.filtered_volts());
  LineTransceivers& l = board_.lines();
  std::snprintf(lines, sizeof lines, "lines %s: RS485 %d, CAN %d, received %d", l.loopback() ? "looped back" : "open",
                l.rs485_bus() ? 1 : 0, l.can_bus() ? 1 : 0, l.received() ? 1 : 0);
  return {{input, 20}, {pulses, 50}, {lines, 46}};
}

}  // namespace sim
