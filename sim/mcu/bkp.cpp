// Backup registers, LSI and real-time counter; the backup file.
#include "bkp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "cpu.h"
#include "mcu.h"
#include "strict.h"

namespace sim {

namespace {
constexpr uint32_t kReg0F = 0x3C, kCnt = 0x40, kDiv = 0x44, kPrl = 0x48, kAlrm = 0x4C, kCs = 0x50;
constexpr Time kLsiPeriod = kUnitsPerSecond / Bkp::kLsiHz;
constexpr Time kWriteTime = 3 * kLsiPeriod;
constexpr uint32_t kControlWritable = 0x001F803Cu;  // RTC select, enable, reset, LSI on and trim
static_assert(offsetof(BKP_Regs, REG_00) == 0 && offsetof(BKP_Regs, REG_0F) == 4u * Bkp::kGeneralRegs &&
                  offsetof(BKP_Regs, REG_0F) == kReg0F && offsetof(BKP_Regs, RTC_CNT) == kCnt &&
                  offsetof(BKP_Regs, RTC_DIV) == kDiv && offsetof(BKP_Regs, RTC_PRL) == kPrl &&
                  offsetof(BKP_Regs, RTC_ALRM) == kAlrm && offsetof(BKP_Regs, RTC_CS) == kCs,
              "the backup domain's offsets differ from the firmware's record");

// No register there: reads 0, writes are ignored; a strict board fails.
void no_register(uint32_t offset, bool write) {
  if (!strict_board()) return;
  char what[120];
  std::snprintf(what, sizeof what, "the firmware %s BKP offset 0x%02X, where the model has no register",
                write ? "wrote to" : "read", static_cast<unsigned>(offset));
  strict_refuse(what);
}
}  // namespace

Bkp::Bkp(Cpu& cpu) : cpu_(cpu) { power_on(); }

void Bkp::power_on() {
  general_.fill(0);
  control_ = BKP_REG_0F_LSI_ON;
  prl_ = alarm_ = 0;
  base_count_ = 0;
  base_time_ = cpu_.now();
  write_until_ = 0;
}

void Bkp::set_general(int n, uint32_t v) {
  if (general_[n] == v) return;
  general_[n] = v;
  if (on_general_) on_general_();
}

bool Bkp::counting() const {
  return (control_ & BKP_REG_0F_RTC_EN) && !(control_ & BKP_REG_0F_RTC_RESET) &&
         ((control_ >> BKP_REG_0F_RTC_SEL_SHIFT) & 3u) == BKP_RTC_LSIclk && (control_ & BKP_REG_0F_LSI_ON);
}

Time Bkp::step_time() const { return kLsiPeriod * (prl_ == 0 ? 1 : prl_); }

uint32_t Bkp::counter() const {
  if (!counting()) return base_count_;
  return base_count_ + static_cast<uint32_t>((cpu_.now() - base_time_) / step_time());
}

// Counts made so far become the base, e.g. before the rate or the value changes.
void Bkp::rebase() {
  base_count_ = counter();
  base_time_ = cpu_.now();
}

void Bkp::start_write() { write_until_ = cpu_.now() + kWriteTime; }

uint32_t Bkp::read(uint32_t offset) {
  if (offset < 4u * kGeneralRegs) return general_[offset / 4];
  switch (offset) {
    case kReg0F: return control_ | ((control_ & BKP_REG_0F_LSI_ON) ? BKP_REG_0F_LSI_RDY : 0);
    case kCnt: return counter();
    case kDiv: return counting() ? static_cast<uint32_t>(((cpu_.now() - base_time_) % step_time()) / kLsiPeriod) : 0;
    case kPrl: return prl_;
    case kAlrm: return alarm_;
    case kCs: return (cpu_.now() < write_until_ ? BKP_RTC_CS_WEC : 0) | (counter() >= alarm_ && alarm_ ? BKP_RTC_CS_ALRF : 0);
    default: no_register(offset, false); return 0;
  }
}

void Bkp::write(uint32_t offset, uint32_t value) {
  if (offset < 4u * kGeneralRegs) {
    set_general(static_cast<int>(offset / 4), value);
    return;
  }
  switch (offset) {
    case kReg0F: {
      rebase();
      const bool was_reset = control_ & BKP_REG_0F_RTC_RESET;
      control_ = value & kControlWritable;
      if ((control_ & BKP_REG_0F_RTC_RESET) && !was_reset) {
        // The counter block back to its reset state.
        base_count_ = 0;
        prl_ = alarm_ = 0;
        write_until_ = 0;
      }
      base_time_ = cpu_.now();
      break;
    }
    case kCnt:
      rebase();
      base_count_ = value;
      start_write();
      break;
    case kPrl:
      rebase();
      prl_ = value & 0xFFFFFu;
      start_write();
      break;
    case kAlrm:
      alarm_ = value;
      start_write();
      break;
    case kDiv:
    case kCs:
      break;
    default:
      no_register(offset, true);
      break;
  }
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// "the backup file PATH" or, when a symlink led elsewhere, "the backup file PATH (TARGET)".
std::string named(const std::string& path, const std::string& target) {
  return "the backup file " + path + (target == path ? "" : " (" + target + ")");
}

std::string folder_of(const std::string& file) {
  const std::string dir = std::filesystem::path(file).parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace

bool find_backup_file(const std::string& path, std::string& target, bool& exists, std::string& error) {
  if (path.empty()) {
    error = "the backup file needs a name";
    return false;
  }
  // Symlinks are followed by hand, each relative one against its own folder, so
  // that a link to a file not made yet names where that file will be.
  std::string at = path;
  for (int links = 0;; links++) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = "cannot use " + named(path, at) + ": " + std::strerror(errno);
        return false;
      }
      // A new file: its folder must be there to hold it.
      const std::string dir = folder_of(at);
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot use " + named(path, at) + ": its folder " + dir + " does not exist";
        return false;
      }
      target = at;
      exists = false;
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      target = at;
      exists = true;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      error = "cannot use " + named(path, at) + ": it is " + kind_of(st.st_mode) + ", not a regular file";
      return false;
    }
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec || links == 40) {
      error = "cannot use " + named(path, at) + ": " + (ec ? ec.message() : "too many levels of symbolic links");
      return false;
    }
    at = to.is_absolute() ? to.string() : (std::filesystem::path(at).parent_path() / to).string();
  }
}

bool load_backup_file(const std::string& path, std::array<uint32_t, Bkp::kGeneralRegs>& regs, bool& exists,
                      std::string& error) {
  std::string target;
  if (!find_backup_file(path, target, exists, error)) return false;
  if (!exists) return true;
  // Not blocking even if a FIFO took the file's place since it was looked at.
  const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      exists = false;
      return true;
    }
    error = "cannot read " + named(path, target) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = "cannot use " + named(path, target) + ": it is not a regular file";
  char buf[4096];
  for (ssize_t n = 0; ok && (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + named(path, target) + ": " + std::strerror(errno);
      ok = false;
    } else {
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (!ok) return false;

  std::istringstream in(text);
  std::array<uint32_t, Bkp::kGeneralRegs> out{};
  std::array<bool, Bkp::kGeneralRegs> seen{};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (line.empty() || line[0] == '#') continue;
    unsigned reg = 0, value = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "REG_%2X 0x%8X%n", &reg, &value, &used) != 2 ||
        used != static_cast<int>(line.size()) || reg >= Bkp::kGeneralRegs || seen[reg]) {
      error = path + ":" + std::to_string(number) + ": not a backup register line (\"REG_01 0x0000555A\")";
      return false;
    }
    seen[reg] = true;
    out[reg] = value;
  }
  regs = out;
  return true;
}

bool save_backup_file(const std::string& path, const std::array<uint32_t, Bkp::kGeneralRegs>& regs,
                      std::string& error) {
  std::string target;
  bool exists = false;
  if (!find_backup_file(path, target, exists, error)) return false;
  std::string text = "# backup registers of the virtual demo board\n";
  char line[32];
  for (int i = 0; i < Bkp::kGeneralRegs; i++) {
    std::snprintf(line, sizeof line, "REG_%02X 0x%08X\n", i, regs[i]);
    text += line;
  }
  // The new contents go to a temporary file beside the target, in the same
  // folder, so that the rename replaces the target in one step and never
  // crosses file systems; a symlink to the target stays as it is.
  std::string tmp = target + ".tmp.XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = "cannot write " + named(path, target) + ": " + std::strerror(errno);
    return false;
  }
  // The file keeps its permissions; a new one gets those the user's umask allows.
  struct stat st {};
  mode_t mode = 0;
  if (exists && stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  int saved_errno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    error = "cannot write " + named(path, target) + ": " + std::strerror(saved_errno);
    return false;
  }
  return true;
}

}  // namespace sim
