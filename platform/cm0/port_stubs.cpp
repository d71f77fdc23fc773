// The image's platform port: every platform operation is a supervisor call whose
// immediate is the operation's number. Arguments stay in r0-r3 and the result
// comes back in r0, so each stub is the trap and a return.
#include "mcu.h"

// The stubs never name their parameters: the trap hands r0-r3 over as they are.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define PLATFORM_OP(number, cycles, ret, name, params)                                   \
  static_assert((number) >= 0 && (number) <= 255, "svc numbers are 8 bits");             \
  extern "C" __attribute__((naked, used, noinline)) ret name params {                    \
    __asm volatile("svc %0\n\tbx lr" ::"i"(number));                                     \
  }
#include "platform_ops.def"
#undef PLATFORM_OP

// The DMA controller's control table, at the start of RAM: the controller
// wants it aligned to its own size.
extern "C" {
__attribute__((section(".dma_table"), aligned(1024), used)) DMA_CtrlDataTypeDef DMA_ControlTable[2 * DMA_CHANNELS];
}
