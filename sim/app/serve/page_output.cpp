// What the pages of vboard serve see of the board (its state, the LCD, the
// event lines, the UART's bytes), and the pace the board keeps at the speed
// they chose; see page_session.h.
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/serve/page_session.h"
#include "app/terminal/pacing.h"

namespace sim {

using Json = nlohmann::ordered_json;

namespace {

constexpr double kStatesPerSecond = 10, kLcdsPerSecond = 60;
// UART bytes for the pages are gathered for this long (or this many).
constexpr double kUartGather = 0.02;
constexpr size_t kUartGatherBytes = 4096;

// Virtual time in nanoseconds (a unit is 7.8125 ns).
uint64_t nanos(Time t) { return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * 125 / 16); }

}  // namespace

void PageSession::anchor_pace() {
  anchor_wall_ = wall_seconds();
  anchor_virtual_ = board_->now();
}

// How far virtual time is ahead of the wall clock at the chosen speed, in wall
// seconds (0 at full speed or paused). A board that cannot keep up is not
// raced ahead afterwards: it starts counting afresh.
double PageSession::ahead() {
  if (mode_ == Mode::Max || mode_ == Mode::Paused) return 0;
  const double factor = mode_ == Mode::Fast ? factor_ : 1;
  const double due = anchor_wall_ + to_seconds(board_->now() - anchor_virtual_) / factor;
  const double ahead = due - wall_seconds();
  if (ahead < -0.25) anchor_pace();
  return ahead > 0 ? ahead : 0;
}

// Sleeps until the wall clock has caught up with virtual time, waking early
// for a page's input and at least every 50 ms for the signals that end the
// program. The board runs its next slice only once it is due (run), so inputs
// that come all the time do not race virtual time ahead.
void PageSession::pace() {
  const double wait = std::min(ahead(), 0.05);
  if (wait <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::duration<double>(wait),
                 [this] { return stop_ || inputs_.size() > inputs_waiting_ || !tasks_.empty(); });
}

void PageSession::broadcast(std::string msg) {
  if (send_) send_(std::make_shared<const std::string>(std::move(msg)));
}

// Each line goes to the pages there are, and stays in the backlog that a page
// opened later gets first.
void PageSession::event_line(const std::string& text, const char* kind) {
  std::string msg =
      Json{{"t", "event"}, {"text", text}, {"kind", kind}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string k = kind;
    auto& backlog = k == "led" || k == "buzzer" ? pin_events_ : events_;
    backlog.emplace_back(events_sent_++, msg);
    if (backlog.size() > kEventBacklog) backlog.pop_front();
  }
  broadcast(std::move(msg));
}

std::string PageSession::state_json() {
  Board& b = *board_;
  static const char* const kModes[] = {"realtime", "fast", "max", "paused"};
  Json leds = Json::object();
  for (const auto& w : Board::led_wiring()) leds[std::to_string(w.number)] = b.led(w.number);
  Json j = {
      {"t", "state"},
      {"time_ns", nanos(b.now())},
      {"mode", kModes[static_cast<int>(mode_)]},
      {"factor", factor_},
      {"ratio", ratio_},
      {"reach", reach_},
      {"leds", leds},
      {"buzzer", b.buzzer()},
      {"reset", {{"cause", reset_cause_name(last_reset_)}, {"time_ns", nanos(last_reset_at_)}, {"count", resets_}}},
      {"uart_line", b.uart_line().settings()},
      {"ps2", ps2_device_name(b.ps2_device())},
      {"sa2", b.sa2_encoder()},
      {"adc_mv", b.analog_input_mv()},
      {"loopback", b.lines().loopback()},
      {"recording", recorder_ ? recorder_->complete() : true}};
  // The pulse output on PB13 as the terminal view's meter shows it.
  PwmMeter& m = b.pwm("PB13");
  Time period = 0, high = 0;
  const bool pulses = m.running() && m.last_period(period, high);
  j["pulse"] = {{"running", pulses},
                {"duty", pulses ? std::round(m.duty() * 1e5) / 1e5 : 0.0},
                {"period_ns", pulses ? nanos(period) : 0},
                {"volts", std::round(m.filtered_volts() * 1e3) / 1e3}};
  // Line errors at the PC end's settings within the last virtual second.
  const bool line_errors = !uart_error_.empty() && b.now() - uart_error_at_ <= kUnitsPerSecond;
  j["uart_error"] = line_errors ? uart_error_ : "";
  return j.dump();
}

std::string PageSession::lcd_json(const LcdFrame& f) const {
  uint8_t rows[LcdFrame::kHeight * LcdFrame::kWidth / 8] = {};
  for (int y = 0; y < LcdFrame::kHeight; y++)
    for (int x = 0; x < LcdFrame::kWidth; x++)
      if (f.pixel(x, y)) rows[y * 16 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return Json{{"t", "lcd"},
              {"time_ns", nanos(board_->now())},
              {"backlight", f.backlight},
              {"pixels", base64(rows, sizeof rows)}}
      .dump();
}

void PageSession::publish(bool force_state) {
  const double now = wall_seconds();
  if (now - ratio_wall_ >= 0.5) {
    ratio_ = ratio_wall_ == 0 ? 0 : to_seconds(board_->now() - ratio_virtual_) / (now - ratio_wall_);
    ratio_ = std::round(ratio_ * 1000) / 1000;
    // How fast the slices of the window ran, their waits left out: the most
    // the engine gives (what max achieves); kept while none ran.
    if (busy_wall_ > 0) reach_ = std::round(to_seconds(busy_virtual_) / busy_wall_ * 1000) / 1000;
    busy_wall_ = 0;
    busy_virtual_ = 0;
    ratio_wall_ = now;
    ratio_virtual_ = board_->now();
  }
  if (force_state || now - last_state_ >= 1 / kStatesPerSecond) {
    last_state_ = now;
    std::string s = state_json();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_cache_ = s;
    }
    broadcast(std::move(s));
  }
}

void PageSession::publish_lcd(bool force) {
  const uint64_t version = board_->lcd().version();
  if (version != lcd_version_sent_) {
    const LcdFrame f = board_->lcd_frame();
    lcd_version_sent_ = version;
    if (!(f == frame_sent_)) {
      frame_sent_ = f;
      lcd_pending_ = true;
      std::lock_guard<std::mutex> lock(mutex_);
      frame_cache_ = f;
    }
  }
  const double now = wall_seconds();
  if (!lcd_pending_ && !force) return;
  if (!force && now - last_lcd_ < 1 / kLcdsPerSecond) return;
  last_lcd_ = now;
  lcd_pending_ = false;
  std::string s = lcd_json(frame_sent_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lcd_cache_ = s;
  }
  broadcast(std::move(s));
}

void PageSession::flush_uart(bool force) {
  if (uart_out_.empty()) return;
  const double now = wall_seconds();
  if (!force && uart_out_.size() < kUartGatherBytes && now - last_uart_ < kUartGather) return;
  last_uart_ = now;
  broadcast(Json{{"t", "uart"}, {"data", base64(reinterpret_cast<const uint8_t*>(uart_out_.data()), uart_out_.size())}}
                .dump());
  uart_out_.clear();
}

}  // namespace sim
