// The backup file: the general backup registers kept in a file across runs,
// as the board's battery keeps them across power cycles. The contents are the
// backup domain's (mcu/bkp.h: backup_text, read_backup_text); this is only
// where they live and how they are read and replaced.
#pragma once
#include <string>

#include "mcu/bkp.h"

namespace sim {

// Only a regular file, or a name not used yet in an existing folder, can be the
// backup file; a symlink is followed to its target. find_backup_file says where
// the contents live (target) and whether that file exists yet; it refuses an
// empty name, a missing folder and anything else (directory, device, FIFO,
// socket) without opening it, with a one-line error.
bool find_backup_file(const std::string& path, std::string& target, bool& exists, std::string& error);
// Reads the file; one that does not exist yet gives exists = false and leaves regs alone.
bool load_backup_file(const std::string& path, BackupRegs& regs, bool& exists, std::string& error);
// Replaces the target in one step: a temporary file in its folder, renamed over it.
bool save_backup_file(const std::string& path, const BackupRegs& regs, std::string& error);

}  // namespace sim
