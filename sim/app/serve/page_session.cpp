// The board's thread of vboard serve and the pages' messages to it; see
// page_session.h. What the pages see of it is page_output.cpp's.
#include "app/serve/page_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>

#include "app/terminal/key_input.h"
#include "app/terminal/pacing.h"
#include "app/terminal/signals.h"
#include "app/terminal/terminal_modes.h"
#include "core/stall_guard.h"

namespace sim {

using Json = nlohmann::ordered_json;

namespace {

constexpr Time kSlice = millis(10);

// Whether a thread of this program is stopped by a debugger that traces it:
// the host's gdb holding the firmware's thread at a breakpoint, in its
// non-stop mode (in its all-stop mode every thread stops, the network's too).
bool stopped_by_debugger(long tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "TID (NAME) STATE ...": 't' is a stop for the tracer.
  const char* name_end = std::strrchr(buf, ')');
  return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 't';
}

std::string gdb_json(bool held) { return Json{{"t", "gdb"}, {"held", held}}.dump(); }

}  // namespace

PageSession::PageSession(const ServeArgs& args, const std::string& vcd_path) : args_(args), vcd_path_(vcd_path) {
  factor_ = args.factor;
  mode_ = args.speed == "max" ? Mode::Max : args.speed == "fast" ? Mode::Fast : Mode::Realtime;
  running_mode_ = mode_;
  if (args.speed == "paused") mode_ = Mode::Paused;
}

PageSession::~PageSession() = default;

bool PageSession::start() {
  std::string error;
  if ((args_.show && !show_has_terminal(error)) || !Board::check_options(args_.board, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return false;
  }
  BoardOptions options = args_.board;
  options.vcd_path = vcd_path_;
  // What a person follows in a session, the UART's lines and the pulse
  // outputs among them: not the LCD's bus, which changes all the time and
  // would make the file large quickly.
  options.vcd_signals = {"LED*",   "BUZZER",   "BTN_*",  "PS2_*",    "LCD_LED",     "SW3",
                         "LINE_*", "RS485_EN", "UART_*", "PWM_OUT*", "RESET_CAUSE", "RESETS"};
  board_ = std::make_unique<Board>(options);
  if (!board_->engine_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board_->engine_error().c_str());
    return false;
  }
  if (!board_->vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write the session's VCD file %s\n", vcd_path_.c_str());
    return false;
  }
  board_->uart_line().quiet(true);  // the pages see the garbled bytes themselves
  board_->uart_line().on_byte([this](uint8_t b) { uart_out_ += static_cast<char>(b); });
  board_->uart_line().on_error([this](const std::string& text) {
    uart_error_ = text;
    uart_error_at_ = board_->now();
  });
  font_ = Font::of_firmware();
  log_ = std::make_unique<EventLog>(EventChoice{},
                                    [this](const std::string& line, const char* kind) { event_line(line, kind); });
  board_->on_event([this](const BoardEvent& e) {
    log_->add(e);
    if (e.kind == BoardEvent::Kind::Reset) {
      last_reset_ = e.cause;
      last_reset_at_ = e.time;
      resets_++;
    }
  });
  live_ = std::make_unique<LiveView>(*board_);  // before power-on, to see its reset
  board_->power_on();
  if (!board_->backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board_->backup_error().c_str());
    return false;
  }
  if (args_.attach) {
    debugger_ = args_.attach(*board_);
    if (!debugger_) return false;
  }
  gdb_cache_ = gdb_json(false);
  // The board as the replay's is to start: the date kept in the backup file
  // given as the preset date (the replay does not use the file), and the PC
  // end's line settings as the line took them.
  BoardOptions start = options;
  start.backup_path.clear();
  start.uart_line = board_->uart_line().settings();
  const Bkp& bkp = board_->mcu().bkp;
  if (bkp.general(1) == 0x555A && bkp.general(2) == 0x4545) {
    const int y = static_cast<int>(bkp.general(3)), m = static_cast<int>(bkp.general(4)),
              d = static_cast<int>(bkp.general(5));
    if (y >= 2000 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
      start.preset_year = y;
      start.preset_month = m;
      start.preset_day = d;
    }
  }
  recorder_ = std::make_unique<Recorder>(start);
  publish(true);
  publish_lcd(true);
  return true;
}

void PageSession::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  wake_.notify_all();
}

bool PageSession::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

namespace {

// What lets go of an input that holds something down (a button, a key, a
// mouse button), by what it lets go of; none for the other inputs.
using Held = std::pair<BoardInput::Kind, std::string>;
std::optional<std::pair<Held, BoardInput>> letting_go(const BoardInput& in) {
  using K = BoardInput::Kind;
  BoardInput release = in;
  std::string name;
  switch (in.kind) {
    case K::Hold:
    case K::Release:
      release.kind = K::Release;
      name = button_name(in.button);
      break;
    case K::KeyDown:
    case K::KeyUp:
      release.kind = K::KeyUp;
      name = in.text;
      break;
    case K::MouseButton:
      release.on = false;
      name = mouse_button_name(in.mouse);
      break;
    default: return std::nullopt;
  }
  return std::make_pair(Held{release.kind, name}, release);
}

// Whether the input holds something down, rather than letting it go.
bool holds_down(const BoardInput& in) {
  using K = BoardInput::Kind;
  return in.kind == K::Hold || in.kind == K::KeyDown || (in.kind == K::MouseButton && in.on);
}

}  // namespace

void PageSession::take_message(const std::string& text, const void* page, double arrived) {
  PageMessage m;
  std::string why;
  if (!parse_page_message(text, m, why)) {
    ignore_message(page, why);
    return;
  }
  m.page = page;
  m.arrived = arrived >= 0 ? arrived : wall_seconds();
  m.hold = gdb_held_ ? gdb_holds_.load() : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto release = m.kind == PageMessage::Kind::Input ? letting_go(m.input) : std::nullopt) {
    auto& held = held_[page];
    if (holds_down(m.input)) {
      PageMessage r = m;
      r.input = release->second;
      held[release->first] = r;
    } else {
      held.erase(release->first);
    }
  }
  backlog_[page]++;
  inputs_.push_back(std::move(m));
  wake_.notify_all();
}

void PageSession::ignore_message(const void* page, const std::string& why) {
  const double now = wall_seconds();
  uint64_t unsaid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Ignored& ig = ignored_[page];
    if (ig.last >= 0 && now - ig.last < 1) {
      ig.unsaid++;
      return;
    }
    ig.last = now;
    unsaid = ig.unsaid;
    ig.unsaid = 0;
  }
  if (unsaid == 0) std::fprintf(stderr, "vboard: page message ignored: %s\n", loggable(why).c_str());
  else
    std::fprintf(stderr, "vboard: page message ignored: %s (and %llu more of this page's since the last line)\n",
                 loggable(why).c_str(), static_cast<unsigned long long>(unsaid));
}

bool PageSession::has_room(const void* page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputs_.size() >= kBoardBacklog) return false;
  auto it = backlog_.find(page);
  return it == backlog_.end() || it->second < kPageBacklog;
}

void PageSession::page_left(const void* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  ignored_.erase(page);
  auto it = held_.find(page);
  if (it == held_.end()) return;
  for (const auto& [what, owed] : it->second) {
    PageMessage release = owed;
    release.arrived = wall_seconds();
    release.hold = gdb_held_ ? gdb_holds_.load() : 0;
    inputs_.push_back(release);
    backlog_[page]++;
  }
  held_.erase(it);
  wake_.notify_all();
}

std::deque<PageMessage> PageSession::take_inputs() {
  const Time now = board_->now();
  // A paused board takes them as they come, as it does when nothing held it.
  const bool at_once = mode_ == Mode::Paused && step_end_ <= now;
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<PageMessage> taken;
  while (!inputs_.empty()) {
    PageMessage& m = inputs_.front();
    if (m.hold != 0) {
      // The first input of a hold enters at once; each of the others as long
      // after the one before as it came after it.
      if (m.hold == replay_hold_ && !at_once) {
        const Time due = replay_virtual_ + seconds(std::max(0.0, m.arrived - replay_wall_));
        if (due > now) break;
        replay_virtual_ = due;
      } else {
        replay_virtual_ = now;
      }
      replay_hold_ = m.hold;
      replay_wall_ = m.arrived;
    } else {
      replay_hold_ = 0;
    }
    const auto it = backlog_.find(m.page);
    if (it != backlog_.end() && --it->second == 0) backlog_.erase(it);
    taken.push_back(std::move(m));
    inputs_.pop_front();
  }
  inputs_waiting_ = inputs_.size();
  return taken;
}

void PageSession::watch_hold() {
  const long tid = board_tid_;
  const bool held = (debugger_ && debugger_->holds()) || (tid != 0 && stopped_by_debugger(tid));
  if (held == gdb_held_) return;
  if (held) gdb_holds_++;
  gdb_held_ = held;
  std::string msg = gdb_json(held);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gdb_cache_ = msg;
  }
  broadcast(std::move(msg));
}

std::vector<std::string> PageSession::greeting() {
  Json hello = {{"t", "hello"}, {"version", 1}};
  Json leds = Json::array();
  for (const auto& w : Board::led_wiring()) leds.push_back(w.number);
  hello["leds"] = leds;
  hello["buttons"] = {"SELECT", "UP", "DOWN", "LEFT", "RIGHT"};
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out{hello.dump()};
  // The two backlogs as one, in the order the lines came.
  auto e = events_.begin(), p = pin_events_.begin();
  while (e != events_.end() || p != pin_events_.end())
    out.push_back(p == pin_events_.end() || (e != events_.end() && e->first < p->first) ? (e++)->second
                                                                                        : (p++)->second);
  out.push_back(state_cache_);
  out.push_back(lcd_cache_);
  out.push_back(gdb_cache_);
  return out;
}

bool PageSession::screenshot_png(int scale, std::string& png, std::string& error) {
  LcdFrame frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame = frame_cache_;
  }
  return encode_png(frame, scale, png, error);
}

bool PageSession::session_vcd(std::vector<FilePiece>& vcd, std::string& error) {
  struct Answer {
    std::vector<FilePiece> pieces;
    std::string error;
    bool ok = false;
  };
  std::optional<Answer> a = ask_board<Answer>([this] {
    Answer r;
    r.ok = board_->vcd_snapshot(r.pieces, r.error);
    return r;
  });
  if (!a) {
    error = "the board does not answer";
    return false;
  }
  vcd = std::move(a->pieces);
  error = a->error;
  return a->ok;
}

bool PageSession::scenario_yaml(std::string& yaml) {
  const std::optional<std::string> a = ask_board<std::string>(
      [this] { return recorder_->scenario(board_->now(), LcdText(board_->lcd_frame(), font_)); });
  if (a) yaml = *a;
  return a.has_value();
}

template <typename T>
std::optional<T> PageSession::ask_board(std::function<T()> task) {
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> f = answer->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return std::nullopt;
    tasks_.push_back([task = std::move(task), answer] { answer->set_value(task()); });
    wake_.notify_all();
  }
  if (f.wait_for(answer_timeout_) != std::future_status::ready) return std::nullopt;
  return f.get();
}

void PageSession::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
}

void PageSession::record(const BoardInput& in) {
  if (recorder_->input(board_->now(), in, board_->lcd().version(),
                       [this] { return LcdText(board_->lcd_frame(), font_); }) ||
      recording_cut_told_)
    return;
  recording_cut_told_ = true;
  std::fprintf(stderr, "vboard: the session's recording is full (%zu steps); later inputs are not recorded\n",
               Recorder::kMostSteps);
  publish(true);
}

void PageSession::enter(const PageMessage& m) {
  using K = PageMessage::Kind;
  switch (m.kind) {
    case K::Input: give(m); return;
    case K::Speed:
      mode_ = m.mode == "realtime" ? Mode::Realtime : m.mode == "fast" ? Mode::Fast : Mode::Max;
      running_mode_ = mode_;
      if (m.factor != 0) factor_ = m.factor;
      step_end_ = 0;
      anchor_pace();
      return;
    case K::Pause:
      if (mode_ != Mode::Paused) running_mode_ = mode_;
      mode_ = Mode::Paused;
      step_end_ = 0;
      return;
    case K::Resume:
      if (mode_ != Mode::Paused) return;
      mode_ = running_mode_;
      step_end_ = 0;
      anchor_pace();
      return;
    case K::Step:
      if (mode_ != Mode::Paused) running_mode_ = mode_;
      mode_ = Mode::Paused;
      step_end_ = board_->now() + millis(static_cast<uint64_t>(m.ms));
      return;
  }
}

void PageSession::give(const PageMessage& m) {
  using K = BoardInput::Kind;
  Board& b = *board_;
  BoardInput in = m.input;
  switch (in.kind) {
    case K::Hold:
    case K::Release:
      if (b.buttons().held(in.button) == (in.kind == K::Hold)) return;
      break;
    case K::Turn: {
      // The encoder keeps what it is still to step bounded: turns beyond that
      // are lost, as on a wheel turned faster than its detents are counted.
      const int room = kTurnBacklog - b.encoder().pending();
      const int steps = std::max(-room, std::min(room, in.steps));
      if (steps != in.steps && turns_clipped_.insert(m.page).second)
        std::fprintf(stderr,
                     "vboard: a page turns the encoder faster than it steps; the turns beyond %d steps to "
                     "come are dropped\n",
                     kTurnBacklog);
      if (steps == 0) return;
      in.steps = steps;
      break;
    }
    case K::KeyDown:
    case K::KeyUp: {
      // A browser repeats a held key; the keyboard has its own typematic repeat.
      bool& held = keys_down_[in.text];
      if (held == (in.kind == K::KeyDown)) return;
      held = in.kind == K::KeyDown;
      break;
    }
    case K::MouseMove:
      if (in.dx == 0 && in.dy == 0) return;
      break;
    case K::UartSend: {
      // The bytes wait for the line to take them (feed_uart).
      const size_t room = kUartBacklog - std::min(kUartBacklog, uart_pending_.size());
      if (in.text.size() > room && uart_clipped_.insert(m.page).second)
        std::fprintf(stderr,
                     "vboard: a page sends the UART more than the line carries; what is over %zu KiB "
                     "waiting for the line is dropped\n",
                     kUartBacklog / 1024);
      uart_pending_.append(in.text, 0, std::min(room, in.text.size()));
      return;
    }
    case K::UartLine:
      if (!sim::apply(b, in)) {
        event_line("[" + format_time(b.now()) + "] line settings '" + loggable(in.text) +
                       "' refused (like 115200,8N1 or 9600,8E1); the PC end keeps " + b.uart_line().settings(),
                   "page");
        return;
      }
      uart_error_.clear();
      in.text = b.uart_line().settings();  // as the line took them
      record(in);
      return;
    case K::Sa2:
      if (b.sa2_encoder() == in.on) return;
      break;
    case K::Ps2:
      if (b.ps2_device() == in.device) return;
      break;
    case K::Adc:
      if (b.analog_input_mv() == in.mv) return;
      break;
    case K::Lines:
      if (b.lines().loopback() == in.on) return;
      break;
    case K::Reset:
      // Recorded before the board resets.
      record(in);
      sim::apply(b, in);
      return;
    default: break;
  }
  sim::apply(b, in);
  record(in);
}

// The line takes what it carries in a slice; the rest waits here, as a TCP
// client's bytes wait in its connection.
void PageSession::feed_uart() {
  if (uart_pending_.empty()) return;
  UartLine& line = board_->uart_line();
  const size_t n = std::min(uart_pending_.size(), line.room(kSlice));
  if (n != 0) {
    const std::string bytes = uart_pending_.substr(0, n);
    uart_pending_.erase(0, n);
    const BoardInput in{.kind = BoardInput::Kind::UartSend, .text = bytes};
    sim::apply(*board_, in);
    record(in);
  }
}

// The terminal view's inputs enter between two slices as the pages' do,
// given and recorded alike. A press is held now and let go a person's press
// later, at the end of a slice run to that time: the recording, a hold and a
// release at their virtual times, replays it exactly.
void PageSession::take_terminal_input(const BoardInput& in) {
  using K = BoardInput::Kind;
  PageMessage m;
  m.input = in;
  if (in.kind != K::Press) {
    give(m);
    return;
  }
  if (board_->buttons().held(in.button)) return;
  m.input = {.kind = K::Hold, .button = in.button};
  give(m);
  terminal_releases_.push_back({board_->now() + in.down.value_or(BoardInput::kPersonsPress), in.button});
}

void PageSession::release_terminal_presses() {
  while (!terminal_releases_.empty() && terminal_releases_.front().at <= board_->now()) {
    PageMessage m;
    m.input = {.kind = BoardInput::Kind::Release, .button = terminal_releases_.front().button};
    terminal_releases_.pop_front();
    give(m);
  }
}

int PageSession::run() {
  bool failed = false;
  Board& b = *board_;
  LiveView& live = *live_;
  if (!address_.empty()) live.set_address(address_);
  KeyInput keys(b, live, args_.show, [this](const BoardInput& in) { take_terminal_input(in); });
  if (args_.show) StallGuard::on_stall(give_the_terminal_back);
  board_tid_ = gettid();
  anchor_pace();
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    }
    const std::deque<PageMessage> inputs = take_inputs();
    release_terminal_presses();
    if (args_.show && !keys.poll_keys()) break;
    // The pages' inputs enter here, between two slices.
    for (const PageMessage& m : inputs) enter(m);
    feed_uart();
    run_tasks();
    if (!inputs.empty()) publish(true);

    if (stop_requested()) break;
    if (mode_ == Mode::Paused && step_end_ <= b.now()) {
      const bool stepped = step_end_ != 0;
      step_end_ = 0;
      // What the step brought goes out before the state that ends it.
      log_->advance(b.now());
      publish_lcd(stepped);
      flush_uart(stepped);
      publish(stepped);
      if (args_.show) {
        if (take_resize()) live.resize();
        if (!live.draw()) break;
      }
      try {
        // gdb may stop a board the pages keep paused, too.
        if (debugger_) debugger_->between_slices();
      } catch (const RunEnded&) {
        break;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(50),
                     [this] { return stop_ || inputs_.size() > inputs_waiting_ || !tasks_.empty(); });
      continue;
    }
    if (ahead() > 0) {
      pace();
      continue;
    }
    Time next = b.now() + kSlice;
    if (mode_ == Mode::Paused && step_end_ < next) next = step_end_;
    if (!terminal_releases_.empty() && terminal_releases_.front().at < next) next = terminal_releases_.front().at;
    const double slice_wall = wall_seconds();
    const Time slice_from = b.now();
    const uint64_t holds = gdb_holds_;
    try {
      b.run_until(next);
    } catch (const RunEnded&) {
      // A strict board's failure, said on standard error, or gdb's end of the
      // run (its kill, or an interrupt while it held the board): the run ends.
      failed = b.strict_failure().has_value();
      break;
    }
    log_->advance(b.now());
    flush_uart();
    publish_lcd(false);
    // What the board gives when nothing holds it back, gdb's holds left out.
    if (gdb_holds_ == holds && !gdb_held_) {
      busy_wall_ += wall_seconds() - slice_wall;
      busy_virtual_ += b.now() - slice_from;
    }
    publish(false);
    if (args_.show) {
      if (take_resize()) live.resize();
      if (!live.draw()) break;
    }
    pace();
  }
  if (debugger_) debugger_->finish();
  if (args_.show) live.finish();
  log_->finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  run_tasks();  // the askers already waiting get their answer
  return failed ? 1 : 0;
}

}  // namespace sim
