// What the engine tests see of their firmware.
#pragma once

extern "C" {
extern volatile int fw_log[64];
extern volatile int fw_log_len;
extern int fw_initialised;
extern int fw_zeroed;
extern volatile int fw_pend_from;
extern volatile int fw_pend_to;
extern volatile int fw_stall_flag;
void fw_log_event(int v);
void fw_spin(int passes);
void fw_stuck_loop(void);
void fw_timer2_registers(unsigned* ie_with_clock_off, unsigned* ie, unsigned* status_after_clear);
}
