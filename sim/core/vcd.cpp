// VCD output: the header with its two scopes, the values at the window's start,
// one precomputed line per change into the buffer, and checked writes of the
// buffer to the file. No formatting per change beyond the time stamp's digits.
#include "vcd.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "cpu.h"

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
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot open");
}

// The last lines go out here; a failure nobody has been told of yet goes to
// stderr, since the program can no longer ask.
VcdWriter::~VcdWriter() {
  write_all();
  if (fd_ >= 0 && ::close(fd_) != 0) fail("cannot write");
  if (!error_.empty() && !told_) std::fprintf(stderr, "vboard: %s\n", error_.c_str());
}

void VcdWriter::fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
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

// Every chosen name is tried, so that unmatched() can tell the ones that fit nothing.
bool VcdWriter::chosen(const std::string& name) {
  bool any = options_.signals.empty();
  for (size_t i = 0; i < options_.signals.size(); i++) {
    if (fnmatch(options_.signals[i].c_str(), name.c_str(), 0) == 0) {
      matched_[i] = true;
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

void VcdWriter::trace(Net& net, const std::vector<std::string>& board_names) {
  if (started_) return;
  bool any = chosen(net.name());
  for (const std::string& name : board_names) any = chosen(name) || any;
  if (!any) return;
  auto s = std::make_unique<Signal>();
  s->net = &net;
  s->board_names = board_names;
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
  record_cause_ = chosen("RESET_CAUSE");
  record_count_ = chosen("RESETS");
  cause_code_ = code(signals_.size());
  count_code_ = code(signals_.size() + (record_cause_ ? 1 : 0));
  if (!error_.empty()) return;
  writing_ = true;
  std::string header = "$date virtual board $end\n$version vboard $end\n$timescale 1ns $end\n";
  if (!signals_.empty()) {
    header += "$scope module pins $end\n";
    for (size_t i = 0; i < signals_.size(); i++)
      header += "$var wire 1 " + code(i) + " " + signals_[i]->net->name() + " $end\n";
    header += "$upscope $end\n";
  }
  std::string board;
  for (size_t i = 0; i < signals_.size(); i++) {
    for (const std::string& name : signals_[i]->board_names)
      board += "$var wire 1 " + code(i) + " " + name + " $end\n";
  }
  if (record_cause_) board += "$var wire 2 " + cause_code_ + " RESET_CAUSE $end\n";
  if (record_count_) board += "$var integer 16 " + count_code_ + " RESETS $end\n";
  if (!board.empty()) header += "$scope module board $end\n" + board + "$upscope $end\n";
  header += "$enddefinitions $end\n";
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
    put(std::string("b") + static_cast<char>('0' + ((cause_ >> 1) & 1)) + static_cast<char>('0' + (cause_ & 1)) +
        " " + cause_code_ + "\n");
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
    stamp(t);
    put_resets();
  }
}

}  // namespace sim
