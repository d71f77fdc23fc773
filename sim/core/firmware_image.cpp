// Locating the firmware's writable segment with dl_iterate_phdr, and restoring it.
#include "core/firmware_image.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Filled in by visit() for the one object it accepts, then copied out by ensure_snapshot(). All
// addresses are run-time ones, and begin..end is half open.
struct Search {
  void* vectors = nullptr;
  bool found = false;
  std::string path;
  uintptr_t begin = 0, end = 0;
  uintptr_t base = 0;
  std::string build_id;
};

// The NT_GNU_BUILD_ID note among the object's loaded notes, as hex.
std::string build_id_of(const struct dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    // Each note is a header, a name and a descriptor, the last two padded to 4 bytes. With a
    // 12-byte header, a 4-byte name and a 20-byte descriptor, desc is at 16 and next at 36.
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* n = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + ((n->n_namesz + 3) & ~3u);
      const unsigned char* next = desc + ((n->n_descsz + 3) & ~3u);
      // Sizes that run past the segment end the walk before the name or descriptor is read.
      if (next > end) break;
      if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned j = 0; j < n->n_descsz; j++) {
          hex += kHex[desc[j] >> 4];
          hex += kHex[desc[j] & 15];
        }
        return hex;
      }
      p = next;
    }
  }
  return "";
}

// Uses p_memsz, not the file size, so addresses in .bss count as inside too.
bool in_object(const struct dl_phdr_info* info, uintptr_t a) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && a >= lo && a < lo + ph.p_memsz) return true;
  }
  return false;
}

// The firmware is the loaded object that defines the vector table itself. The
// program never names the table directly: that would give it a copy of its own.
int visit(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  // RTLD_NOLOAD only yields a handle to what is already loaded; the dlclose() below gives back
  // that extra reference and the object stays mapped.
  void* handle = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  void* table = dlsym(handle, "__vector_table");
  dlclose(handle);
  // dlsym() on a handle also searches the object's dependencies, so a library merely linked
  // against the firmware would find the table too. The address check rules it out.
  if (table == nullptr || !in_object(info, reinterpret_cast<uintptr_t>(table))) return 0;
  s->vectors = table;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO) relro_end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
  }
  // Protection works on whole pages, so the end is rounded up: with 4096-byte pages 0x3df8 becomes
  // 0x4000. Without RELRO it stays 0 and neither branch below moves lo.
  relro_end = (relro_end + page - 1) & ~(page - 1);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    const uintptr_t hi = lo + ph.p_memsz;
    // For a segment 0x3d00..0x5000 and relro_end 0x4000, the range kept is 0x4000..0x5000. Writing
    // below that would fault, as those pages are read-only by now.
    if (relro_end > lo && relro_end <= hi) lo = relro_end;
    else if (relro_end > hi) lo = hi;  // wholly RELRO: nothing to restore
    s->begin = lo;
    s->end = hi;
  }
  s->found = true;
  s->path = info->dlpi_name;
  s->base = info->dlpi_addr;
  s->build_id = build_id_of(info);
  // Nonzero ends dl_iterate_phdr(), so the first matching object wins.
  return 1;
}

// Byte loops the sanitizer leaves alone: the image spans the redzones it keeps
// between instrumented globals.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile unsigned char* dst, const volatile unsigned char* src,
                                                        size_t n) {
  // The volatile accesses keep the compiler from turning the loop into a memcpy() call, which the
  // sanitizer would check.
  for (size_t i = 0; i < n; i++) dst[i] = src[i];
}

}  // namespace

void FirmwareImage::ensure_snapshot() {
  // A second snapshot would record data the firmware has already changed, and resets would then
  // restore that.
  if (taken_) return;
  Search s;
  dl_iterate_phdr(visit, &s);
  if (!s.found) {
    std::fprintf(stderr, "vboard: no firmware library with a vector table is loaded\n");
    std::abort();
  }
  vectors_ = static_cast<const Handler*>(s.vectors);
  path_ = s.path;
  begin_ = s.begin;
  end_ = s.end;
  load_base_ = s.base;
  build_id_ = s.build_id;
  initial_.resize(end_ - begin_);
  copy_bytes(initial_.data(), reinterpret_cast<const volatile unsigned char*>(begin_), initial_.size());
  taken_ = true;
}

// Overwrites everything in begin_..end_, so whatever was written to the firmware's globals since
// loading is lost.
void FirmwareImage::restore() {
  ensure_snapshot();
  copy_bytes(reinterpret_cast<volatile unsigned char*>(begin_), initial_.data(), initial_.size());
}

const void* FirmwareImage::symbol(const char* name) const {
  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* p = dlsym(handle, name);
  dlclose(handle);
  return p;
}

// The symbol must be a character array: its address is taken as the text itself, not as a pointer
// to it.
std::string FirmwareImage::source_id() const {
  const auto* id = static_cast<const char*>(symbol("vboard_source_id"));
  return id == nullptr ? std::string() : std::string(id);
}

// Built on first call, so static initialisers in other source files can use it whatever order they
// run in.
FirmwareImage& firmware_image() {
  static FirmwareImage image;
  return image;
}

// Taken before main, while the firmware's data is still as the loader made it.
static const bool snapshot_at_load = (firmware_image().ensure_snapshot(), true);

}  // namespace sim
