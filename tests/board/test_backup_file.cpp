// The backup file: what the board accepts as one (a regular file, a new name in
// an existing folder, a symlink to either), what it refuses at power-on without
// writing or blocking, and a save that fails during the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "board/board.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the test's temporary directory, removed afterwards.
struct TempFolder {
  TempFolder() {
    std::string tmpl = ::testing::TempDir() + "/backup.XXXXXX";
    path = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every name under a folder, as paths relative to it: temporary files left behind show here.
std::set<std::string> names_under(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
  return out;
}

mode_t type_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The stderr of a vboard command; its output on stdout is dropped.
struct Result {
  int status;
  std::string err;
};
Result vboard(const std::string& args) {
  Result r{};
  FILE* p = popen((std::string(VBOARD_PATH) + " " + args + " 2>&1 >/dev/null").c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.err.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

// Accepted: the registers are loaded from the file and every change replaces
// it, or the file a symlink leads to, leaving the symlink and no temporary file.
TEST(BackupFile, RegularNewAndSymlinkedFilesAreLoadedAndReplaced) {
  const char* kSaved = "REG_05 0x0000000B\n";
  struct Case {
    const char* what;
    const char* link;   // the name given to the board, when it is a symlink
    bool absolute;      // the link's text is an absolute path
    const char* file;   // the file the contents live in
    const char* saved;  // its contents before the run, if it exists
  } cases[] = {
      {"a regular file", nullptr, false, "b/backup.txt", kSaved},
      {"a new file", nullptr, false, "b/backup.txt", nullptr},
      {"a symlink to a file in another folder", "a/link", false, "b/backup.txt", kSaved},
      {"a symlink to a new file", "a/link", true, "b/backup.txt", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempFolder tmp;
    fs::create_directories(tmp.path + "/a");
    fs::create_directories(tmp.path + "/b");
    const std::string file = tmp.path + "/" + k.file;
    if (k.saved) std::ofstream(file) << k.saved;
    std::string path = file, link_text;
    if (k.link) {
      path = tmp.path + "/" + k.link;
      link_text = k.absolute ? file : fs::path(file).lexically_relative(fs::path(path).parent_path()).string();
      fs::create_symlink(link_text, path);
    }
    sim::BoardOptions options;
    options.backup_path = path;
    sim::Board board(options);
    board.power_on();
    ASSERT_EQ(board.backup_error(), "");
    EXPECT_EQ(board.mcu().bkp.general(5), k.saved ? 11u : 0u);
    board.mcu().bkp.set_general(7, 0xABCD);
    EXPECT_EQ(board.backup_error(), "");
    EXPECT_EQ(type_of(file), S_IFREG);
    EXPECT_NE(contents(file).find("REG_07 0x0000ABCD"), std::string::npos) << contents(file);
    std::set<std::string> expected = {"a", "b", k.file};
    if (k.link) {
      expected.insert(k.link);
      EXPECT_EQ(type_of(path), S_IFLNK) << "the symlink stays";
      EXPECT_EQ(fs::read_symlink(path).string(), link_text);
    }
    EXPECT_EQ(names_under(tmp.path), expected);
  }
}

// Refused at power-on with a one-line error naming the file; nothing is
// written there afterwards, and a FIFO does not block the board.
TEST(BackupFile, AnythingButARegularFileIsRefusedAndLeftAsItIs) {
  TempFolder tmp;
  const std::string dir = tmp.path;
  fs::create_directory(dir + "/folder");
  fs::create_symlink("/dev/null", dir + "/to_dev_null");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/socket", dir.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string stays;  // what must still be there afterwards
    mode_t type;        // and its type (0: nothing there)
  } cases[] = {
      {"/dev/null", "/dev/null", S_IFCHR},
      {dir + "/to_dev_null", "/dev/null", S_IFCHR},
      {dir + "/folder", dir + "/folder", S_IFDIR},
      {dir + "/socket", dir + "/socket", S_IFSOCK},
      {dir + "/missing/backup.txt", dir + "/missing", 0},
      {dir + "/fifo", dir + "/fifo", S_IFIFO},  // last: an open that blocks stops the test here
  };
  const std::set<std::string> before = names_under(dir);
  // Guards against a hang, not a measure of speed: a blocking open never returns.
  signal(SIGALRM, [](int) {
    static const char kMsg[] = "the backup file blocked the board\n";
    (void)!write(2, kMsg, sizeof kMsg - 1);
    _exit(1);
  });
  alarm(60);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    sim::BoardOptions options;
    options.backup_path = k.path;
    sim::Board board(options);
    board.power_on();
    const std::string& error = board.backup_error();
    if (error.empty()) {
      ADD_FAILURE() << "accepted";
      continue;  // a board that took the path is never run, so nothing there is touched
    }
    EXPECT_NE(error.find(k.path), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    board.mcu().bkp.set_general(1, 0x555A);
    EXPECT_EQ(type_of(k.stays), k.type);
  }
  alarm(0);
  EXPECT_EQ(names_under(dir), before) << "no file made beside them";
  close(sock);
}

// A save that fails during the run is reported once, kept in backup_error(),
// and the board stops saving.
TEST(BackupFile, AFailingSaveIsReportedOnceAndNotRetried) {
  TempFolder tmp;
  const std::string folder = tmp.path + "/folder", path = folder + "/backup.txt";
  fs::create_directory(folder);
  sim::BoardOptions options;
  options.backup_path = path;
  sim::Board board(options);
  board.power_on();
  board.mcu().bkp.set_general(7, 1);
  ASSERT_EQ(board.backup_error(), "");
  fs::remove_all(folder);
  ::testing::internal::CaptureStderr();
  for (uint32_t v = 2; v < 6; v++) board.mcu().bkp.set_general(7, v);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vboard: " + board.backup_error() + "\n");
  EXPECT_NE(board.backup_error().find(path), std::string::npos) << board.backup_error();
  fs::create_directory(folder);
  board.mcu().bkp.set_general(7, 6);
  EXPECT_FALSE(fs::exists(path)) << "no save after the failure";
}

// The programs stop at start (status 2) with one line on stderr.
TEST(BackupFile, TheProgramsRefuseABadBackupFileAtStart) {
  TempFolder tmp;
  const auto with_backup = [&](const std::string& name, const std::string& backup) {
    const std::string scenario = tmp.path + "/" + name + ".yaml";
    std::ofstream(scenario) << "name: backup\nboard: {backup: \"" << backup << "\"}\nsteps:\n  - wait: 1ms\n";
    return "scenario " + scenario + " --out " + tmp.path;
  };
  const std::string cases[] = {
      "run --for 1ms --backup ''",
      "run --for 1ms --backup " + tmp.path,
      with_backup("empty", ""),  // the scenario's own folder
      with_backup("missing", "missing/backup.txt"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Result r = vboard(args);
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}
