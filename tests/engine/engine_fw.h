// What the engine tests see of their firmware.
#pragma once

extern "C" {
extern volatile int fw_log[64];
extern volatile int fw_log_len;
extern int fw_initialised;
extern int fw_zeroed;
extern volatile int fw_pend_from;
extern volatile int fw_pend_to;
extern volatile int fw_pend_made_urgent;
extern volatile int fw_stall_flag;
void fw_log_event(int v);
void fw_spin(int passes);
void fw_stuck_loop(void);
void fw_timer2_registers(unsigned* ie_with_clock_off, unsigned* ie, unsigned* status_after_clear);
// Loops that wait for the handler of line fw_flag_line to set fw_flag: one
// that only reads it, one that counts its passes in a register, one in memory.
extern volatile int fw_flag;
extern volatile int fw_flag_line;
extern unsigned fw_passes;
extern volatile unsigned fw_passes_in_memory;
void fw_wait_for_flag(void);
void fw_count_until_flag(void);
void fw_count_in_memory_until_flag(void);
// One refusal of a strict board each, then fw_log_event(1).
void fw_strict_no_register(void);
void fw_strict_no_peripheral(void);
void fw_strict_kept_bits(void);
void fw_strict_conflict(void);
void fw_strict_bad_argument(void);
}
