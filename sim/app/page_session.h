// The board of vboard serve and its side of the page protocol (see
// docs/page-protocol.md). The board runs on a thread of its own, in slices of
// 10 ms of virtual time as vboard run does; the pages' messages are read on the
// server's thread, checked and queued, and enter the board at the next slice
// boundary, where the recorder notes them with their virtual time. What the
// pages see (the LCD, the state, events, UART bytes) goes out through one
// callback. Leaves out HTTP and WebSocket (serve.cpp).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "cli.h"
#include "event_log.h"
#include "lcd_view.h"
#include "recorder.h"
#include "terminal_view.h"

namespace sim {

// One message of a page, checked.
struct PageInput {
  enum class Kind {
    Button, Turn, Key, Mouse, MouseButton, Uart, UartLine, Sa2, Ps2, Adc, Loopback, Reset,
    Speed, Pause, Resume, Step
  } kind = Kind::Reset;
  std::string name;  // the button, the PS/2 key's name, the mouse button, the settings, the device, the mode
  bool on = false;   // down; the encoder on SA2; loopback on
  int a = 0, b = 0;  // steps; dx and dy; mV; ms
  int factor = 1;    // for the fast mode
  std::string bytes; // for the UART
};

// Reads a page's text message; false with the reason when it is not one the
// protocol has (malformed JSON, an unknown "t", a missing or bad field).
bool parse_page_message(const std::string& text, PageInput& out, std::string& why);

// The PS/2 key's name (as ps2_key_by_name and the scenario steps know it) of a
// browser's KeyboardEvent.code; empty for a code the keyboard has no key for.
std::string ps2_key_of_code(const std::string& code);

class PageSession {
 public:
  using Send = std::function<void(std::shared_ptr<const std::string>)>;

  // The board of the serve command, recording its VCD into vcd_path.
  PageSession(const ServeArgs& args, const std::string& vcd_path);
  ~PageSession();
  // Builds and powers the board; false after printing why it cannot run.
  bool start();
  // Where the pages are, shown by the terminal view.
  void set_address(const std::string& url) { address_ = url; }
  // Every message to the pages goes here, from the board's thread.
  void set_sender(Send send) { send_ = std::move(send); }

  // The board's thread: runs until stop() or, with the terminal view, until
  // the person quits there. Returns the program's exit status.
  int run();
  void stop();
  // True once run() has returned.
  bool finished() const;

  // From any thread: a page's text message, taken or ignored with a line on
  // stderr. `page` tells the pages apart (what a page holds down it lets go
  // of when it leaves).
  void take_message(const std::string& text, const void* page = nullptr);
  // A page has gone (its tab closed, its connection lost): the buttons, keys
  // and mouse buttons it still held are released, as the person's finger
  // left them with the page.
  void page_left(const void* page);
  // The messages a page gets first: hello, the last event lines, the state
  // and the LCD.
  std::vector<std::string> greeting();
  // The LCD now as a PNG at that scale, as vboard run --screenshot writes it.
  bool screenshot_png(int scale, std::string& png, std::string& error);
  // The VCD of the session's last minutes, as open files to stream from
  // (pieces joined make one VCD); false with the reason when the board does
  // not answer (it has stopped) or the trace failed.
  bool session_vcd(std::vector<FilePiece>& vcd, std::string& error);
  // The session as a scenario; false when the board does not answer.
  bool scenario_yaml(std::string& yaml);

 private:
  enum class Mode { Realtime, Fast, Max, Paused };

  void apply(const PageInput& in);
  void record(const std::string& step);
  void run_tasks();
  bool on_board(const std::function<void()>& task);
  void publish(bool force_state);
  void publish_lcd(bool force);
  void flush_uart(bool force = false);
  void broadcast(std::string msg);
  std::string state_json();
  std::string lcd_json(const LcdFrame& f) const;
  void event_line(const std::string& text);
  void anchor_pace();
  void pace();

  ServeArgs args_;
  std::string vcd_path_, address_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<LiveView> live_;  // the terminal view's picture, for --show
  Font font_;
  Send send_;

  // Shared with the server's threads.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PageInput> inputs_;
  // What each page holds down now: the releases it owes, by kind and name.
  std::map<const void*, std::map<std::pair<PageInput::Kind, std::string>, PageInput>> held_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false, finished_ = false;
  std::string state_cache_, lcd_cache_;
  static constexpr size_t kEventBacklog = 200;
  std::deque<std::string> events_;  // the last event messages, for pages opened later
  LcdFrame frame_cache_;

  // The board's thread alone.
  Mode mode_ = Mode::Realtime;
  Mode running_mode_ = Mode::Realtime;  // what resume goes back to
  int factor_ = 1;
  Time step_end_ = 0;     // while paused: run to here, then stay paused
  double anchor_wall_ = 0;
  Time anchor_virtual_ = 0;
  double ratio_ = 0, ratio_wall_ = 0;
  Time ratio_virtual_ = 0;
  double last_state_ = 0, last_lcd_ = 0, last_uart_ = 0;
  uint64_t lcd_version_sent_ = ~0ull;
  LcdFrame frame_sent_;
  bool lcd_pending_ = true;
  std::string uart_out_;
  std::map<std::string, bool> keys_down_;  // PS/2 keys held from the pages
  ResetCause last_reset_ = ResetCause::PowerOn;
  Time last_reset_at_ = 0;
  uint32_t resets_ = 0;
};

}  // namespace sim
