// VCD output: the header with its scopes, the values at the window's start,
// one precomputed line per change into the buffer, and checked writes of the
// buffer to the file. No formatting per change beyond the time stamp's digits.
// With segments, the file changes at a segment's end, and a snapshot hands out
// the two last files' bytes.
#include "core/vcd.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/cpu.h"

namespace sim {

namespace {
// Virtual time in whole nanoseconds, the header's timescale.
unsigned long long ns_of(Time t) { return t * 1000ull / (kUnitsPerSecond / 1000000ull); }
}  // namespace

VcdWriter::VcdWriter(Cpu& cpu, const std::string& path, VcdOptions options)
    : cpu_(cpu),
      path_(path),
      options_(std::move(options)),
      matched_(options_.signals.size(), false),
      buffer_(new char[kBufferSize]) {
  file_ = options_.segment != 0 ? segment_path(0) : path;
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot open");
}

FilePiece::FilePiece(FilePiece&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), text_(std::move(o.text_)), offset_(o.offset_), length_(o.length_) {}

FilePiece& FilePiece::operator=(FilePiece&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    text_ = std::move(o.text_);
    offset_ = o.offset_;
    length_ = o.length_;
  }
  return *this;
}

FilePiece::~FilePiece() {
  if (fd_ >= 0) ::close(fd_);
}

long FilePiece::read(uint64_t at, char* p, size_t n) const {
  if (at >= length_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, length_ - at));
  if (fd_ < 0) {
    std::memcpy(p, text_.data() + at, n);
    return static_cast<long>(n);
  }
  while (true) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset_ + at));
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// The last lines go out here; a failure nobody has been told of yet goes to
// stderr, since the program can no longer ask.
VcdWriter::~VcdWriter() {
  write_all();
  if (fd_ >= 0 && ::close(fd_) != 0) fail("cannot write");
  if (!error_.empty() && !told_) std::fprintf(stderr, "vboard: %s\n", error_.c_str());
}

void VcdWriter::fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + file_ + ": " + std::strerror(errno);
  writing_ = false;
}

bool VcdWriter::flush() {
  write_all();
  return ok();
}

void VcdWriter::write_all() {
  // Without a change since the window began, the values at its start are the
  // present ones: they belong in the file now.
  if (writing_ && !dumped_ && cpu_.now() >= options_.from) dump_values(options_.from);
  write_out();
}

void VcdWriter::write_out() {
  size_t done = 0;
  while (done < used_ && error_.empty()) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      file_bytes_ += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      fail("cannot write");
    }
  }
  used_ = 0;
}

void VcdWriter::put(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    room(1);
    const size_t n = std::min(text.size() - done, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, text.data() + done, n);
    used_ += n;
    done += n;
  }
}

std::string VcdWriter::code(size_t index) const {
  // Printable identifier codes '!'..'~', as many characters as needed.
  std::string id;
  do {
    id += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return id;
}

// Every chosen name is tried, so that unmatched() can tell the ones that fit
// nothing; `matched` collects the ones that fit this name.
bool VcdWriter::chosen(const std::string& name, std::vector<bool>& matched) const {
  bool any = options_.signals.empty();
  for (size_t i = 0; i < options_.signals.size(); i++) {
    if (fnmatch(options_.signals[i].c_str(), name.c_str(), 0) == 0) {
      matched[i] = true;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> VcdWriter::unmatched() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < options_.signals.size(); i++)
    if (!matched_[i]) out.push_back(options_.signals[i]);
  return out;
}

// A chosen name counts as matched only where the net is written under some
// name: with the board scope alone, a net the board has no name for is not.
void VcdWriter::trace(Net& net, const std::vector<std::string>& board_names) {
  if (started_) return;
  std::vector<bool> matched(options_.signals.size(), false);
  bool any = chosen(net.name(), matched);
  for (const std::string& name : board_names) any = chosen(name, matched) || any;
  if (!any) return;
  switch (options_.scope) {
    case VcdScope::Both: add_signal(net, net.name(), false, board_names); break;
    case VcdScope::Pins: add_signal(net, net.name(), false, {}); break;
    case VcdScope::Board:
      if (board_names.empty()) return;
      for (const std::string& name : board_names) add_signal(net, name, true, {});
      break;
  }
  for (size_t i = 0; i < matched.size(); i++) matched_[i] = matched_[i] || matched[i];
}

// Each code listens to its net for itself: a net under two codes writes both
// lines at the same time stamp.
void VcdWriter::add_signal(Net& net, const std::string& name, bool in_board, std::vector<std::string> aliases) {
  auto s = std::make_unique<Signal>();
  s->net = &net;
  s->name = name;
  s->in_board = in_board;
  s->aliases = std::move(aliases);
  const std::string id = code(signals_.size());
  s->line[0] = '0';
  std::memcpy(s->line + 1, id.data(), id.size());
  s->line[1 + id.size()] = '\n';
  s->len = static_cast<unsigned>(id.size() + 2);
  Signal* p = s.get();
  net.listen([this, p](bool level) { change(*p, level); });
  signals_.push_back(std::move(s));
}

void VcdWriter::start() {
  started_ = true;
  for (auto& s : signals_) s->value = s->net->level();
  record_cause_ = chosen("RESET_CAUSE", matched_);
  record_count_ = chosen("RESETS", matched_);
  cause_code_ = code(signals_.size());
  count_code_ = code(signals_.size() + (record_cause_ ? 1 : 0));
  if (!error_.empty()) return;
  writing_ = true;
  std::string header = "$date virtual board $end\n$version vboard $end\n$timescale 1ns $end\n";
  std::string pins, board;
  for (size_t i = 0; i < signals_.size(); i++) {
    const Signal& s = *signals_[i];
    (s.in_board ? board : pins) += "$var wire 1 " + code(i) + " " + s.name + " $end\n";
    for (const std::string& name : s.aliases) board += "$var wire 1 " + code(i) + " " + name + " $end\n";
  }
  if (!pins.empty()) header += "$scope module pins $end\n" + pins + "$upscope $end\n";
  if (record_cause_) board += "$var wire 2 " + cause_code_ + " RESET_CAUSE $end\n";
  if (record_count_) board += "$var integer 16 " + count_code_ + " RESETS $end\n";
  if (!board.empty()) header += "$scope module board $end\n" + board + "$upscope $end\n";
  header += "$enddefinitions $end\n";
  header_ = header;
  put(header);
  if (options_.from > options_.to) {
    dumped_ = true;  // an empty window: the header alone
  } else if (cpu_.now() >= options_.from) {
    dump_values(cpu_.now());
  }
}

void VcdWriter::stamp(Time t) {
  const unsigned long long ns = ns_of(t);
  if (ns == last_ns_) return;
  last_ns_ = ns;
  room(24);
  char* p = buffer_.get() + used_;
  *p++ = '#';
  p = std::to_chars(p, p + 21, ns).ptr;
  *p++ = '\n';
  used_ = static_cast<size_t>(p - buffer_.get());
}

// Every recorded signal's value at `at`, as $dumpvars.
void VcdWriter::dump_values(Time at) {
  dumped_ = true;
  segment_start_ = at;
  stamp(at);
  put("$dumpvars\n");
  for (auto& s : signals_) {
    room(sizeof s->line);
    char* p = buffer_.get() + used_;
    std::memcpy(p, s->line, sizeof s->line);
    *p = s->value ? '1' : '0';
    used_ += s->len;
  }
  put_resets();
  put("$end\n");
}

// The cause of the last reset (01 power-on, 10 watchdog, 11 the reset button)
// and a count of resets.
void VcdWriter::put_resets() {
  if (record_cause_) {
    put(std::string("b") + static_cast<char>('0' + ((cause_ >> 1) & 1)) + static_cast<char>('0' + (cause_ & 1)) + " " +
        cause_code_ + "\n");
  }
  if (record_count_) {
    std::string count;
    for (unsigned v = resets_; v != 0; v >>= 1) count.insert(count.begin(), (v & 1) ? '1' : '0');
    put("b" + (count.empty() ? std::string("0") : count) + " " + count_code_ + "\n");
  }
}

// A change is written only inside the window; the first one at or after the
// window's start brings the values at the start out first.
void VcdWriter::change(Signal& s, bool level) {
  if (writing_) {
    const Time t = cpu_.now();
    if (t >= options_.from) {
      if (!dumped_) dump_values(options_.from);
      if (t <= options_.to) {
        if (options_.segment != 0) keep_window(t);
        stamp(t);
        room(sizeof s.line);
        char* p = buffer_.get() + used_;
        std::memcpy(p, s.line, sizeof s.line);
        *p = level ? '1' : '0';
        used_ += s.len;
      }
    }
  }
  s.value = level;
}

void VcdWriter::reset_event(int cause) {
  const Time t = cpu_.now();
  const bool in_window = writing_ && t >= options_.from;
  if (in_window && !dumped_) dump_values(options_.from);
  cause_ = cause;
  resets_++;
  if (in_window && t <= options_.to && (record_cause_ || record_count_)) {
    if (options_.segment != 0) keep_window(t);
    stamp(t);
    put_resets();
  }
}

// Before a change at t: a segment that has run its length ends at its end,
// where the next begins with the values then (nothing changed in between).
// After a long quiet stretch the previous segment is one with no changes. A
// segment that has grown too large ends at t, unless a change at the same
// nanosecond is already in it (time stamps would repeat across the join).
void VcdWriter::keep_window(Time t) {
  if (!writing_ || !dumped_) return;
  if (t >= segment_start_ + options_.segment) {
    const Time k = (t - segment_start_) / options_.segment;
    if (k >= 2 && !next_segment(segment_start_ + (k - 1) * options_.segment)) return;
    next_segment(segment_start_ + options_.segment);
  } else if (file_bytes_ + used_ >= options_.segment_bytes && ns_of(t) != last_ns_) {
    next_segment(t);
  }
}

// The next file is opened first: without a descriptor for it (the program has
// run out for a while), the current segment goes on and the next change tries
// again, rather than the trace failing for good.
bool VcdWriter::next_segment(Time at) {
  const std::string next = segment_path(segment_index_ + 1);
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int open_errno = errno;
  if (fd < 0 && (open_errno == EMFILE || open_errno == ENFILE)) return false;
  write_out();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (error_.empty() && !closed) fail("cannot write");
  if (!error_.empty()) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (fd < 0) {
    file_ = next;
    errno = open_errno;
    fail("cannot open");
    return false;
  }
  fd_ = fd;
  previous_bytes_ = file_bytes_;
  if (segment_index_ >= 1) ::unlink(segment_path(segment_index_ - 1).c_str());
  segment_index_++;
  file_ = next;
  file_bytes_ = 0;
  put(header_);
  dump_values(at);
  body_offset_ = file_bytes_ + used_;
  return true;
}

bool VcdWriter::snapshot(std::vector<FilePiece>& out, std::string& error) {
  out.clear();
  if (options_.segment != 0) keep_window(cpu_.now());
  write_all();
  if (!ok()) {
    error = error_;
    return false;
  }
  auto take = [&](const std::string& path, uint64_t from, uint64_t to) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    out.emplace_back(fd, from, to - from);
    return true;
  };
  if (segment_index_ == 0) return take(file_, 0, file_bytes_);
  // The current segment's changes follow the previous one's. Those at the
  // very time it began carry no stamp of their own (the values at its start
  // have it): the stamp goes between.
  if (!take(segment_path(segment_index_ - 1), 0, previous_bytes_)) return false;
  FilePiece joint("#" + std::to_string(ns_of(segment_start_)) + "\n");
  if (!take(file_, body_offset_, file_bytes_)) return false;
  char first = '#';
  if (out.back().read(0, &first, 1) != 1 || first != '#') out.insert(out.end() - 1, std::move(joint));
  return true;
}

}  // namespace sim
