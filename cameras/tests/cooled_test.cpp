// The cooled layer: poll deadline, temperature texts, the hold wait and its interruption.
#include "telvane/cameras/cooled.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace telvane {
namespace {

using namespace std::chrono_literals;

// From 0xFFFFF000, the deadline becomes 0xFFFFF9C4. The second poll at +2500 sets it to 904 after
// the wrap. The tick at +4500 is 404, which is still before 904.
TEST(CooledLayer, PollsOncePerPeriodAcrossTheTickWrap) {
  std::atomic<uint32_t> now{0xFFFFF000u};  // 4096 ms before the wrap
  CooledLayer layer(2500, [&] { return now.load(); });
  EXPECT_TRUE(layer.PollDue());
  now += 2499;
  EXPECT_FALSE(layer.PollDue());
  now += 1;
  EXPECT_TRUE(layer.PollDue());
  now += 2000;  // past the wrap, still before the deadline
  EXPECT_FALSE(layer.PollDue());
  now += 500;
  EXPECT_TRUE(layer.PollDue());
}

TEST(CooledLayer, TemperatureTexts) {
  struct Row {
    TemperatureTextStyle style;
    double value;
    const char* text;
  };
  // "-12.3" and "-5.2" come from printf's rounding to one decimal place.
  for (const Row& r : {Row{TemperatureTextStyle::kDegC, 99.0, "99.0 DegC"},
                       Row{TemperatureTextStyle::kDegC, -12.34, "-12.3 DegC"},
                       Row{TemperatureTextStyle::kDegC, -99.0, "N/A"},
                       Row{TemperatureTextStyle::kDegC, -150.0, "N/A"},
                       Row{TemperatureTextStyle::kSpaceDeg, -5.25, "-5.2Deg C"},
                       Row{TemperatureTextStyle::kSpaceDeg, 20.0, "20.0Deg C"}}) {
    EXPECT_EQ(FormatTemperature(r.style, r.value), r.text);
  }
}

TEST(CooledLayer, ExposureWaitsForTheHoldAndAShutdownEndsTheWait) {
  std::atomic<uint32_t> now{1000};
  CooledLayer layer(1000, [&] { return now.load(); });
  // ExposureHoldUntil is process-wide, so each step sets it explicitly, and the test ends with
  // holds resumed and the value at 0.
  ExposureHoldUntil = 900;  // already reached
  EXPECT_TRUE(layer.WaitForExposureHold());

  ExposureHoldUntil = 1500;
  auto waiter = std::async(std::launch::async, [&] { return layer.WaitForExposureHold(); });
  // At tick 1000 the hold at 1500 is still ahead, so the waiter must still be blocked.
  EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout);
  // The waiter notices the new tick at its next 50 ms step.
  now = 1500;
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());

  // This hold is far enough away that only the interrupt can end the wait.
  ExposureHoldUntil = 100'000;
  waiter = std::async(std::launch::async, [&] { return layer.WaitForExposureHold(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  InterruptExposureHolds();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  // The interrupt persists, so a fresh wait returns false at once.
  EXPECT_FALSE(layer.WaitForExposureHold());  // until resumed
  ResumeExposureHolds();
  ExposureHoldUntil = 0;
  EXPECT_TRUE(layer.WaitForExposureHold());
}

}  // namespace
}  // namespace telvane
