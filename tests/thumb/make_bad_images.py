#!/usr/bin/env python3
"""Writes the image reader's bad files, each a copy of a good test image with
one fault, into a folder: the fuzz target's seeds (tests/fuzz/corpus/image),
which the table test of tests/thumb/test_image_files.cpp also runs vboard on.
Each is a few hundred bytes; the faults are those of real damaged, stripped or
hand-made images (a header count of 65,535 in a small file stands for the
file that really has them).

usage: tests/thumb/make_bad_images.py GOOD.elf OUT_DIR
  GOOD.elf  a test image of the host build, build/host/tests/thumb-images/cycles.elf
"""
import os
import struct
import sys

EHDR = struct.Struct("<16sHHIIIIIHHHHHH")
PHDR = struct.Struct("<IIIIIIII")
SHDR = struct.Struct("<IIIIIIIIII")
SYM = struct.Struct("<IIIBBH")
SHT_SYMTAB = 2
PT_LOAD = 1


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        f = EHDR.unpack_from(self.data, 0)
        (_, _, _, _, _, self.phoff, self.shoff, _, _, _, self.phnum, _, self.shnum, _) = f

    def header(self, field, value):
        names = ["ident", "type", "machine", "version", "entry", "phoff", "shoff", "flags", "ehsize",
                 "phentsize", "phnum", "shentsize", "shnum", "shstrndx"]
        f = list(EHDR.unpack_from(self.data, 0))
        f[names.index(field)] = value
        EHDR.pack_into(self.data, 0, *f)
        return self

    def phdr(self, i):
        return list(PHDR.unpack_from(self.data, self.phoff + i * PHDR.size))

    def set_phdr(self, i, f):
        PHDR.pack_into(self.data, self.phoff + i * PHDR.size, *f)
        return self

    def shdr(self, i):
        return list(SHDR.unpack_from(self.data, self.shoff + i * SHDR.size))

    def set_shdr(self, i, f):
        SHDR.pack_into(self.data, self.shoff + i * SHDR.size, *f)
        return self

    def symtab(self):
        for i in range(self.shnum):
            if self.shdr(i)[1] == SHT_SYMTAB:
                return i
        raise SystemExit("the good image has no symbol table")

    def symbols(self):
        """(offset of the entry, name) of each symbol."""
        sh = self.shdr(self.symtab())
        strtab = self.shdr(sh[6])
        out = []
        for off in range(sh[4], sh[4] + sh[5], SYM.size):
            name_at = strtab[4] + SYM.unpack_from(self.data, off)[0]
            name = bytes(self.data[name_at:self.data.index(0, name_at)]).decode()
            out.append((off, name))
        return out

    def symbol(self, name, value=None, name_offset=None):
        for off, n in self.symbols():
            if n == name:
                f = list(SYM.unpack_from(self.data, off))
                if value is not None:
                    f[1] = value
                if name_offset is not None:
                    f[0] = name_offset
                SYM.pack_into(self.data, off, *f)
                return self
        raise SystemExit("the good image has no symbol " + name)

    def first_load(self):
        for i in range(self.phnum):
            if self.phdr(i)[0] == PT_LOAD:
                return i
        raise SystemExit("the good image has no loadable segment")


def cases(good):
    def img():
        return Image(good)

    def segment(change):
        i = img()
        n = i.first_load()
        f = i.phdr(n)
        change(f)
        return i.set_phdr(n, f)

    def symtab(change):
        i = img()
        n = i.symtab()
        f = i.shdr(n)
        change(f)
        return i.set_shdr(n, f)

    def overlapping():
        i = img()
        n = i.first_load()
        return i.set_phdr((n + 1) % i.phnum, i.phdr(n))

    def renamed(name):
        i = img()
        # The name's first letter changed in the string table: the symbol is no longer there.
        for off, n in i.symbols():
            if n == name:
                sh = i.shdr(i.symtab())
                at = i.shdr(sh[6])[4] + SYM.unpack_from(i.data, off)[0]
                i.data[at] = ord("X")
                return i
        raise SystemExit("the good image has no symbol " + name)

    yield "good", img()
    yield "empty", b""
    yield "not_elf", b"vboard run --engine thumb --image\n"
    yield "truncated", img().data[:len(good) // 2]
    yield "not_arm", img().header("machine", 3)
    yield "relocatable", img().header("type", 1)
    yield "program_headers_65535", img().header("phnum", 65535)
    yield "program_header_size", img().header("phentsize", 20)
    yield "section_table_outside", img().header("shoff", len(good) + 4096)
    yield "section_header_size", img().header("shentsize", 12)
    yield "segment_outside_file", segment(lambda f: f.__setitem__(1, len(good)))
    yield "segment_file_size", segment(lambda f: f.__setitem__(4, f[5] + 4))
    yield "segment_outside_memory", segment(lambda f: f.__setitem__(3, 0x10000000))
    yield "segment_used_outside_memory", segment(lambda f: f.__setitem__(2, 0x60000000))
    yield "segments_overlap", overlapping()
    yield "stripped", symtab(lambda f: f.__setitem__(1, 1))
    yield "symbol_table_outside", symtab(lambda f: f.__setitem__(4, len(good)))
    yield "symbol_table_entry_size", symtab(lambda f: f.__setitem__(9, 12))
    yield "symbol_names_missing", symtab(lambda f: f.__setitem__(6, 99))
    yield "symbol_name_outside", img().symbol("reset", name_offset=0x7FFFFFFF)
    yield "no_dma_table", renamed("DMA_ControlTable")
    yield "dma_table_outside_ram", img().symbol("DMA_ControlTable", value=0x30000000)
    yield "dma_table_unaligned", img().symbol("DMA_ControlTable", value=0x20000200)
    yield "no_stack_bottom", renamed("_sstack")
    yield "stack_outside_ram", img().symbol("_estack", value=0x20008000)
    yield "stack_reversed", img().symbol("_sstack", value=0x20004000).symbol("_estack", value=0x20003C00)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        good = f.read()
    os.makedirs(sys.argv[2], exist_ok=True)
    for name, made in cases(good):
        data = made.data if isinstance(made, Image) else made
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
