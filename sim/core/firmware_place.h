// Where the native firmware is, for a report: the innermost frame of the
// firmware library on the stack (the return address of its latest call into
// the board: a register access, a platform call, the timing hook), found
// through dladdr, named by the library's symbols, local functions too.
#pragma once
#include <string>

namespace sim {

// "in console_Work()+0x1c (libfirmware.so)", with ", through UART_Cmd"
// when that was inside a platform operation it called; "outside the
// firmware library" when no frame of it is on the stack.
std::string firmware_place();

// The function of the firmware library that holds addr, demangled with its
// offset ("ButtonProc(unsigned int, unsigned int)+0x12"); "" for an address
// outside the library or in none of its functions.
std::string firmware_function_at(const void* addr);

}  // namespace sim
