// The native firmware library's blocks and hook sites, from its machine code:
// the ELF file read with libelf, its code decoded with Capstone.
#include "board/native_blocks.h"

#include <capstone/capstone.h>
#include <gelf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "board/elf_file.h"

namespace sim {

namespace {

constexpr const char* kHook = "__sanitizer_cov_trace_pc";

// One decoded instruction reduced to its effect on control flow. The kind decides where blocks end
// and whether the next instruction can be reached by falling through.
struct Insn {
  uint64_t addr = 0;
  uint32_t size = 0;
  enum Kind : uint8_t { Plain, HookCall, Jump, CondJump, IndirectJump, Return, Stop } kind = Plain;
  uint64_t target = 0;  // of a direct jump
};

struct Section {
  uint64_t addr;
  std::vector<unsigned char> bytes;
};

// What the file holds that the analysis needs: its code, its functions'
// extents and the GOT slot through which its code calls the hook.
struct Library {
  std::vector<Section> code;
  std::vector<std::pair<uint64_t, uint64_t>> functions;  // [start, end)
  // Addresses in the library's own address space, compared in decode() with the memory operand of
  // each indirect call.
  std::set<uint64_t> hook_slots;
};

// Fills lib in one walk over the sections, so their order in the file does not matter. A valid
// library in which no relocation names the hook still fails, since no call could be recognised
// later.
bool read_library(const std::string& path, Library& lib, std::string& error) {
  ElfFile file;
  std::string reason;
  if (!file.open(path, reason)) {
    error = reason == "libelf is unusable" ? reason : "cannot open it: " + reason;
    return false;
  }
  Elf* elf = file.elf();
  bool ok = false;
  GElf_Ehdr eh;
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &eh) == nullptr || eh.e_machine != EM_X86_64) {
    error = "not an x86-64 ELF file";
  } else {
    ok = true;
    file.for_each_section([&](Elf_Scn* scn, const GElf_Shdr& sh) {
      if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_EXECINSTR)) {
        std::vector<unsigned char> bytes = ElfFile::bytes(scn);
        if (!bytes.empty()) lib.code.push_back({sh.sh_addr, std::move(bytes)});
      } else if (sh.sh_type == SHT_SYMTAB) {
        file.for_each_symbol(scn, sh, [&](const GElf_Sym& sym, const char*) {
          // Undefined or zero-sized symbols have no extent that could bound any code.
          if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size > 0 && sym.st_shndx != SHN_UNDEF)
            lib.functions.push_back({sym.st_value, sym.st_value + sym.st_size});
        });
      } else if (sh.sh_type == SHT_RELA) {
        // The dynamic relocations that fill the hook's GOT slot.
        Elf_Data* d = elf_getdata(scn, nullptr);
        // The links form a chain: the relocation section names its symbol table, and that table
        // names the string table holding the symbol names.
        Elf_Scn* symscn = elf_getscn(elf, sh.sh_link);
        GElf_Shdr symsh;
        if (d == nullptr || symscn == nullptr || gelf_getshdr(symscn, &symsh) == nullptr) return;
        Elf_Data* syms = elf_getdata(symscn, nullptr);
        const size_t n = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t i = 0; syms != nullptr && i < n; i++) {
          GElf_Rela r;
          GElf_Sym sym;
          if (gelf_getrela(d, static_cast<int>(i), &r) == nullptr) continue;
          const unsigned type = GELF_R_TYPE(r.r_info);
          // These two types store a symbol's address in a GOT slot, whose own address is r_offset.
          // Other relocations do not describe such a slot.
          if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT) continue;
          if (gelf_getsym(syms, static_cast<int>(GELF_R_SYM(r.r_info)), &sym) == nullptr) continue;
          const char* name = elf_strptr(elf, symsh.sh_link, sym.st_name);
          if (name != nullptr && std::strcmp(name, kHook) == 0) lib.hook_slots.insert(r.r_offset);
        }
      }
    });
  }
  if (ok && lib.hook_slots.empty()) {
    error = std::string("its code does not call ") + kHook + " through its GOT (not a library built for the board)";
    ok = false;
  }
  return ok;
}

// Every instruction of the code sections, with what it does to the flow.
std::vector<Insn> decode(const Library& lib) {
  std::vector<Insn> out;
  csh cs;
  // On failure the list stays empty, and read_native_blocks then ends with its message about
  // missing hook calls.
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &cs) != CS_ERR_OK) return out;
  // Operands and instruction groups, both used below, are filled in only with detail switched on.
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(cs);
  for (const Section& s : lib.code) {
    const uint8_t* code = s.bytes.data();
    size_t size = s.bytes.size();
    uint64_t addr = s.addr;
    while (size > 0) {
      // On success Capstone itself moves code, size and addr past the instruction. On failure it
      // leaves them alone, so all three must be stepped together to stay in line.
      if (!cs_disasm_iter(cs, &code, &size, &addr, insn)) {
        // Not an instruction (padding or data): a byte further on.
        code++, size--, addr++;
        continue;
      }
      Insn in;
      in.addr = insn->address;
      in.size = insn->size;
      const cs_x86& x = insn->detail->x86;
      const bool direct = x.op_count == 1 && x.operands[0].type == X86_OP_IMM;
      // Any call that does not go through a hook slot stays Plain, as control is expected back at
      // the next instruction.
      if (insn->id == X86_INS_CALL) {
        // A RIP-relative operand counts from the end of the instruction: a 6-byte call at 0x1000
        // with displacement 0x2FFA reads slot 0x4000.
        if (x.op_count == 1 && x.operands[0].type == X86_OP_MEM && x.operands[0].mem.base == X86_REG_RIP &&
            lib.hook_slots.count(in.addr + in.size + x.operands[0].mem.disp))
          in.kind = Insn::HookCall;
      } else if (insn->id == X86_INS_JMP) {
        in.kind = direct ? Insn::Jump : Insn::IndirectJump;
        if (direct) in.target = static_cast<uint64_t>(x.operands[0].imm);
      } else if (cs_insn_group(cs, insn, CS_GRP_JUMP)) {
        // The unconditional jump belongs to this group too, so it had to be tested earlier to keep
        // its own kind.
        in.kind = direct ? Insn::CondJump : Insn::IndirectJump;
        if (direct) in.target = static_cast<uint64_t>(x.operands[0].imm);
      } else if (cs_insn_group(cs, insn, CS_GRP_RET) || cs_insn_group(cs, insn, CS_GRP_IRET)) {
        in.kind = Insn::Return;
      } else if (insn->id == X86_INS_UD2 || insn->id == X86_INS_HLT || insn->id == X86_INS_INT3) {
        in.kind = Insn::Stop;
      }
      out.push_back(in);
    }
  }
  cs_free(insn, 1);
  cs_close(&cs);
  // Sections may come in any address order, while the function walk and the binary searches in
  // read_native_blocks need ascending addresses.
  std::sort(out.begin(), out.end(), [](const Insn& a, const Insn& b) { return a.addr < b.addr; });
  return out;
}

}  // namespace

// Goes from instructions to leaders (addresses where a block must begin), then to blocks, then to
// the links between them. *out is assigned only at the very end, so a failure leaves it untouched.
bool read_native_blocks(const std::string& path, NativeBlocks* out, std::string* error) {
  Library lib;
  if (!read_library(path, lib, *error)) return false;
  std::vector<Insn> all = decode(lib);
  // Only what lies in a function (padding between them is no code); a
  // library without a symbol table counts as one function per section.
  if (lib.functions.empty())
    for (const Section& s : lib.code) lib.functions.push_back({s.addr, s.addr + s.bytes.size()});
  std::sort(lib.functions.begin(), lib.functions.end());
  std::vector<Insn> insns;
  std::set<uint64_t> leaders;
  std::set<uint64_t> ends;  // a function ends just before: no falling through
  {
    // Both lists are sorted, so one forward walk pairs them. An instruction that crosses its
    // function's end, as misdecoded padding can, is left out.
    size_t f = 0;
    for (const Insn& in : all) {
      while (f < lib.functions.size() && lib.functions[f].second <= in.addr) f++;
      if (f < lib.functions.size() && lib.functions[f].first <= in.addr && in.addr + in.size <= lib.functions[f].second)
        insns.push_back(in);
    }
    for (const auto& [lo, hi] : lib.functions) {
      leaders.insert(lo);
      ends.insert(hi);
    }
  }
  NativeBlocks nb;
  for (size_t i = 0; i < insns.size(); i++) {
    const Insn& in = insns[i];
    // The site is the return address, so a 6-byte call at 0x1000 gives 0x1006. A hook call does
    // not end a block, which may therefore contain several sites.
    if (in.kind == Insn::HookCall) nb.sites.push_back(in.addr + in.size);
    if (in.kind == Insn::Jump || in.kind == Insn::CondJump) leaders.insert(in.target);
    // Whatever follows a jump, return or stop begins a new block, even if only another jump can
    // reach it.
    if (in.kind != Insn::Plain && in.kind != Insn::HookCall) leaders.insert(in.addr + in.size);
  }
  if (nb.sites.empty()) {
    *error = std::string("no calls of ") + kHook + " in its code";
    return false;
  }
  // Sorted before the blocks are built, because site_of stores positions in this list.
  std::sort(nb.sites.begin(), nb.sites.end());
  // The blocks, and where each one's last instruction leads.
  struct Exit {
    std::vector<uint64_t> to;
    bool alone = false;  // its one way on
  };
  std::vector<Exit> exits;
  std::map<uint64_t, uint32_t> block_at;
  for (size_t i = 0; i < insns.size();) {
    NativeBlocks::Block b;
    b.lo = insns[i].addr;
    size_t j = i;
    while (true) {
      const Insn& in = insns[j];
      b.insns.push_back(in.addr);
      j++;
      // A block also ends where the next instruction is not adjacent, for example across padding
      // between functions.
      const bool last = j == insns.size() || leaders.count(insns[j].addr) || insns[j].addr != in.addr + in.size;
      if (last) break;
    }
    const Insn& tail = insns[j - 1];
    b.hi = tail.addr + tail.size;
    // Each instruction's site: the last hook call at or before it, or the
    // block's first one.
    int32_t current = -1, first = -1;
    // In a block of four instructions whose second and fourth call the hook as sites 7 and 8, this
    // becomes -1, 7, 7, 8, and the fill after the loop turns it into 7, 7, 7, 8.
    std::vector<int32_t> at(b.insns.size(), -1);
    for (size_t k = i; k < j; k++) {
      if (insns[k].kind == Insn::HookCall) {
        current = static_cast<int32_t>(
            std::lower_bound(nb.sites.begin(), nb.sites.end(), insns[k].addr + insns[k].size) - nb.sites.begin());
        if (first < 0) first = current;
      }
      at[k - i] = current;
    }
    for (int32_t& s : at)
      if (s < 0) s = first;
    b.site_of = std::move(at);
    b.has_site = first >= 0;
    Exit e;
    const bool falls = tail.kind == Insn::Plain || tail.kind == Insn::HookCall || tail.kind == Insn::CondJump;
    // Without the check on ends, a function finishing in a call that does not return would seem to
    // run on into its neighbour.
    if (falls && !ends.count(b.hi)) e.to.push_back(b.hi);
    if (tail.kind == Insn::Jump || tail.kind == Insn::CondJump) e.to.push_back(tail.target);
    // A conditional jump is excluded by its kind, as one at a function's end has a single entry in
    // its list but still two ways on.
    e.alone = tail.kind != Insn::CondJump && e.to.size() == 1;
    block_at[b.lo] = static_cast<uint32_t>(nb.blocks.size());
    nb.blocks.push_back(std::move(b));
    exits.push_back(std::move(e));
    i = j;
  }
  // Linking needs a second pass, since a jump may lead to a block that was not yet built in the
  // first. Targets where no block starts are dropped.
  for (size_t b = 0; b < nb.blocks.size(); b++) {
    for (uint64_t to : exits[b].to) {
      auto it = block_at.find(to);
      if (it == block_at.end()) continue;
      nb.blocks[it->second].preds.push_back(static_cast<uint32_t>(b));
      if (exits[b].alone) nb.blocks[b].next = static_cast<int32_t>(it->second);
    }
    const NativeBlocks::Block& blk = nb.blocks[b];
    const uint64_t tail = blk.insns.back();
    // The last instruction is looked up again by address, which works because insns is still
    // sorted.
    const Insn& in =
        *std::lower_bound(insns.begin(), insns.end(), tail, [](const Insn& a, uint64_t v) { return a.addr < v; });
    if (in.kind == Insn::CondJump) {
      auto taken = block_at.find(in.target), not_taken = block_at.find(blk.hi);
      // A branch is recorded only when both of its ways lead to known blocks.
      if (taken != block_at.end() && not_taken != block_at.end())
        nb.branches.push_back({in.addr, static_cast<uint32_t>(b), taken->second, not_taken->second});
    }
  }
  nb.functions = lib.functions;
  for (NativeBlocks::Block& blk : nb.blocks) {
    if (blk.has_site || !blk.preds.empty()) continue;
    // UINT64_MAX puts the search behind every function starting at this address, so one step back
    // finds one that starts here, if there is any.
    auto f = std::upper_bound(nb.functions.begin(), nb.functions.end(), std::make_pair(blk.lo, UINT64_MAX));
    if (f != nb.functions.begin() && (--f)->first == blk.lo)
      blk.function = static_cast<int32_t>(f - nb.functions.begin());
  }
  *out = std::move(nb);
  return true;
}

// Three steps, each building on the one before: blocks with a site that ran, then functions' first
// blocks, then the remaining blocks without a site. Sites beyond the end of site_ran count as not
// run.
std::vector<uint8_t> NativeBlocks::blocks_ran(const std::vector<uint8_t>& site_ran) const {
  std::vector<uint8_t> ran(blocks.size(), 0);
  for (size_t b = 0; b < blocks.size(); b++)
    for (int32_t s : blocks[b].site_of)
      if (s >= 0 && s < static_cast<int32_t>(site_ran.size()) && site_ran[s]) ran[b] = 1;
  // A function's first block without a site, when anything of the function ran.
  for (size_t b = 0; b < blocks.size(); b++) {
    if (blocks[b].function < 0) continue;
    const uint64_t end = functions[blocks[b].function].second;
    // Since blocks are sorted by address, those of the function follow b directly, up to the
    // function's end.
    for (size_t k = b + 1; k < blocks.size() && blocks[k].lo < end && !ran[b]; k++) ran[b] = ran[k];
  }
  // Other blocks without a site, from the blocks around them, until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t b = 0; b < blocks.size(); b++) {
      const Block& blk = blocks[b];
      if (ran[b] || blk.has_site || blk.function >= 0 || (blk.next >= 0 && !ran[blk.next])) continue;
      for (uint32_t p : blk.preds)
        if (ran[p]) {
          ran[b] = 1;
          changed = true;
          break;
        }
    }
  }
  return ran;
}

// Finer than whole blocks: in a block with two sites of which only the first ran, the instructions
// from the second hook call on are left out. Only instructions without a site fall back on the
// block's own result. The output is sorted because blocks and their instructions are.
std::vector<uint64_t> NativeBlocks::insns_ran(const std::vector<uint8_t>& site_ran) const {
  const std::vector<uint8_t> ran = blocks_ran(site_ran);
  std::vector<uint64_t> out;
  for (size_t b = 0; b < blocks.size(); b++) {
    const Block& blk = blocks[b];
    for (size_t k = 0; k < blk.insns.size(); k++) {
      const int32_t s = blk.site_of[k];
      if (s >= 0 ? s < static_cast<int32_t>(site_ran.size()) && site_ran[s] : ran[b]) out.push_back(blk.insns[k]);
    }
  }
  return out;
}

}  // namespace sim
