// The board of vboard serve and its side of the page protocol (see
// docs/page-protocol.md). The board runs on a thread of its own, in slices of
// 10 ms of virtual time as vboard run does; the pages' messages are read on the
// server's thread, checked and queued, and enter the board at the next slice
// boundary, where the recorder notes them with their virtual time, as it notes
// the keys of the terminal view (--show), read there too. What the pages see
// (the LCD, the state, events, UART bytes) goes out through one callback
// (page_output.cpp). gdb may hold the board meanwhile (on the image through
// its port, natively as the host's debugger of the board's thread): the pages
// are told, and their inputs wait for the board to run again. Leaves out HTTP
// and WebSocket (server.h).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/serve/debugger.h"
#include "app/serve/page_messages.h"
#include "app/serve/recorder.h"
#include "app/serve/serve.h"
#include "app/terminal/event_log.h"
#include "app/terminal/live_view.h"
#include "board/board.h"
#include "board/lcd_view.h"

namespace sim {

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
  // of when it leaves). `arrived`: when it came, in wall_seconds() (now
  // unless given).
  void take_message(const std::string& text, const void* page = nullptr, double arrived = -1);
  // A page's message that is ignored, for `why`: one line on stderr a second
  // for each page at most, with the count of those left unsaid.
  void ignore_message(const void* page, const std::string& why);
  // Whether the board takes more of this page's messages now. A page's
  // messages wait for the board in a queue of bounded length, and the board's
  // own queue is bounded too: the server reads no more of a page's messages
  // until there is room, so that a page that sends faster than the board
  // applies is slowed by its WebSocket.
  bool has_room(const void* page) const;
  // A page has gone (its tab closed, its connection lost): the buttons, keys
  // and mouse buttons it still held are released, as the person's finger
  // left them with the page.
  void page_left(const void* page);
  // The messages a page gets first: hello, the last event lines, the state,
  // the LCD and whether gdb holds the board.
  std::vector<std::string> greeting();
  // From the network's thread, every 50 ms: whether gdb holds the board (the
  // debugger given to the board, or the host's gdb that stopped the board's
  // thread), told to the pages when it changes. The inputs that come while
  // it holds the board enter once the board runs again, spaced as they came
  // (a click keeps its length), before those that come after.
  void watch_hold();
  // The LCD now as a PNG at that scale, as vboard run --screenshot writes it.
  bool screenshot_png(int scale, std::string& png, std::string& error);
  // The VCD of the session's last minutes, as open files to stream from
  // (pieces joined make one VCD); false with the reason when the board does
  // not answer (it has stopped) or the trace failed.
  bool session_vcd(std::vector<FilePiece>& vcd, std::string& error);
  // The session as a scenario; false when the board does not answer.
  bool scenario_yaml(std::string& yaml);
  // How long the askers above wait for the board's answer (10 s).
  void set_answer_timeout(std::chrono::milliseconds t) { answer_timeout_ = t; }

  // Bounds of what waits for the board.
  static constexpr size_t kPageBacklog = 256;    // messages of one page
  static constexpr size_t kBoardBacklog = 4096;  // messages of every page
  // UART bytes from the pages that wait for the line (5.7 s of it at 115200
  // baud); what a page sends beyond that is dropped, with a line on stderr.
  static constexpr size_t kUartBacklog = 64 * 1024;
  static constexpr int kTurnBacklog = 100;  // encoder steps still to come
  // The event lines a page opened later gets: the last of the pins' (LEDs,
  // buzzer), and as many of the rest (resets, Ethernet, the pages' own).
  static constexpr size_t kEventBacklog = 200;

 private:
  enum class Mode { Realtime, Fast, Max, Paused };

  // A page's message taken by the board, between two slices.
  void enter(const PageMessage& m);
  // An input from a page given to the board and recorded, unless the board
  // is as it asks already.
  void give(const PageMessage& m);
  void record(const BoardInput& in);
  // An input of the terminal view (--show), and the releases of its presses
  // that are due.
  void take_terminal_input(const BoardInput& in);
  void release_terminal_presses();
  void run_tasks();
  // Runs `task` on the board's thread between two slices and waits for its
  // answer; none when the board has stopped or does not answer in time. The
  // task owns what it works on (it may run after the asker has given up), so
  // it takes nothing of the asker's by reference.
  template <typename T>
  std::optional<T> ask_board(std::function<T()> task);
  // The pages' inputs for the next slice, in order: those that are due (see
  // watch_hold).
  std::deque<PageMessage> take_inputs();
  // What the pages sent to the UART, handed to the line as it carries it.
  void feed_uart();
  void publish(bool force_state);
  void publish_lcd(bool force);
  void flush_uart(bool force = false);
  void broadcast(std::string msg);
  std::string state_json();
  std::string lcd_json(const LcdFrame& f) const;
  // An event line for the pages, with its kind: those of vboard run --events
  // ("reset", "led", "buzzer", "ethernet") or "page", a line on a page's input.
  void event_line(const std::string& text, const char* kind);
  void anchor_pace();
  double ahead();
  void pace();

  ServeArgs args_;
  std::string vcd_path_, address_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<LiveView> live_;  // the terminal view's picture, for --show
  // Destroyed before the board; its finish() is the board's thread's.
  std::unique_ptr<BoardDebugger> debugger_;
  Font font_;
  Send send_;

  // Shared with the server's threads.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PageMessage> inputs_;
  size_t inputs_waiting_ = 0;              // of inputs_, those of a hold not due yet at the last take
  std::map<const void*, size_t> backlog_;  // the messages of inputs_, by page
  // The lines on ignored messages, by page: when the last was written and how
  // many were ignored since without one.
  struct Ignored {
    double last = -1;
    uint64_t unsaid = 0;
  };
  std::map<const void*, Ignored> ignored_;
  std::chrono::milliseconds answer_timeout_{10000};
  // What each page holds down now: the releases it owes, by kind and name.
  std::map<const void*, std::map<std::pair<BoardInput::Kind, std::string>, PageMessage>> held_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false, finished_ = false;
  std::string state_cache_, lcd_cache_, gdb_cache_;
  // The last event messages, for pages opened later, by their number among
  // all of them: the pins' lines in a backlog of their own, so that a pin that
  // keeps changing never pushes the resets and the rest out.
  std::deque<std::pair<uint64_t, std::string>> events_, pin_events_;
  uint64_t events_sent_ = 0;
  LcdFrame frame_cache_;

  // Whether gdb holds the board, as watch_hold() saw it last, and how many
  // holds there have been; the board's thread's id (0 before it runs).
  std::atomic<bool> gdb_held_{false};
  std::atomic<uint64_t> gdb_holds_{0};
  std::atomic<long> board_tid_{0};

  // The board's thread alone.
  Mode mode_ = Mode::Realtime;
  Mode running_mode_ = Mode::Realtime;  // what resume goes back to
  int factor_ = 1;
  Time step_end_ = 0;  // while paused: run to here, then stay paused
  // The inputs of a hold, entering as they came: the hold, and the wall and
  // virtual time at which the last of them was due.
  uint64_t replay_hold_ = 0;
  double replay_wall_ = 0;
  Time replay_virtual_ = 0;
  // How fast the board runs when nothing holds it back: the slices' virtual
  // and wall time since the last state's figure, its waits left out.
  Time busy_virtual_ = 0;
  double busy_wall_ = 0, reach_ = 0;
  double anchor_wall_ = 0;
  Time anchor_virtual_ = 0;
  double ratio_ = 0, ratio_wall_ = 0;
  Time ratio_virtual_ = 0;
  double last_state_ = 0, last_lcd_ = 0, last_uart_ = 0;
  uint64_t lcd_version_sent_ = ~0ull;
  LcdFrame frame_sent_;
  bool lcd_pending_ = true;
  std::string uart_out_;
  // The PC end's last line error at its present settings and when it came:
  // the pages say so while errors keep coming.
  std::string uart_error_;
  Time uart_error_at_ = 0;
  std::map<std::string, bool> keys_down_;  // PS/2 keys held from the pages
  std::string uart_pending_;               // the pages' UART bytes the line has not taken yet
  std::set<const void*> turns_clipped_;    // pages told that their turns outran the encoder
  std::set<const void*> uart_clipped_;     // pages told that their UART bytes outran the line
  struct Release {
    Time at;
    Button button;
  };
  std::deque<Release> terminal_releases_;  // the terminal view's presses still to let go, in time order
  bool recording_cut_told_ = false;
  ResetCause last_reset_ = ResetCause::PowerOn;
  Time last_reset_at_ = 0;
  uint32_t resets_ = 0;
};

}  // namespace sim
