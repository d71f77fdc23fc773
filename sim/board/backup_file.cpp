// The backup file on the host: finding it, reading it whole without blocking,
// and replacing it in one step.
#include "board/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim {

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

bool load_backup_file(const std::string& path, BackupRegs& regs, bool& exists, std::string& error) {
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

  const int bad_line = read_backup_text(text, regs);
  if (bad_line != 0) {
    error = path + ":" + std::to_string(bad_line) + ": not a backup register line (\"REG_01 0x0000555A\")";
    return false;
  }
  return true;
}

bool save_backup_file(const std::string& path, const BackupRegs& regs, std::string& error) {
  std::string target;
  bool exists = false;
  if (!find_backup_file(path, target, exists, error)) return false;
  const std::string text = backup_text(regs);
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
