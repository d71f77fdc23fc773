// A small firmware for the engine's own tests: handlers that log their entry and
// exit, data to watch across resets, and a loop that makes no call at all.
#include "engine_fw.h"

#include "mcu.h"

extern "C" {

volatile int fw_log[64];
volatile int fw_log_len;
int fw_initialised = 1234;
int fw_zeroed;
volatile int fw_pend_from = -1;  // the handler of this line pends fw_pend_to
volatile int fw_pend_to = -1;
volatile int fw_pend_made_urgent;  // that handler then makes fw_pend_to more urgent than itself
volatile unsigned long long fw_entry_time[8];
volatile int fw_stall_flag;
volatile int fw_flag;
volatile int fw_flag_line = -1;
unsigned fw_passes;
volatile unsigned fw_passes_in_memory;

void fw_wait_for_flag(void) {
  while (fw_flag == 0) {}
}

void fw_count_until_flag(void) {
  unsigned n = 0;
  while (fw_flag == 0) n++;
  fw_passes = n;
}

void fw_count_in_memory_until_flag(void) {
  while (fw_flag == 0) fw_passes_in_memory = fw_passes_in_memory + 1;
}

void fw_log_event(int v) {
  const int n = fw_log_len;
  if (n < 64) {
    fw_log[n] = v;
    fw_log_len = n + 1;
  }
}

void fw_spin(int passes) {
  for (int i = 0; i < passes; i++) __NOP();
}

static void Line(int n) {
  if (n == fw_flag_line) fw_flag = 1;
  fw_log_event(100 + n);
  if (n == fw_pend_from) {
    NVIC_SetPendingIRQ((IRQn_Type)fw_pend_to);
    if (fw_pend_made_urgent) {
      NVIC_SetPriority((IRQn_Type)fw_pend_to, 0);
      fw_log_event(300 + n);
    }
    fw_spin(50);
  }
  fw_log_event(200 + n);
}

static void Line0(void) { Line(0); }
static void Line1(void) { Line(1); }
static void Line2(void) { Line(2); }
static void Line3(void) { Line(3); }

// Virtual time cannot move here: no call, and no instrumented block.
__attribute__((no_sanitize_coverage, noinline)) void fw_stuck_loop(void) {
  while (fw_stall_flag == 0) {}
}

void Reset_Handler(void) {
  for (;;) __NOP();
}

static void Halt(void) {
  for (;;) __NOP();
}

__attribute__((used)) const IsrVector __vector_table[MCU_VECTOR_COUNT] = {
    nullptr, Reset_Handler, Halt,    Halt,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, Halt,          nullptr, nullptr, Halt,    Halt,    Line0,   Line1,   Line2,   Line3,
};

}  // extern "C"

// Direct register access through the register records, as firmware modules do
// with the backup registers or the ADC.
extern "C" void fw_timer2_registers(unsigned* ie_with_clock_off, unsigned* ie, unsigned* status_after_clear) {
  MCU_TIMER2->IE = TIMER_STATUS_CNT_ARR;  // clock gate still off: ignored
  *ie_with_clock_off = MCU_TIMER2->IE;
  RST_CLK_PCLKcmd(RST_CLK_PCLK_TIMER2, ENABLE);
  MCU_TIMER2->IE = TIMER_STATUS_CNT_ARR | TIMER_STATUS_CCR_CAP_CH1;
  MCU_TIMER2->IE &= ~TIMER_STATUS_CCR_CAP_CH1;
  *ie = MCU_TIMER2->IE;
  // STATUS is write-1-to-clear: writing a clear bit changes nothing.
  MCU_TIMER2->STATUS = 0;
  *status_after_clear = MCU_TIMER2->STATUS;
}

// What a strict board refuses, each made by the firmware itself, then a call
// that logs 1: it is never reached on a strict board, which stops the run.
extern "C" void fw_strict_no_register(void) {
  (&MCU_RST_CLK->ADC_MCO_CLOCK)[1] = 1;  // the word after the clock controller's last register
  fw_log_event(1);
}

extern "C" void fw_strict_no_peripheral(void) {
  MCU_UART2->CR = 1;  // a UART the board does not model
  fw_log_event(1);
}

extern "C" void fw_strict_kept_bits(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_SSP1, ENABLE);
  MCU_SSP1->CR1 = SSP_CR1_MS;  // slave mode, which the SSP model keeps but does not act on
  fw_log_event(1);
}

extern "C" void fw_strict_conflict(void) {
  RST_CLK_PCLKcmd(RST_CLK_PCLK_PORTB, ENABLE);
  MCU_PORTB->ANALOG = 1u << 1;  // PB1, where the host's serial line drives the receive line high
  MCU_PORTB->PWR = 1u << 2;
  MCU_PORTB->OE = 1u << 1;  // an output driving its latch's 0
  fw_log_event(1);
}

extern "C" void fw_strict_bad_argument(void) {
  IWDG_SetReload(0x1000);  // more than the reload register's 12 bits
  fw_log_event(1);
}
