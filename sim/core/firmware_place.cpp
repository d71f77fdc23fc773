// The native firmware's place: the stack walked by the unwinder up to the
// first frame in the firmware library (dladdr tells which object a return
// address is in), named from the library's own symbol table, read from its
// file once, which unlike its dynamic symbols holds its local functions too.
#include "core/firmware_place.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/firmware_image.h"

namespace sim {

namespace {

struct Function {
  uintptr_t start, size;  // link-time address
  std::string name;       // as in the table (mangled)
};

// The STT_FUNC symbols of an ELF64 file's .symtab, by address; empty for a
// stripped or unreadable file.
std::vector<Function> read_functions(const std::string& path) {
  std::vector<Function> out;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fits = [&](uint64_t off, uint64_t len) { return off <= f.size() && len <= f.size() - off; };
  if (!fits(0, sizeof(Elf64_Ehdr))) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
    return out;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size() || !fits(s.sh_offset, s.sh_size)) continue;
    const Elf64_Shdr& strtab = sh[s.sh_link];
    if (!fits(strtab.sh_offset, strtab.sh_size)) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, f.data() + s.sh_offset + at, sizeof sym);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0 || sym.st_name >= strtab.sh_size) continue;
      const char* name = f.data() + strtab.sh_offset + sym.st_name;
      out.push_back({sym.st_value, sym.st_size, std::string(name, strnlen(name, strtab.sh_size - sym.st_name))});
    }
  }
  std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
  return out;
}

const std::vector<Function>& library_functions() {
  static const std::vector<Function> functions = read_functions(firmware_image().path());
  return functions;
}

std::string demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && d != nullptr ? d : name;
  std::free(d);
  return s;
}

std::string with_offset(const std::string& name, uintptr_t offset) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%lx", static_cast<unsigned long>(offset));
  return name + buf;
}

bool in_library(const void* addr) {
  Dl_info info;
  return dladdr(addr, &info) != 0 && info.dli_fname != nullptr && firmware_image().path() == info.dli_fname;
}

bool platform_op(const char* name) {
  static const char* const kOps[] = {
#define PLATFORM_OP(number, cycles, ret, op, params) #op,
#include "platform_ops.def"
#undef PLATFORM_OP
  };
  for (const char* op : kOps)
    if (std::strcmp(op, name) == 0) return true;
  return false;
}

struct Walk {
  const void* found = nullptr;
  const char* op = nullptr;  // the platform operation the firmware called, if any
};

_Unwind_Reason_Code step(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  int before = 0;
  uintptr_t ip = _Unwind_GetIPInfo(context, &before);
  if (ip == 0) return _URC_END_OF_STACK;
  if (!before) ip--;  // a return address: the call itself is the byte before
  const void* at = reinterpret_cast<const void*>(ip);
  if (in_library(at)) {
    walk->found = at;
    return _URC_END_OF_STACK;
  }
  // The board's own frames are not named, but the operations it exports to
  // the firmware are.
  Dl_info info;
  if (dladdr(at, &info) != 0 && info.dli_sname != nullptr && platform_op(info.dli_sname)) walk->op = info.dli_sname;
  return _URC_NO_REASON;
}

}  // namespace

std::string firmware_function_at(const void* addr) {
  Dl_info info;
  if (dladdr(addr, &info) == 0 || info.dli_fname == nullptr || firmware_image().path() != info.dli_fname) return "";
  const uintptr_t link = reinterpret_cast<uintptr_t>(addr) - firmware_image().load_base();
  const std::vector<Function>& fns = library_functions();
  auto it = std::upper_bound(fns.begin(), fns.end(), link, [](uintptr_t a, const Function& f) { return a < f.start; });
  if (it != fns.begin() && link - std::prev(it)->start < std::prev(it)->size)
    return with_offset(demangled(std::prev(it)->name.c_str()), link - std::prev(it)->start);
  // A stripped library: its exported functions only.
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr)
    return with_offset(demangled(info.dli_sname),
                       reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_saddr));
  return "";
}

std::string firmware_place() {
  Walk walk;
  _Unwind_Backtrace(step, &walk);
  if (walk.found == nullptr) return "outside the firmware library";
  const std::string& path = firmware_image().path();
  const std::string file = path.substr(path.find_last_of('/') + 1);
  std::string fn = firmware_function_at(walk.found);
  if (fn.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(walk.found) - firmware_image().load_base()));
    fn = buf;
  }
  return "in " + fn + " (" + file + ")" + (walk.op != nullptr ? std::string(", through ") + walk.op : "");
}

}  // namespace sim
