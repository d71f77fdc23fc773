// Value change dump of the board's nets and resets, for GTKWave. Times are
// written in nanoseconds; every change is appended as it happens.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "net.h"
#include "vtime.h"

namespace sim {

class Cpu;

class VcdWriter {
 public:
  VcdWriter(Cpu& cpu, const std::string& path);
  ~VcdWriter();
  bool ok() const { return file_ != nullptr; }
  // Declares a one-bit signal that follows the net; call before start().
  void trace(Net& net);
  // Writes the header and the initial values.
  void start();
  void reset_event(int cause);

 private:
  std::string id_of(size_t index) const;
  void stamp();
  Cpu& cpu_;
  FILE* file_ = nullptr;
  std::vector<Net*> nets_;
  size_t reset_index_ = 0;
  unsigned resets_ = 0;
  unsigned long long last_ns_ = ~0ull;
  bool started_ = false;
};

}  // namespace sim
