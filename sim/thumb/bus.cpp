// The thumb engine's bus beyond flash and RAM: the image's register accesses
// of the peripheral window and the system control space, which go to the MCU's
// models (a byte or a halfword made from its register's word), and a
// debugger's access to the image's memory: its reads and writes (a software
// breakpoint written into the code) and its watch on the image's RAM accesses.
#include "thumb/thumb_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "thumb/engine_internal.h"

namespace sim::thumb {

// Register accesses. Words go to the models as they are; a byte or halfword
// is taken from the word's read, and written into it (reported once per
// register, since the models' registers are words).
uint32_t ThumbEngine::bus_read(uint32_t addr, unsigned size) {
  const uint32_t word = mcu_.read32(addr & ~3u);
  if (size == 4) return word;
  return (word >> (8 * (addr & 3u))) & ((1u << (8 * size)) - 1);
}

void ThumbEngine::bus_write(uint32_t addr, unsigned size, uint32_t value) {
  if (size == 4) {
    mcu_.write32(addr, value);
    return;
  }
  const uint32_t key = addr & ~3u;
  if (subword_reported_ != key) {
    subword_reported_ = key;
    std::fprintf(stderr, "vboard: a %u-byte write to the register at %s is made a word write\n", size,
                 hex(key).c_str());
  }
  const uint32_t shift = 8 * (addr & 3u), mask = ((1u << (8 * size)) - 1) << shift;
  const uint32_t word = mcu_.read32(key);
  mcu_.write32(key, (word & ~mask) | ((value << shift) & mask));
}

uint64_t ThumbEngine::mmio_read(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->in_access_ = true;
  const uint32_t v = e->bus_read(MCU_PERIPH_BASE + static_cast<uint32_t>(offset), size);
  e->in_access_ = false;
  return v;
}

void ThumbEngine::mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->in_access_ = true;
  e->bus_write(MCU_PERIPH_BASE + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  e->in_access_ = false;
}

uint64_t ThumbEngine::scs_read(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  return e->bus_read(kScsBase + static_cast<uint32_t>(offset), size);
}

void ThumbEngine::scs_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  e->svc_and_bus_++;
  e->bus_write(kScsBase + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

bool ThumbEngine::read_memory(uint32_t addr, void* out, uint32_t size) {
  if (const unsigned char* p = host(addr, size, false)) {
    std::memcpy(out, p, size);
    return true;
  }
  return uc_mem_read(uc_, addr, out, size) == UC_ERR_OK;
}

bool ThumbEngine::write_memory(uint32_t addr, const void* data, uint32_t size) {
  if (addr >= kFlashBase && addr - kFlashBase < kFlashSize && size <= kFlashSize - (addr - kFlashBase)) {
    // A debugger's write into the code (a software breakpoint, a patch).
    std::memcpy(flash_.data() + (addr - kFlashBase), data, size);
    std::memcpy(unicorn_flash_.data() + (addr - kFlashBase), data, size);
    for (uint32_t a = addr & ~1u; a < addr + size; a += 2) {
      flash_timing_[(a - kFlashBase) / 2] = InsnTiming{};
      stub_[(a - kFlashBase) / 2] = false;  // Unicorn now runs what was written
    }
    uc_ctl_remove_cache(uc_, addr, addr + size);
    return true;
  }
  if (unsigned char* p = host(addr, size, true)) {
    std::memcpy(p, data, size);
    return true;
  }
  return uc_mem_write(uc_, addr, data, size) == UC_ERR_OK;
}

void ThumbEngine::set_watch_hook(std::function<void(uint32_t, uint32_t, bool)> fn) {
  watch_hook_ = std::move(fn);
  if (watch_hook_ && ram_hook_ == 0) {
    check(uc_hook_add(uc_, &ram_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(ram_hook), this,
                      kRamBase, kRamBase + kRamSize - 1),
          "watch the RAM");
  } else if (!watch_hook_ && ram_hook_ != 0) {
    uc_hook_del(uc_, ram_hook_);
    ram_hook_ = 0;
  }
}

void ThumbEngine::ram_hook(uc_struct*, int type, uint64_t addr, int size, int64_t, void* self) {
  auto* e = static_cast<ThumbEngine*>(self);
  if (e->watch_hook_) e->watch_hook_(static_cast<uint32_t>(addr), static_cast<uint32_t>(size), type == UC_MEM_WRITE);
}

}  // namespace sim::thumb
