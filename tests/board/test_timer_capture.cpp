// TIMER1 channel 1 captures falling edges of PA0 while the pin is in its timer
// function, and the firmware's TIMER1 handler acknowledges each one.
#include <gtest/gtest.h>

#include "harness.h"
#include "main.h"
#include "mcu.h"
#include "timcap.h"

namespace {
// The firmware's own capture set-up; for the plain-port case PA0 is then
// taken back from the timer.
void capture_setup(PORT_FUNC_TypeDef pin_function) {
  SystemInit();
  timcap1_Init();
  if (pin_function == PORT_FUNC_MAIN) return;
  PORT_InitTypeDef pin = {};
  pin.PORT_Pin = PORT_Pin_0;
  pin.PORT_OE = PORT_OE_IN;
  pin.PORT_PULL_UP = PORT_PULL_UP_ON;
  pin.PORT_FUNC = pin_function;
  pin.PORT_SPEED = PORT_SPEED_MAXFAST;
  pin.PORT_MODE = PORT_MODE_DIGITAL;
  PORT_Init(MCU_PORTA, &pin);
}

// Pulses PA0 low `count` times, 40 us low and 40 us high, like a PS/2 clock.
int pulses_taken(PORT_FUNC_TypeDef pin_function, int count) {
  Harness h;
  int taken = 0;
  h.board.cpu().on_irq_entry([&](int irq) { taken += irq == TIMER1_IRQn; });
  h.start([pin_function] { capture_setup(pin_function); });
  h.call([] {});
  sim::Net& pa0 = h.board.pin("PA0");
  EXPECT_TRUE(pa0.level()) << "the internal pull-up holds the idle line high";
  const sim::DriverId device = pa0.add_driver("test device");
  sim::Time t = h.board.now() + sim::micros(100);
  for (int i = 0; i < count; i++, t += sim::micros(80)) {
    h.board.scheduler().schedule_at(t, [&pa0, device] { pa0.drive(device, sim::Drive::Low); });
    h.board.scheduler().schedule_at(t + sim::micros(40), [&pa0, device] { pa0.drive(device, sim::Drive::None); });
  }
  h.board.run_until(t + sim::millis(1));
  EXPECT_FALSE(h.board.cpu().nvic().pending(TIMER1_IRQn));
  EXPECT_EQ(h.board.mcu().timer_at(MCU_PERIPH_ADDR(MCU_TIMER1_INDEX))->status() & TIMER_STATUS_CCR_CAP_CH1, 0u)
      << "the handler clears the capture flag";
  return taken;
}
}  // namespace

TEST(TimerCapture, OneInterruptPerFallingEdgeInTheTimerFunction) { EXPECT_EQ(pulses_taken(PORT_FUNC_MAIN, 11), 11); }

TEST(TimerCapture, NoCaptureWhileThePinIsAPlainPort) { EXPECT_EQ(pulses_taken(PORT_FUNC_PORT, 11), 0); }

TEST(TimerPeriodic, WrapsAbout15960TimesASecondUntilStoppedThenCapturesAgain) {
  // The periodic mode, read by polling its flag: the firmware's handler for it
  // belongs to the pulse output, so the line is held off in the NVIC here.
  Harness h;
  h.start([] {
    SystemInit();
    timcap2_Init();
    NVIC_DisableIRQ(TIMER1_IRQn);
  });
  h.call([] {});
  sim::Time first = 0, last = 0;
  const int kWraps = 2000;
  h.call([&] {
    for (int i = 0; i <= kWraps; i++) {
      while (TIMER_GetITStatus(MCU_TIMER1, TIMER_STATUS_CNT_ARR) != SET) {}
      TIMER_ClearFlag(MCU_TIMER1, TIMER_STATUS_CNT_ARR);
      (i == 0 ? first : last) = h.board.now();
    }
  });
  // HCLK 32 MHz, prescaler 4 (divide by 5), period 400 (401 counts).
  const double hz = kWraps / sim::to_seconds(last - first);
  EXPECT_NEAR(hz, 32e6 / (5 * 401), 2.0);
  EXPECT_TRUE(h.board.cpu().nvic().pending(TIMER1_IRQn)) << "each wrap requests the interrupt";

  bool wrapped = false;
  h.call([&] {
    timcap2_DeInit();
    TIMER_ClearFlag(MCU_TIMER1, TIMER_STATUS_CNT_ARR);
    const sim::Time end = h.board.now() + sim::millis(1);
    while (h.board.now() < end) wrapped |= (MCU_TIMER1->STATUS & TIMER_STATUS_CNT_ARR) != 0;
  });
  EXPECT_FALSE(wrapped) << "stopped";

  // Back to the capture set-up: falling edges on PA0 interrupt again.
  int taken = 0;
  h.board.cpu().on_irq_entry([&](int irq) { taken += irq == TIMER1_IRQn; });
  h.call([] { timcap1_Init(); });
  taken = 0;
  sim::Net& pa0 = h.board.pin("PA0");
  const sim::DriverId device = pa0.add_driver("test device");
  for (int i = 0; i < 3; i++) {
    pa0.drive(device, sim::Drive::Low);
    h.board.run_for(sim::micros(40));
    pa0.drive(device, sim::Drive::None);
    h.board.run_for(sim::micros(40));
  }
  EXPECT_EQ(taken, 3);
}
