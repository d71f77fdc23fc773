// Image files vboard must refuse before the board starts, run by the vboard
// program: each gives one line naming --image and the file, and exit status
// 2, whether it is damaged, stripped, made for other memory, not a regular
// file at all (a directory, a FIFO nobody writes to, a device) or far too
// large. The damaged images are the fuzz target's seeds (made by
// make_bad_images.py from a good test image).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "run_vboard.h"

namespace {

using Result = VboardRun;

// A blocking read (of a FIFO, say) fails the test instead of hanging it.
Result vboard(const std::string& args) { return run_vboard(args, "", 20); }

std::string seed(const char* name) { return std::string(IMAGE_CORPUS) + "/" + name; }
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "/" + name; }

// The refusal: exactly one line, and nothing of a board before it.
void expect_refused(const Result& r, const std::string& path, const char* says, const char* run) {
  EXPECT_EQ(r.status, 2) << run << "\n" << r.out;
  const std::string head = "vboard: --image " + path + ": ";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << run << "\n" << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << run << ": not one line\n" << r.out;
  EXPECT_NE(r.out.find(says), std::string::npos) << run << "\n" << r.out;
}

}  // namespace

TEST(ImageFile, ABadImageIsRefusedWithOneLineBeforeTheBoardStarts) {
  // The files that are not images, made here.
  const std::string dir = temp_path("image_dir");
  mkdir(dir.c_str(), 0755);
  const std::string fifo = temp_path("image_fifo");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string sparse = temp_path("image_sparse.elf");
  const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{6} << 30), 0) << "no room for a 6 GiB sparse file";
  close(fd);

  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {temp_path("no_such_image.elf"), "cannot open the file: No such file or directory"},
      {dir, "is a directory, not an image file"},
      {fifo, "is a FIFO, not an image file"},
      {"/dev/zero", "is a character device, not an image file"},
      {sparse, "is 6442450944 bytes, more than an image file can be (16 MiB)"},
      {seed("empty"), "is not an ELF file"},
      {seed("not_elf"), "is not an ELF file"},
      {seed("not_arm"), "is not a 32-bit little-endian ARM ELF file"},
      {seed("relocatable"), "is not a linked executable"},
      {seed("truncated"), "lie outside the file of 436 bytes"},
      {seed("program_headers_65535"), "its 65535 program headers at offset 0x34 lie outside the file"},
      {seed("program_header_size"), "has program headers of 20 bytes"},
      {seed("section_table_outside"), "section headers at offset 0x1368 lie outside the file"},
      {seed("section_header_size"), "has section headers of 12 bytes"},
      {seed("segment_outside_file"), "segment 0 (44 bytes at offset 0x368) lies outside the file"},
      {seed("segment_file_size"), "segment 0 has more bytes in the file (48) than in memory (44)"},
      {seed("segment_outside_memory"), "a segment of 44 bytes loaded at 0x10000000 lies outside the chip's flash"},
      {seed("segment_used_outside_memory"), "a segment of 44 bytes used at 0x60000000 lies outside"},
      {seed("segments_overlap"), "two segments are loaded at 0x08000000"},
      {seed("stripped"), "has no symbol table (a stripped image?)"},
      {seed("symbol_table_outside"), "the symbol table (section 4) lies outside the file"},
      {seed("symbol_table_entry_size"), "is not made of 16-byte entries"},
      {seed("symbol_names_missing"), "names no section for its names (99)"},
      {seed("symbol_name_outside"), "has its name outside its string table"},
      {seed("no_dma_table"), "has no symbol DMA_ControlTable"},
      {seed("dma_table_outside_ram"), "DMA_ControlTable at 0x30000000 is not 1024 bytes of RAM"},
      {seed("dma_table_unaligned"), "DMA_ControlTable at 0x20000200 is not 1024 bytes of RAM aligned"},
      {seed("no_stack_bottom"), "has no symbol _sstack"},
      {seed("stack_outside_ram"), "to _estack 0x20008000 is not word-aligned RAM"},
      {seed("stack_reversed"), "from _sstack 0x20004000 to _estack 0x20003c00 is not word-aligned RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string run = "run --engine thumb --image " + c.path + " --for 1s";
    expect_refused(vboard(run), c.path, c.says, run.c_str());
  }
  // A scenario's run refuses it the same way.
  const std::string scenario = "scenario " + std::string(SCENARIO_DIR) + "/can_test.yaml --engine thumb --image " +
                               seed("stripped") + " --out " + ::testing::TempDir();
  expect_refused(vboard(scenario), seed("stripped"), "has no symbol table", scenario.c_str());
  // The good image the seeds were made from runs.
  const Result good = vboard("run --engine thumb --image " + seed("good") + " --for 1ms");
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_NE(good.out.find("[0.000000 s] reset: power-on"), std::string::npos) << good.out;
  unlink(sparse.c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An image left from before an edit of the firmware: the run says so in one
// line, naming both identities of the sources, and goes on; the image of the
// same sources says nothing.
TEST(ImageFile, AnImageOfOtherFirmwareSourcesIsNamedInOneLineAndRuns) {
  std::string image = file_text(CM0_IMAGE);
  const std::string generated = file_text(SOURCE_ID_FILE);
  if (image.empty() || generated.empty()) GTEST_SKIP() << "no Cortex-M0 image built (make cm0)";
  const size_t quote = generated.rfind("= \"");
  ASSERT_NE(quote, std::string::npos) << generated;
  const std::string id = generated.substr(quote + 3, 16);

  const std::string same = vboard(std::string("run --engine thumb --image ") + CM0_IMAGE + " --for 1ms").out;
  EXPECT_EQ(same.find("other firmware sources"), std::string::npos) << same;

  const size_t at = image.find(id);
  ASSERT_NE(at, std::string::npos) << "the image does not hold its sources' identity " << id;
  image.replace(at, id.size(), "0123456789abcdef");
  const std::string stale = temp_path("stale.elf");
  std::ofstream(stale, std::ios::binary) << image;
  const Result r = vboard("run --engine thumb --image " + stale + " --for 1ms");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "vboard: the image " + stale +
                           " was built from other firmware sources than this vboard "
                           "(0123456789abcdef, not " +
                           id + "); make cm0 builds it from these\n";
  EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("other firmware sources", line.size()), std::string::npos) << "said more than once\n" << r.out;
  EXPECT_NE(r.out.find("[0.000000 s] reset: power-on"), std::string::npos) << r.out;
  unlink(stale.c_str());
}
