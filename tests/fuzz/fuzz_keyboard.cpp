// Fuzz target: the firmware's PS/2 keyboard receiver and scan-code decoder
// (keyboard.cpp) on the stand-in chip. Each input byte other than 0x00 is a
// frame the keyboard sends (start, eight data bits, odd parity, stop, one call
// of keyboard_IRQProc per falling clock edge), followed by one main-loop pass
// of keyboard_GetKey. 0x00 is never a key, so it starts a line event, chosen by
// the next byte X:
//   X & 7 = 0  a frame carrying 0x00 (the keyboard's overrun code)
//           1  a frame carrying the byte after X, with a wrong parity bit
//           2  the same frame losing clock edge (X >> 3) % 11
//           3  the same frame with a stop bit of 0
//           4  the same frame cut off after 1 + (X >> 3) % 10 edges, then 3 ticks of silence
//           5  the same without the silence
//           6  silence: the tick advances by 1 + (X >> 3)
//           7  by (X >> 3) & 3: keyboard_Init (the keyboard gets the lines back);
//              the main loop turns busy or back (no decoding while busy); a
//              lone clock edge with data (X >> 5) & 1; 1 + (X >> 5) passes that
//              take raw bytes from the queue with KB_GetByte.
// Frames follow each other about 1 ms apart (the tick, 2 ms, advances every
// second frame). Checked: TIMER1's interrupt is enabled after every call. While
// what the receiver makes of the line is predictable since the last
// keyboard_Init (damage so far cost only the damaged frames), the queue holds
// exactly the whole frames' bytes (a full 256-byte queue refusing the newest;
// the raw passes compare byte for byte), a pass with nothing queued gives no
// key, and a key code right after a release prefix 0xF0 gives no key. After
// any input, 2 ticks of silence realign the receiver, and keyboard_Init starts
// the decoder afresh.
#include <deque>
#include <string>
#include <vector>

#include "console.h"
#include "fake_mcu.h"
#include "fuzz_target.h"
#include "keyboard.h"

namespace {

constexpr size_t kQueueSize = 256;

std::string hex_list(const std::vector<unsigned>& v) {
  std::string s;
  char buf[8];
  for (unsigned b : v) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    s += buf;
  }
  return s;
}

enum class Fault { None, Parity, LostEdge, Stop, Cut };

class Line {
 public:
  // The tick goes on from one input to the next, and every input starts long
  // after the last one's edges, so no input sees another's.
  void start() {
    fake_mcu::reset();
    tick_ += 1000;
    fake_mcu::set_tick(tick_);
    frames_ = 0;
    busy_ = false;
    init();
  }

  void init() {
    keyboard_Init();
    check_enabled("keyboard_Init");
    // A burst under way when the keyboard gets the lines back is dropped
    // until the line goes quiet.
    dropping_ = tick_ - last_edge_ <= 1;
    clean_ = true;
    pending_.clear();
    last_ = -1;
    before_last_ = -1;
  }

  // A frame; with Fault::Cut only its first n edges, and with `quiet` over a
  // tick of silence after them, which starts the receiver afresh.
  void frame(uint8_t byte, Fault fault = Fault::None, unsigned n = 0, bool quiet = false) {
    bool bits[11];
    bits[0] = false;
    unsigned ones = 0;
    for (int i = 0; i < 8; i++) {
      bits[1 + i] = (byte >> i) & 1u;
      ones += bits[1 + i];
    }
    bits[9] = ones % 2 == 0;
    bits[10] = true;
    if (fault == Fault::Parity) bits[9] = !bits[9];
    if (fault == Fault::Stop) bits[10] = false;
    // The receiver drops a frame with a wrong parity bit and stays aligned; it
    // takes the next frame's start bit for the stop bit of a frame that lost a
    // data, parity or stop edge, drops it and goes on in step. After a wrong
    // stop bit, a cut frame or a lost start edge, what follows is not
    // predicted here until keyboard_Init.
    if (fault == Fault::Stop || (fault == Fault::Cut && !quiet) || (fault == Fault::LostEdge && n == 0)) clean_ = false;
    if (tick_ - last_edge_ > 1) dropping_ = false;
    for (unsigned i = 0; i < 11; i++) {
      if (fault == Fault::LostEdge && i == n) continue;
      if (fault == Fault::Cut && i >= n) break;
      edge(bits[i]);
    }
    if (fault == Fault::None && byte != 0 && !dropping_ && pending_.size() < kQueueSize) pending_.push_back(byte);
    if (quiet) advance(3);
    if (++frames_ % 2 == 0) advance(1);
    if (!busy_) pass();
  }

  void edge(bool data) {
    FUZZ_CHECK(fake_mcu::irq_enabled(TIMER1_IRQn), "a clock edge while TIMER1's interrupt is disabled");
    fake_mcu::set_ps2_data(data);
    keyboard_IRQProc();
    last_edge_ = tick_;
  }

  void glitch(bool data) {
    clean_ = false;
    edge(data);
  }

  void advance(unsigned ticks) {
    tick_ += ticks;
    fake_mcu::set_tick(tick_);
  }

  void toggle_busy() { busy_ = !busy_; }

  // One main-loop pass: a byte decoded, if one waits.
  void pass() {
    const unsigned key = keyboard_GetKey();
    check_enabled("keyboard_GetKey");
    if (!clean_) return;
    if (pending_.empty()) {
      FUZZ_CHECK(key == 0, "a key (" + hex_list({key}) + ") from an empty queue");
      return;
    }
    const unsigned b = pending_.front();
    pending_.pop_front();
    // A keyboard never sends 0xF0 twice, so 0xF0 after 0xF0 is no release prefix.
    if (last_ == 0xF0 && before_last_ != 0xF0)
      FUZZ_CHECK(key == 0, "the key code " + hex_list({b}) + " of a release gave the key" + hex_list({key}));
    before_last_ = last_;
    last_ = static_cast<int>(b);
  }

  // A pass that takes the next byte from the queue as it came, past the decoder.
  void raw_pass() {
    const unsigned b = KB_GetByte();
    check_enabled("KB_GetByte");
    if (!clean_) return;
    const unsigned want = pending_.empty() ? 0 : pending_.front();
    if (!pending_.empty()) pending_.pop_front();
    FUZZ_CHECK(b == want, "the queue gave" + hex_list({b}) + " where" + hex_list({want}) + " was sent");
  }

  // After whatever came, quiet and then clean frames come out of the raw
  // receiver whole; everything queued before them is taken first.
  void check_realigns() {
    busy_ = true;
    advance(2);
    int drained = 0;
    while (KB_GetByte() != 0) FUZZ_CHECK(++drained <= static_cast<int>(kQueueSize), "the queue holds more than 256");
    check_enabled("KB_GetByte");
    const std::vector<unsigned> sent = {0x1C, 0xF0, 0x1C};
    for (unsigned b : sent) frame(static_cast<uint8_t>(b));
    std::vector<unsigned> got;
    for (size_t i = 0; i <= sent.size(); i++) got.push_back(KB_GetByte());
    FUZZ_CHECK(got == std::vector<unsigned>({0x1C, 0xF0, 0x1C, 0}),
               "after 2 ticks of quiet, 1C F0 1C was received as" + hex_list(got));
  }

  // keyboard_Init forgets any Shift, prefix and queued byte: A, released;
  // Shift-A; the up arrow, released; A again.
  void check_fresh_start() {
    advance(3);
    init();
    busy_ = true;
    const std::vector<unsigned> codes = {0x1C, 0xF0, 0x1C, 0x12, 0x1C, 0xF0, 0x1C, 0xF0,
                                         0x12, 0xE0, 0x75, 0xE0, 0xF0, 0x75, 0x1C};
    const std::vector<unsigned> want = {'a', 0, 0, 0, 'A', 0, 0, 0, 0, 0, KEY_UP, 0, 0, 0, 'a'};
    std::vector<unsigned> got;
    for (unsigned b : codes) {
      frame(static_cast<uint8_t>(b));
      got.push_back(keyboard_GetKey());
    }
    FUZZ_CHECK(got == want, "after keyboard_Init the probe keys decoded as" + hex_list(got));
  }

 private:
  void check_enabled(const char* after) {
    FUZZ_CHECK(fake_mcu::irq_enabled(TIMER1_IRQn), std::string("TIMER1's interrupt left disabled after ") + after);
  }

  unsigned tick_ = 0, last_edge_ = 0, frames_ = 0;
  bool busy_ = false, dropping_ = false, clean_ = true;
  std::deque<unsigned> pending_;      // bytes queued and not yet decoded, while clean
  int last_ = -1, before_last_ = -1;  // the decoder's last two bytes since keyboard_Init
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Line line;
  line.start();
  for (size_t i = 0; i < size; i++) {
    if (data[i] != 0) {
      line.frame(data[i]);
      continue;
    }
    if (++i == size) break;
    const unsigned x = data[i], arg = x >> 3;
    // A damaged frame carries the byte after X.
    auto payload = [&] { return i + 1 < size ? data[++i] : uint8_t{0x1C}; };
    switch (x & 7u) {
      case 0: line.frame(0); break;
      case 1: line.frame(payload(), Fault::Parity); break;
      case 2: line.frame(payload(), Fault::LostEdge, arg % 11); break;
      case 3: line.frame(payload(), Fault::Stop); break;
      case 4: line.frame(payload(), Fault::Cut, 1 + arg % 10, true); break;
      case 5: line.frame(payload(), Fault::Cut, 1 + arg % 10); break;
      case 6: line.advance(1 + arg); break;
      default:
        switch (arg & 3u) {
          case 0: line.init(); break;
          case 1: line.toggle_busy(); break;
          case 2: line.glitch((arg >> 2) & 1u); break;
          default:
            for (unsigned n = 0; n < 1 + (arg >> 2); n++) line.raw_pass();
            break;
        }
        break;
    }
  }
  line.check_realigns();
  line.check_fresh_start();
  return 0;
}
