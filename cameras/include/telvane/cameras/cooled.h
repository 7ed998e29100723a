// The layer the cooled models (VAV6P, RUV8P, ZAZ9) put over their table class: the poll
// deadline, the temperature text and the wait for ExposureHoldUntil before an exposure.
//
// Threading: Poll and the hold wait run on the capture thread; ExposureHoldUntil is written
// by the filter-wheel code on the main thread; InterruptExposureHolds is called by whoever
// shuts the capture down. All shared values are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace telvane {

// One per program: no cooled camera starts an exposure before this tick count (set to
// now + 500 ms while a filter wheel moves).
extern std::atomic<uint32_t> ExposureHoldUntil;

// Ends every running hold wait at once, and every later one until ResumeExposureHolds
// (shutdown: the capture thread must not sit out a wheel's hold).
void InterruptExposureHolds();
void ResumeExposureHolds();

enum class TemperatureTextStyle {
  kDegC,      // "%2.1f DegC" above -99, else "N/A" (VAV6P)
  kSpaceDeg,  // "%3.1fDeg C" (ZAZ9, RUV8P)
};
std::string FormatTemperature(TemperatureTextStyle style, double celsius);

class CooledLayer {
 public:
  using Tick = std::function<uint32_t()>;
  // pollPeriodMs: 2500 (VAV6P) or 1000 (ZAZ9, RUV8P). tick defaults to TickCount().
  explicit CooledLayer(uint32_t pollPeriodMs, Tick tick = {});

  // True when a poll is due; the deadline then moves to now + the period.
  bool PollDue();
  // Waits in 50 ms steps until the tick count reaches ExposureHoldUntil (wrap-safe). False
  // when InterruptExposureHolds ended the wait.
  bool WaitForExposureHold();

 private:
  uint32_t Now() const;

  const uint32_t pollPeriodMs_;
  Tick tick_;
  std::atomic<uint32_t> pollDeadline_{0};
  std::atomic<bool> polledOnce_{false};
};

}  // namespace telvane
