// The page's messages as vboard serve reads them, the browser's key codes
// against the PS/2 keyboard's keys, the recorder's exact waits and the times
// of a button held from a page, and the bounds on what the pages give the
// board.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "app/scenario/input_steps.h"
#include "app/scenario/values.h"
#include "app/serve/page_session.h"
#include "app/serve/recorder.h"
#include "parts/ps2_keyboard.h"
#include "run_vboard.h"
#include "vcd_edges.h"

namespace {

using K = sim::BoardInput::Kind;
using M = sim::PageMessage::Kind;

TEST(PageMessages, EachKindIsReadWithItsFields) {
  const struct {
    const char* text;
    sim::BoardInput input;
  } inputs[] = {
      {R"({"t":"button","name":"SELECT","down":true})", {.kind = K::Hold, .button = sim::Button::Select}},
      {R"({"t":"button","name":"LEFT","down":false})", {.kind = K::Release, .button = sim::Button::Left}},
      {R"({"t":"turn","steps":-3})", {.kind = K::Turn, .steps = -3}},
      {R"({"t":"key","code":"KeyQ","down":false})", {.kind = K::KeyUp, .text = "q"}},
      {R"({"t":"key","code":"Enter","down":true})", {.kind = K::KeyDown, .text = "ENTER"}},
      // Screen pixels down are counts towards the person.
      {R"({"t":"mouse","dx":5.4,"dy":-2})", {.kind = K::MouseMove, .dx = 5, .dy = 2}},
      {R"({"t":"mouse_button","button":"middle","down":true})",
       {.kind = K::MouseButton, .mouse = sim::MouseButton::Middle, .on = true}},
      {R"({"t":"uart","data":"Y29ubmVjdAo="})", {.kind = K::UartSend, .text = "connect\n"}},
      {R"({"t":"uart_line","settings":"9600,8E1"})", {.kind = K::UartLine, .text = "9600,8E1"}},
      {R"({"t":"sa2","encoder":true})", {.kind = K::Sa2, .on = true}},
      {R"({"t":"ps2","device":"none"})", {.kind = K::Ps2, .device = sim::Ps2Device::None}},
      {R"({"t":"adc","mv":3300})", {.kind = K::Adc, .mv = 3300}},
      {R"({"t":"loopback","on":false})", {.kind = K::Lines, .on = false}},
      {R"({"t":"reset"})", {.kind = K::Reset}},
  };
  for (const auto& c : inputs) {
    sim::PageMessage m;
    std::string why;
    ASSERT_TRUE(sim::parse_page_message(c.text, m, why)) << c.text << ": " << why;
    EXPECT_EQ(m.kind, M::Input) << c.text;
    EXPECT_TRUE(m.input == c.input) << c.text << " read as " << sim::scenario::input_step(m.input);
  }
  const struct {
    const char* text;
    M kind;
    std::string mode;
    int factor, ms;
  } controls[] = {
      {R"({"t":"speed","mode":"fast","factor":20})", M::Speed, "fast", 20, 0},
      {R"({"t":"speed","mode":"max"})", M::Speed, "max", 0, 0},
      {R"({"t":"pause"})", M::Pause, "", 1, 0},
      {R"({"t":"resume"})", M::Resume, "", 1, 0},
      {R"({"t":"step","ms":10000})", M::Step, "", 1, 10000},
  };
  for (const auto& c : controls) {
    sim::PageMessage m;
    std::string why;
    ASSERT_TRUE(sim::parse_page_message(c.text, m, why)) << c.text << ": " << why;
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.mode, c.mode) << c.text;
    EXPECT_EQ(m.factor, c.factor) << c.text;
    EXPECT_EQ(m.ms, c.ms) << c.text;
  }
}

TEST(PageMessages, WhatTheProtocolDoesNotHaveIsRefusedWithAReason) {
  for (const char* text : {"",
                           "{",
                           "null",
                           "[]",
                           R"({"type":"reset"})",
                           R"({"t":7})",
                           R"({"t":"Reset"})",
                           R"({"t":"button","name":"up","down":true})",
                           R"({"t":"button","name":"UP","down":1})",
                           R"({"t":"turn","steps":0})",
                           R"({"t":"turn","steps":-101})",
                           R"({"t":"turn","steps":"2"})",
                           R"({"t":"key","code":"MetaLeft","down":true})",
                           R"({"t":"key","code":"F13","down":true})",
                           R"({"t":"mouse","dx":10001,"dy":0})",
                           R"({"t":"mouse","dx":1})",
                           R"({"t":"mouse_button","button":"back","down":true})",
                           R"({"t":"uart","data":"abc"})",
                           R"({"t":"uart","data":"ab=c"})",
                           R"({"t":"adc","mv":-1})",
                           R"({"t":"ps2","device":"pen"})",
                           R"({"t":"speed","mode":"slow"})",
                           R"({"t":"speed","mode":"fast","factor":1001})",
                           R"({"t":"step","ms":10001})",
                           R"({"t":"loopback"})"}) {
    sim::PageMessage m;
    std::string why;
    EXPECT_FALSE(sim::parse_page_message(text, m, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

// Every key the page may send is a key of the PS/2 keyboard, by the name the
// scenario steps use, with its scan code.
TEST(PageMessages, EveryBrowserKeyCodeIsAPs2Key) {
  std::vector<std::string> codes = {"Enter",          "Escape",         "Backspace",    "Tab",           "Space",
                                    "ShiftLeft",      "ShiftRight",     "ControlLeft",  "ControlRight",  "AltLeft",
                                    "AltRight",       "CapsLock",       "NumLock",      "ArrowUp",       "ArrowDown",
                                    "ArrowLeft",      "ArrowRight",     "Delete",       "Home",          "End",
                                    "PageUp",         "PageDown",       "Insert",       "NumpadEnter",   "NumpadDivide",
                                    "NumpadMultiply", "NumpadSubtract", "NumpadAdd",    "NumpadDecimal", "Minus",
                                    "Equal",          "BracketLeft",    "BracketRight", "Backslash",     "Semicolon",
                                    "Quote",          "Backquote",      "Comma",        "Period",        "Slash"};
  for (char c = 'A'; c <= 'Z'; c++) codes.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; c++)
    codes.push_back(std::string("Digit") + c), codes.push_back(std::string("Numpad") + c);
  for (int f = 1; f <= 12; f++) codes.push_back("F" + std::to_string(f));
  for (const std::string& code : codes) {
    const std::string name = sim::ps2_key_of_code(code);
    sim::Ps2Key key;
    EXPECT_TRUE(!name.empty() && sim::ps2_key_by_name(name, key)) << code << " -> '" << name << "'";
  }
  const struct {
    const char* code;
    uint8_t scan;
    bool extended;
  } known[] = {{"KeyA", 0x1C, false},        {"Digit1", 0x16, false},     {"ArrowUp", 0x75, true},
               {"Numpad8", 0x75, false},     {"NumpadEnter", 0x5A, true}, {"Enter", 0x5A, false},
               {"ControlRight", 0x14, true}, {"F7", 0x83, false},         {"Slash", 0x4A, false},
               {"NumpadDivide", 0x4A, true}};
  for (const auto& k : known) {
    sim::Ps2Key key;
    ASSERT_TRUE(sim::ps2_key_by_name(sim::ps2_key_of_code(k.code), key)) << k.code;
    EXPECT_EQ(key.code, k.scan) << k.code;
    EXPECT_EQ(key.extended, k.extended) << k.code;
  }
  for (const char* code : {"", "Key", "KeyAA", "Keya", "Digit", "Digit10", "F0", "F13", "F1x", "Numpad", "MetaLeft"})
    EXPECT_EQ(sim::ps2_key_of_code(code), "") << code;
}

// The waits of a recording read back as the very same virtual time.
TEST(PageRecorder, WaitsAreExactToTheUnit) {
  for (sim::Time t : {sim::Time{1}, sim::Time{127}, sim::millis(10), sim::millis(10) + 8, sim::seconds(9.71) + 44,
                      sim::seconds(86399) + 127999}) {
    const std::string text = sim::scenario::exact_duration(t);
    sim::Time back = 0;
    ASSERT_TRUE(sim::parse_duration(text, back)) << text;
    EXPECT_EQ(back, t) << text;
  }
  EXPECT_EQ(sim::scenario::exact_duration(sim::millis(100)), "100ms");
}

// Every key and text the recorder writes reads back, by the runner's own
// readers of the steps, as the input it recorded: awkward characters for
// YAML (a backslash, quotes, a colon, a hash, a space) as key names and as
// typed text.
TEST(PageRecorder, AwkwardKeysReadBackAsTheSameKeys) {
  std::vector<sim::BoardInput> inputs;
  for (const char* name : {"\\", "'", " ", ";", "ENTER", "\t"})
    for (K kind : {K::Key, K::KeyDown, K::KeyUp}) inputs.push_back({.kind = kind, .text = name});
  for (const char* text : {"\\", "'", "\"", ":", "#", " ", "a: #b \\'\"", "- x", "\t\n"})
    for (K kind : {K::Type, K::UartSend}) inputs.push_back({.kind = kind, .text = text});
  sim::Recorder recorder{sim::BoardOptions{}};
  for (size_t i = 0; i < inputs.size(); i++) ASSERT_TRUE(recorder.input(sim::millis(i), inputs[i], 0, nullptr));
  const std::string yaml =
      recorder.scenario(sim::millis(inputs.size()), sim::LcdText(sim::LcdFrame{}, sim::Font::of_firmware()));
  std::vector<sim::BoardInput> back;
  for (const YAML::Node& step : YAML::Load(yaml)["steps"])
    for (const auto& kind : sim::scenario::input_step_kinds()) {
      const YAML::Node value = step[kind.name];
      if (!value) continue;
      try {
        back.push_back(kind.read(value, kind.name));
      } catch (const sim::scenario::Malformed& m) {
        ADD_FAILURE() << "line " << m.line << " of the recording: " << m.what << "\n" << yaml;
        return;
      }
    }
  ASSERT_EQ(back.size(), inputs.size()) << yaml;
  for (size_t i = 0; i < inputs.size(); i++)
    EXPECT_TRUE(back[i] == inputs[i]) << sim::scenario::input_step(inputs[i]) << " read back as "
                                      << sim::scenario::input_step(back[i]) << " (" << back[i].text << ")";
}

// The board of vboard serve with its thread, for the tests of what the pages
// send it: the session's VCD goes to a scratch folder.
class PageSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/page-session-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    args_.speed = start_speed();
    session_ = std::make_unique<sim::PageSession>(args_, dir_ + "/session.vcd");
    ASSERT_TRUE(session_->start());
  }
  void TearDown() override {
    stop();
    session_.reset();
    std::filesystem::remove_all(dir_);
  }
  void run() {
    board_ = std::thread([this] { session_->run(); });
  }
  void stop() {
    if (!board_.joinable()) return;
    session_->stop();
    board_.join();
  }
  std::string recording() {
    std::string yaml;
    EXPECT_TRUE(session_->scenario_yaml(yaml));
    return yaml;
  }
  virtual const char* start_speed() const { return "max"; }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }

  sim::ServeArgs args_;
  std::string dir_;
  std::unique_ptr<sim::PageSession> session_;
  // Has to be joined before the fixture is destroyed, since destroying a joinable std::thread ends
  // the program.
  std::thread board_;
};

// Asks the board and gives up; the frame it asked from ends at once (under the
// sanitizer with detect_stack_use_after_return=1 a task writing into it is
// caught).
[[gnu::noinline]] bool ask_and_give_up(sim::PageSession& session) {
  // These locals are what a late task could still write into. Not inlining the function gives them
  // a frame of their own that is gone when it returns.
  std::string yaml, error;
  std::vector<sim::FilePiece> vcd;
  // Both questions are asked before the results are combined, so a first success could not skip
  // the second and two tasks are left behind.
  const bool a = session.scenario_yaml(yaml);
  const bool b = session.session_vcd(vcd, error);
  return a || b;
}

TEST_F(PageSessionTest, AnAskerThatGaveUpLeavesTheBoardNothingOfItsOwn) {
  // The board's thread is not running: nothing answers in time.
  session_->set_answer_timeout(std::chrono::milliseconds(20));
  EXPECT_FALSE(ask_and_give_up(*session_));
  // The board then runs the tasks of the askers that have gone, and answers
  // the next one.
  session_->set_answer_timeout(std::chrono::milliseconds(10000));
  // The two abandoned tasks are still queued when the thread starts; the recording asked for next
  // must come back intact after them.
  run();
  EXPECT_NE(recording().find("name: a recorded session"), std::string::npos);
}

TEST_F(PageSessionTest, APagesMessagesWaitInABoundedQueue) {
  // A page is known by the address passed with its messages, not by the value there, so two ints
  // that are both 0 are two pages.
  const int a = 0, b = 0;
  const std::string press = R"({"t":"button","name":"UP","down":true})";
  // With the board's thread not yet running nothing drains the queue, so exactly kPageBacklog
  // messages fill it.
  for (size_t i = 0; i < sim::PageSession::kPageBacklog; i++) {
    EXPECT_TRUE(session_->has_room(&a)) << i;
    session_->take_message(press, &a);
  }
  EXPECT_FALSE(session_->has_room(&a));
  EXPECT_TRUE(session_->has_room(&b));
  // The board's own queue has its bound too, for many pages together.
  std::vector<int> pages(sim::PageSession::kBoardBacklog / sim::PageSession::kPageBacklog);
  // The elements' addresses serve as separate pages. Together with the full queue of a, they offer
  // more than kBoardBacklog messages even if the division leaves a remainder.
  for (int& p : pages)
    for (size_t i = 0; i < sim::PageSession::kPageBacklog; i++) session_->take_message(press, &p);
  // Page b has sent nothing, so it is the board's bound that refuses it here, not its own.
  EXPECT_FALSE(session_->has_room(&b));
  // Once the board has taken them, there is room again.
  run();
  // Draining happens on the other thread, so this polls for up to 1000 times 10 ms, about 10 s,
  // and leaves as soon as both pages have room.
  for (int i = 0; i < 1000 && !(session_->has_room(&a) && session_->has_room(&b)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(session_->has_room(&a));
  EXPECT_TRUE(session_->has_room(&b));
}

TEST_F(PageSessionTest, TurnsAndUartBytesBeyondWhatTheBoardTakesAreDroppedWithOneLine) {
  const int page = 0;
  const std::string bytes(48000, 'x');
  const std::string data = sim::base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ::testing::internal::CaptureStderr();
  // All messages are queued before run(), so the board finds them waiting together: 500 steps and
  // 144000 UART bytes.
  for (int i = 0; i < 5; i++) session_->take_message(R"({"t":"turn","steps":100})", &page);
  for (int i = 0; i < 3; i++) session_->take_message(R"({"t":"uart","data":")" + data + R"("})", &page);
  run();
  const std::string yaml = recording();
  // The recording is asked for while the thread still runs to answer it. Joining the thread then
  // makes sure its output is complete before the captured text is read.
  stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One turn of the five is taken and recorded; the four dropped ones share a single line.
  EXPECT_EQ(count(yaml, "turn: 100"), 1u) << yaml.substr(0, 2000);
  EXPECT_EQ(count(err, "turns the encoder faster than it steps"), 1u) << err;
  EXPECT_EQ(count(err, "sends the UART more than the line carries"), 1u) << err;
}

// A board that starts paused and runs only the steps the test sends, so that
// each input enters at a virtual time the test knows.
class SteppedPageSessionTest : public PageSessionTest {
 protected:
  const char* start_speed() const override { return "paused"; }
  void SetUp() override {
    PageSessionTest::SetUp();
    session_->set_sender([this](std::shared_ptr<const std::string> msg) {
      const auto j = nlohmann::json::parse(*msg, nullptr, false);
      if (!j.is_object() || j.value("t", "") != "state") return;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = j;
      }
      board_ns_ = j.value("time_ns", uint64_t{0});
    });
    run();
  }
  // The messages, then a step of ms, returning once the board has run it.
  void step(const std::vector<std::string>& messages, int ms) {
    const uint64_t until = board_ns_ + static_cast<uint64_t>(ms) * 1000000;
    for (const std::string& m : messages) session_->take_message(m);
    session_->take_message(R"({"t":"step","ms":)" + std::to_string(ms) + "}");
    for (int i = 0; i < 2000 && board_ns_ < until; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(board_ns_, until) << "the board did not run the step of " << ms << " ms";
  }
  // The last state the pages were sent.
  nlohmann::json state() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_;
  }
  std::atomic<uint64_t> board_ns_{0};
  std::mutex state_mutex_;
  nlohmann::json state_;
};

// A button a page holds is recorded as a hold and a release at the times the
// page gave them, so the replay holds it as long as the person did, not for
// the length of a scenario's press.
TEST_F(SteppedPageSessionTest, AButtonIsRecordedAndReplayedForAsLongAsThePageHeldIt) {
  step({}, 500);
  step({R"({"t":"button","name":"UP","down":true})"}, 237);
  step({R"({"t":"button","name":"UP","down":false})"}, 41);
  const std::string yaml = recording();
  stop();
  EXPECT_EQ(yaml.find("- press:"), std::string::npos) << yaml;
  const size_t hold = yaml.find("- hold: UP\n"), release = yaml.find("- release: UP\n");
  ASSERT_NE(hold, std::string::npos) << yaml;
  ASSERT_NE(release, std::string::npos) << yaml;
  ASSERT_LT(hold, release) << yaml;
  // The waits between the two steps are the time the page held the button.
  std::istringstream between(yaml.substr(hold, release - hold));
  sim::Time held = 0;
  for (std::string line; std::getline(between, line);) {
    const size_t at = line.find("- wait: ");
    if (at == std::string::npos) continue;
    sim::Time t = 0;
    ASSERT_TRUE(sim::parse_duration(line.substr(at + 8), t)) << line;
    held += t;
  }
  // The board's own time when each input entered: to within a block of the
  // firmware, by which a slice can run past its end.
  EXPECT_NEAR(static_cast<double>(held), static_cast<double>(sim::millis(237)), static_cast<double>(sim::micros(1)))
      << yaml;

  // The replay drives the button's pin down and up again the same 237 ms apart.
  const std::string scenario = dir_ + "/session.yaml", vcd = dir_ + "/replay.vcd";
  std::ofstream(scenario) << yaml;
  const VboardRun r =
      run_vboard("scenario " + scenario + " --vcd " + vcd + " --vcd-signals BTN_UP --out " + dir_, "", 120);
  ASSERT_EQ(r.status, 0) << r.out << yaml;
  const std::vector<VcdEdge> edges = vcd_edges(vcd, "BTN_UP");
  ASSERT_EQ(edges.size(), 2u) << r.out;
  EXPECT_EQ(edges[0].level, '0');
  EXPECT_NEAR(static_cast<double>(edges[1].ns - edges[0].ns), 237e6, 1000);
}

// A session on a board started with options away from their defaults, given
// one input of every kind a page has: the recording's board line, its line
// settings and each input's step, as vboard scenario reads them (the waits
// and the checks of the LCD between them left aside). The UART's bytes come
// last: they are recorded as the line takes them, after the other inputs of
// their slice.
class OptionsPageSessionTest : public SteppedPageSessionTest {
 protected:
  void SetUp() override {
    args_.board.hse_fails = true;
    args_.board.sa2_encoder = true;
    args_.board.ps2 = sim::Ps2Device::Mouse;
    args_.board.adc_mv = 1200;
    args_.board.lines_loopback = false;
    args_.board.uart_line = "09600,8E1";
    SteppedPageSessionTest::SetUp();
  }
};

TEST_F(OptionsPageSessionTest, EveryInputIsRecordedAsTheStepThatGivesIt) {
  step({R"({"t":"button","name":"UP","down":true})", R"({"t":"button","name":"UP","down":false})",
        R"({"t":"turn","steps":-3})", R"({"t":"mouse","dx":5,"dy":-2})",
        R"({"t":"mouse_button","button":"right","down":true})", R"({"t":"mouse_button","button":"right","down":false})",
        R"({"t":"sa2","encoder":false})", R"({"t":"ps2","device":"keyboard"})",
        R"({"t":"key","code":"Quote","down":true})", R"({"t":"key","code":"Quote","down":false})",
        R"({"t":"key","code":"Enter","down":true})", R"({"t":"key","code":"Enter","down":false})",
        R"({"t":"uart_line","settings":"19200,7O2"})", R"({"t":"adc","mv":3300})", R"({"t":"loopback","on":true})",
        R"({"t":"reset"})", R"({"t":"uart","data":"YSdcCQEK"})"},
       20);
  const std::string yaml = recording();
  stop();
  std::istringstream lines(yaml);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.find("- wait") == std::string::npos && line.find("- expect_text") == std::string::npos &&
        line.rfind("  #", 0) != 0)
      kept += line + "\n";
  EXPECT_EQ(kept,
            "# A session on the virtual board, recorded by vboard serve: every input with\n"
            "# the virtual time it entered the board. Replay it with vboard scenario FILE.\n"
            "name: a recorded session\n"
            "board: {hse: fail, sa2: encoder, ps2: mouse, adc: 1200mV, lines: open}\n"
            "timing: recorded\n"
            "steps:\n"
            "  - uart_line: \"9600,8E1\"\n"
            "  - hold: UP\n"
            "  - release: UP\n"
            "  - turn: -3\n"
            "  - mouse_move: {dx: 5, dy: 2}\n"
            "  - mouse_button: {button: right, down: true}\n"
            "  - mouse_button: {button: right, down: false}\n"
            "  - sa2: ps2\n"
            "  - ps2: keyboard\n"
            "  - key_down: \'\'\'\'\n"
            "  - key_up: \'\'\'\'\n"
            "  - key_down: \'ENTER\'\n"
            "  - key_up: \'ENTER\'\n"
            "  - uart_line: \"19200,7O2\"\n"
            "  - adc: 3300mV\n"
            "  - lines: loopback\n"
            "  - reset: button\n"
            "  - uart_send: \'a\'\'\\\\\\t\\x01\\n\'\n")
      << yaml;
}

// LED5 changes with every UART byte: a line a second. The pages that connect
// later still get the power-on reset, however many of those came since.
TEST_F(PageSessionTest, ResetLinesOutlastAnyNumberOfPinLines) {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  size_t pin_lines = 0;
  session_->set_sender([&](std::shared_ptr<const std::string> msg) {
    const auto j = nlohmann::json::parse(*msg);
    if (j.value("t", "") != "event") return;
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(j);
    if (j.value("text", "").find("] LED") != std::string::npos) pin_lines++;
  });
  run();
  const size_t enough = sim::PageSession::kEventBacklog + 10;
  // About 2.5 s here; a sanitizer build needs minutes. The bound is for a
  // board that never gets there.
  for (int i = 0; i < 120000; i++) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (pin_lines >= enough) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop();
  const std::vector<std::string> greeting = session_->greeting();
  ASSERT_GE(pin_lines, enough);
  for (const auto& e : events) {
    const std::string text = e.value("text", ""), kind = e.value("kind", "");
    const std::string want = text.find("] reset: ") != std::string::npos  ? "reset"
                             : text.find("] LED") != std::string::npos    ? "led"
                             : text.find("] buzzer") != std::string::npos ? "buzzer"
                                                                          : "?";
    EXPECT_EQ(kind, want) << text;
  }
  std::vector<std::string> backlog;
  for (const std::string& m : greeting) {
    const auto j = nlohmann::json::parse(m);
    if (j.value("t", "") == "event") backlog.push_back(j.value("text", ""));
  }
  ASSERT_EQ(backlog.size(), sim::PageSession::kEventBacklog + 1);
  EXPECT_EQ(backlog.front(), "[0.000000 s] reset: power-on");
  // The rest are the last pin lines, in the order they came.
  std::vector<std::string> pins;
  for (const auto& e : events)
    if (e.value("kind", "") == "led") pins.push_back(e.value("text", ""));
  EXPECT_TRUE(std::equal(backlog.begin() + 1, backlog.end(), pins.end() - sim::PageSession::kEventBacklog));
}

// The state names line errors while they come at the PC end's settings, and
// the pulse output's meter: off on the main menu, pulsing on the ADC/DAC
// screen (at its lowest levels, some 6.6 ms a period).
TEST_F(SteppedPageSessionTest, TheStateNamesLineErrorsAndThePulseOutput) {
  step({}, 5000);
  step({}, 5500);
  EXPECT_EQ(state()["uart_error"], "");
  EXPECT_EQ(state()["pulse"]["running"], false);
  step({R"({"t":"uart_line","settings":"9600,8N1"})"}, 500);
  EXPECT_EQ(state()["uart_error"], "UART line at 9600,8N1: framing error; does the board use other line settings?");
  step({R"({"t":"uart_line","settings":"115200,8N1"})"}, 500);
  EXPECT_EQ(state()["uart_error"], "");

  const std::string down = R"({"t":"button","name":"DOWN","down":)";
  for (int i = 0; i < 5; i++) {
    step({down + "true}"}, 150);
    step({down + "false}"}, 150);
  }
  step({R"({"t":"button","name":"SELECT","down":true})"}, 150);
  step({R"({"t":"button","name":"SELECT","down":false})"}, 1000);
  const nlohmann::json pulse = state()["pulse"];
  EXPECT_EQ(pulse["running"], true) << pulse;
  EXPECT_GT(pulse["period_ns"].get<double>(), 5e6) << pulse;
  EXPECT_LT(pulse["period_ns"].get<double>(), 10e6) << pulse;
  EXPECT_GT(pulse["duty"].get<double>(), 0) << pulse;
  EXPECT_LT(pulse["duty"].get<double>(), 1) << pulse;
  EXPECT_GT(pulse["volts"].get<double>(), 0) << pulse;
  EXPECT_LT(pulse["volts"].get<double>(), 3.3) << pulse;
}

TEST_F(PageSessionTest, IgnoredMessagesAreOneLineAPageASecond) {
  const int a = 0, b = 0;
  ::testing::internal::CaptureStderr();
  // The board's thread is not started: these messages are refused within take_message itself. The
  // first prints its line at once and the other 999 are only counted.
  for (int i = 0; i < 1000; i++) session_->take_message("not json", &a);
  session_->take_message(R"({"t":"jump"})", &b);
  // A little over the one second for which a page's further lines are held back, so the next
  // message from a prints again and carries the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  session_->take_message(R"({"t":"jump"})", &a);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The three lines are a's first, b's own, which a's flood does not hold back, and a's line after
  // the pause.
  EXPECT_EQ(count(err, "\n"), 3u) << err;
  EXPECT_EQ(count(err, "page message ignored: not JSON\n"), 1u) << err;
  // Both pages sent "jump", but only b's line ends right after it; a's goes on with the 999 held
  // back, so the newline in the pattern matches once.
  EXPECT_EQ(count(err, "page message ignored: unknown \"t\": \"jump\"\n"), 1u) << err;
  EXPECT_EQ(count(err, "(and 999 more of this page's since the last line)"), 1u) << err;
}

}  // namespace
