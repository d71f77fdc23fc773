// Value change dump of the board's nets and resets, for GTKWave and sigrok.
// Times are written in nanoseconds. By default each net is declared in the
// scope "pins" under its own name and again in the scope "board" under the
// board's names for it, with the same identifier code, so an alias costs
// nothing per change. One scope alone can be asked for instead: the board
// scope alone gives every board name a code of its own (a net with two names
// writes each change twice), for readers that keep one channel per code. The
// signals can be chosen by name or glob and the dump kept to a window of
// virtual time, or to the last minutes of a long session in files of its own
// (segments).
// Lines go into a large buffer that is written out in big chunks; every write
// is checked. Leaves out: $dumpoff/$dumpon and any signal but one-bit nets and
// the reset counters.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/net.h"
#include "core/vcd_scope.h"
#include "core/vtime.h"

namespace sim {

class Cpu;

struct VcdOptions {
  std::vector<std::string> signals;  // names or globs (fnmatch) of the signals to record; empty: every one
  // The window of virtual time recorded: every signal's value at `from`, then
  // the changes up to `to` (included); nothing when `from` is after `to`.
  Time from = 0, to = kNever;
  // With a segment length, only the last stretch of the trace is kept: a new
  // file (path.0, path.1, ...) starts every `segment` of virtual time, or
  // sooner once the current one holds segment_bytes, each with the header and
  // every signal's value at its start; only the current and the previous
  // file stay on disk, and snapshot() joins them into one VCD of between one
  // and two segments. 0: one file at the path, the whole trace.
  Time segment = 0;
  uint64_t segment_bytes = 32ull << 20;
  VcdScope scope = VcdScope::Both;  // the scopes that name the signals (see vcd_scope.h)
};

// Bytes to be read as they were when they were taken: a stretch of an open
// file (the descriptor is owned; the file may be removed or grow meanwhile),
// or a short text.
class FilePiece {
 public:
  FilePiece(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  explicit FilePiece(std::string text) : text_(std::move(text)), length_(text_.size()) {}
  FilePiece(FilePiece&& o) noexcept;
  FilePiece& operator=(FilePiece&& o) noexcept;
  FilePiece(const FilePiece&) = delete;
  FilePiece& operator=(const FilePiece&) = delete;
  ~FilePiece();

  uint64_t length() const { return length_; }
  // Up to n bytes from `at` (0 to length()) into p: how many, 0 at the end,
  // -1 with errno when the file cannot be read.
  long read(uint64_t at, char* p, size_t n) const;

 private:
  int fd_ = -1;
  std::string text_;
  uint64_t offset_ = 0, length_ = 0;
};

class VcdWriter {
 public:
  VcdWriter(Cpu& cpu, const std::string& path, VcdOptions options = {});
  // Writes out the rest and closes the file; a failure the program was never
  // told of goes to stderr.
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // False once the file could not be opened or a write failed; error() names
  // the file and the reason. Nothing more is written after a failure.
  bool ok() const {
    told_ = told_ || !error_.empty();
    return error_.empty();
  }
  const std::string& error() const { return error_; }
  // Writes out what is buffered; false if that or an earlier write failed.
  bool flush();

  // Declares the one-bit signals that follow the net, under the net's name and
  // the board's names for it as the scope option has them; a net none of whose
  // names is chosen is left out, and so is one that the scope gives no name
  // (a net without board names, with the board scope alone). Call before
  // start().
  void trace(Net& net, const std::vector<std::string>& board_names = {});
  // Writes the header, and the initial values if the window has begun.
  void start();
  void reset_event(int cause);
  // The chosen names and globs that match no signal at all.
  std::vector<std::string> unmatched() const;
  // The trace so far as one VCD, to be read while recording goes on: the
  // file, or with segments the previous one and the current one after its
  // header. False with the reason when the trace has failed or its files
  // cannot be opened.
  bool snapshot(std::vector<FilePiece>& out, std::string& error);

 private:
  // One identifier code: a net under one name, in the scope pins or board,
  // with the board names that share its code.
  struct Signal {
    Net* net;
    std::string name;
    bool in_board;
    std::vector<std::string> aliases;
    char line[8];  // "0<code>\n": the change line, its first character set per change
    unsigned len;
    bool value;  // the level last heard, written or not
  };
  bool chosen(const std::string& name, std::vector<bool>& matched) const;
  void add_signal(Net& net, const std::string& name, bool in_board, std::vector<std::string> aliases);
  std::string code(size_t index) const;
  void change(Signal& s, bool level);
  void dump_values(Time at);
  void keep_window(Time t);
  bool next_segment(Time at);
  std::string segment_path(uint64_t index) const { return path_ + "." + std::to_string(index); }
  void put_resets();
  void stamp(Time t);
  void put(const std::string& text);
  void room(size_t n) {
    if (used_ + n > kBufferSize) write_out();
  }
  void write_all();
  void write_out();
  void fail(const char* what);

  static constexpr size_t kBufferSize = 1 << 20;
  Cpu& cpu_;
  std::string path_;
  std::string file_;  // the file written now: the path, or the current segment's
  VcdOptions options_;
  std::vector<bool> matched_;  // per chosen name: whether it matched any signal
  int fd_ = -1;
  std::string error_;
  mutable bool told_ = false;  // the program has seen the failure
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  std::vector<std::unique_ptr<Signal>> signals_;  // in the order of their codes
  bool record_cause_ = false, record_count_ = false;
  std::string cause_code_, count_code_;
  int cause_ = 0;
  unsigned resets_ = 0;
  unsigned long long last_ns_ = ~0ull;
  bool started_ = false;
  bool writing_ = false;     // started, and no write has failed
  bool dumped_ = false;      // the values at the window's start are out
  uint64_t file_bytes_ = 0;  // written to the current file
  // With segments: the current one's number and start, where its changes
  // begin (after the header and the values at its start), and the length of
  // the previous file.
  std::string header_;
  uint64_t segment_index_ = 0;
  Time segment_start_ = 0;
  uint64_t body_offset_ = 0, previous_bytes_ = 0;
};

}  // namespace sim
