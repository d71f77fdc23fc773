// An ELF file read with libelf; see elf_file.h.
#include "board/elf_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

ElfFile::~ElfFile() {
  // The handle goes first, since libelf may still use the descriptor until elf_end.
  if (elf_ != nullptr) elf_end(elf_);
  if (fd_ >= 0) close(fd_);
}

bool ElfFile::open(const std::string& path, std::string& reason) {
  // libelf must agree on its version before elf_begin can work.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    reason = "libelf is unusable";
    return false;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    reason = std::strerror(errno);
    return false;
  }
  elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
  return true;
}

std::vector<unsigned char> ElfFile::bytes(Elf_Scn* scn) {
  Elf_Data* d = elf_getdata(scn, nullptr);
  // A section without file data, such as .bss, has a size but a null d_buf, so nothing may be
  // copied from it.
  if (d == nullptr || d->d_buf == nullptr) return {};
  const auto* p = static_cast<const unsigned char*>(d->d_buf);
  return std::vector<unsigned char>(p, p + d->d_size);
}

}  // namespace sim
