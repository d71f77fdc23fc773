// A net's level from its drivers: a strong drive beats a pull, a strong low
// against a strong high is a conflict (low, reported once), no driver at all
// floats and reads low; listeners hear real changes only, a change made by a
// listener after the notification that caused it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net.h"

namespace {
using sim::Drive;

TEST(Net, LevelFromItsDrivers) {
  struct Case {
    Drive a, b;
    bool level, floating, conflict;
  } cases[] = {
      {Drive::None, Drive::None, false, true, false},      {Drive::PullUp, Drive::None, true, false, false},
      {Drive::PullDown, Drive::None, false, false, false}, {Drive::PullUp, Drive::PullDown, false, false, false},
      {Drive::PullUp, Drive::Low, false, false, false},    {Drive::PullDown, Drive::High, true, false, false},
      {Drive::High, Drive::High, true, false, false},      {Drive::High, Drive::Low, false, false, true},
  };
  for (const Case& c : cases) {
    for (bool a_first : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.a)) + " and " + std::to_string(static_cast<int>(c.b)));
      sim::Net net("N");
      const sim::DriverId a = net.add_driver("a"), b = net.add_driver("b");
      testing::internal::CaptureStderr();
      if (a_first) net.drive(a, c.a), net.drive(b, c.b);
      else net.drive(b, c.b), net.drive(a, c.a);
      const std::string reported = testing::internal::GetCapturedStderr();
      EXPECT_EQ(net.level(), c.level);
      EXPECT_EQ(net.floating(), c.floating);
      EXPECT_EQ(net.conflict(), c.conflict);
      EXPECT_EQ(reported.empty(), !c.conflict) << reported;
    }
  }
}

TEST(Net, ConflictReportedOnceAndListenersHearRealChanges) {
  sim::Net net("PA5");
  const sim::DriverId a = net.add_driver("a"), b = net.add_driver("b");
  std::vector<bool> heard;
  net.listen([&](bool level) { heard.push_back(level); });
  testing::internal::CaptureStderr();
  net.drive(a, Drive::PullUp);  // high
  net.drive(b, Drive::High);    // still high: no change heard
  net.drive(a, Drive::Low);     // conflict: low
  net.drive(a, Drive::PullUp);  // high
  net.drive(a, Drive::Low);     // the same conflict again: not reported again
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vboard: net PA5 is driven high and low at once\n");
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

TEST(Net, ChangeMadeByAListenerComesAfterTheNotification) {
  sim::Net net("N");
  const sim::DriverId a = net.add_driver("a"), echo = net.add_driver("echo");
  std::vector<std::string> heard;
  net.listen([&](bool level) {
    heard.push_back(std::string("first ") + (level ? "1" : "0"));
    if (level) net.drive(echo, Drive::Low);  // pulls it back down at once
  });
  net.listen([&](bool level) { heard.push_back(std::string("second ") + (level ? "1" : "0")); });
  net.drive(a, Drive::PullUp);
  EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "first 0", "second 0"}));
  EXPECT_FALSE(net.level());
}

}  // namespace
