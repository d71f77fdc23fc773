// The image's supervisor calls into the platform operations: the call's number
// picks the operation from the one list of them, r0-r3 are its arguments and
// r0 takes its result. Pointers are bus addresses of the image: register
// records must lie in the peripheral window, and records the operation reads or
// writes in the image's RAM (or, read only, its flash), whole and aligned;
// records that hold pointers are converted between the image's 32-bit layout
// and the host's. A pointer that fails this is a fault, and no host memory is
// touched for it; so is a value the operation itself refuses (it stops there).
#pragma once
#include <cstdint>
#include <string>

namespace sim::thumb {

// The image's memory as the operations may see it.
class ImageMemory {
 public:
  virtual ~ImageMemory() = default;
  // Host memory behind [addr, addr + size), or null when it is not all RAM
  // (or flash, where writable is false).
  virtual unsigned char* host(uint32_t addr, uint32_t size, bool writable) = 0;
};

struct PlatformCall {
  uint32_t args[4] = {};
  uint32_t result = 0;
  std::string fault;  // set when an argument was refused: the operation did not run, or stopped there
};

// The operation's name, or null when the number names none.
const char* platform_op_name(unsigned number);
// How many of r0-r3 the operation takes; -1 when the number names none.
int platform_op_arguments(unsigned number);
// Runs operation `number`; false when there is no such operation.
bool call_platform_op(unsigned number, ImageMemory& memory, PlatformCall& call);

}  // namespace sim::thumb
