// The firmware library's writable static data, kept as loaded (.data as built,
// .bss zero) and put back on every reset, as the chip's start-up code does.
// Only the part after the RELRO pages is restored: RELRO holds the relocated
// GOT and read-only-after-relocation data, which must stay as the loader left it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class FirmwareImage {
 public:
  // Finds the object that holds the vector table and takes the snapshot once.
  void ensure_snapshot();
  void restore();
  const std::string& path() const { return path_; }
  // The firmware's vector table: 16 core entries, then the interrupt lines.
  using Handler = void (*)();
  const Handler* vectors() const { return vectors_; }
  // Address of one of the firmware's own symbols (C linkage), or null.
  const void* symbol(const char* name) const;
  uintptr_t begin() const { return begin_; }
  // Where the loader put the library (its addresses are this plus their
  // link-time ones) and its GNU build identity as hex, "" when it has none:
  // what ties a table made for this very build to it.
  uintptr_t load_base() const { return load_base_; }
  const std::string& build_id() const { return build_id_; }
  // The identity of the firmware sources it was built from (the same in a
  // Cortex-M0 image of the same sources), "" when it has none.
  std::string source_id() const;
  uintptr_t end() const { return end_; }
  bool contains(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= begin_ && a < end_;
  }

 private:
  bool taken_ = false;
  const Handler* vectors_ = nullptr;
  std::string path_;
  uintptr_t begin_ = 0, end_ = 0;
  uintptr_t load_base_ = 0;
  std::string build_id_;
  std::vector<unsigned char> initial_;
};

FirmwareImage& firmware_image();

}  // namespace sim
