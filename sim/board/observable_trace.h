// What anyone outside the board's SPI wires could observe, as a digest per
// 10 ms of virtual time: every level change of every MCU pin but the SPI
// clock and data lines and of every expander pin (the LCD's inputs, the LEDs,
// the UART and PS/2 lines...), the SPI frames with their bytes and times, the
// levels of the SPI lines at every chip-select edge, every interrupt entry,
// every board event, and the LCD's picture. Two runs that write the same file
// looked the same from outside, at every instant; the whole-word SPI path is
// checked against the bit-level one this way. Purely a listener: it schedules
// nothing and drives nothing, and it leaves the SPI clock and data lines
// unwatched, so it does not force the bit-level path itself.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

class ObservableTrace {
 public:
  static constexpr Time kWindow = millis(10);

  // Opens the file and attaches to the board, before it is powered on.
  ObservableTrace(Board& board, const std::string& path);
  ~ObservableTrace();
  ObservableTrace(const ObservableTrace&) = delete;
  ObservableTrace& operator=(const ObservableTrace&) = delete;

  // Writes out the windows up to the board's present time and the picture
  // then; false when the file could not be opened or written.
  bool finish();
  bool ok() const { return file_ != nullptr && !failed_; }

  // What is written so far handed to the file (before the process is copied:
  // a copy must not write it again).
  bool flush();

  // Goes on in a new file holding what this one holds so far, this file left
  // as it is: a copy of the process that takes over the board (a scenario
  // that shared its first steps with others) writes the rest of its own
  // trace. False, the trace failed, when either file cannot be used.
  bool continue_in(const std::string& path);

 private:
  enum Kind : uint8_t { Pin, SpiLines, SpiByte, SpiFrameEnd, Irq, Event, Picture };
  void observe(Kind kind, uint32_t id, uint64_t value);
  void observe_at(Time t, Kind kind, uint32_t id, uint64_t value);
  void close_windows_before(Time t);
  void chip_select_changed(bool level);

  Board& board_;
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  Time window_start_ = 0;
  uint64_t digest_;
  uint64_t counts_[7] = {};
  bool any_ = false;
  std::vector<Net*> spi_lines_;
};

}  // namespace sim
