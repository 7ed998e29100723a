/*
 * Shares one exposure hold deadline across the whole program, along with an interrupt flag that
 * ends hold waits. It also formats temperature texts and keeps a per-camera poll deadline. Every
 * deadline comparison goes through Before, which compares by signed distance so the tick count can
 * wrap. The hold waits all share one mutex and condition variable. An interrupt stays in force
 * until ResumeExposureHolds clears it.
 */
#include "telvane/cameras/cooled.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "telvane/video_capture.h"

namespace telvane {

std::atomic<uint32_t> ExposureHoldUntil{0};

namespace {

constexpr auto kHoldStep = std::chrono::milliseconds(50);

struct HoldInterrupt {
  std::mutex mutex;
  std::condition_variable wake;
  bool interrupted = false;  // guarded by mutex
};

HoldInterrupt& Interrupt() {
  static HoldInterrupt interrupt;
  return interrupt;
}

// The tick count wraps after 49.7 days: "not reached yet" is a positive signed distance.
bool Before(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(deadline - now) > 0; }

}  // namespace

// The flag is set under the mutex before notify_all, so a waiter that wakes sees it.
void InterruptExposureHolds() {
  HoldInterrupt& h = Interrupt();
  {
    std::lock_guard lock(h.mutex);
    h.interrupted = true;
  }
  h.wake.notify_all();
}

// Clearing the flag does not restart waits that already returned false.
void ResumeExposureHolds() {
  HoldInterrupt& h = Interrupt();
  std::lock_guard lock(h.mutex);
  h.interrupted = false;
}

std::string FormatTemperature(TemperatureTextStyle style, double celsius) {
  char text[64];
  if (style == TemperatureTextStyle::kDegC) {
    // Written as !(x > -99) so that -99 itself and NaN both give "N/A".
    if (!(celsius > -99.0)) return "N/A";
    std::snprintf(text, sizeof text, "%2.1f DegC", celsius);
  } else {
    std::snprintf(text, sizeof text, "%3.1fDeg C", celsius);
  }
  return text;
}

CooledLayer::CooledLayer(uint32_t pollPeriodMs, Tick tick)
    : pollPeriodMs_(pollPeriodMs), tick_(std::move(tick)) {}

uint32_t CooledLayer::Now() const { return tick_ ? tick_() : TickCount(); }

bool CooledLayer::PollDue() {
  const uint32_t now = Now();
  // The first call is always due. Without polledOnce_, a start at tick 0xFFFFF000 against the
  // initial deadline 0 gives a distance of 0x1000 > 0 and would report "not due".
  if (polledOnce_.load() && Before(now, pollDeadline_.load())) return false;
  // The deadline wraps on purpose: 0xFFFFF000 + 5000 stores 904.
  pollDeadline_.store(now + pollPeriodMs_);
  polledOnce_.store(true);
  return true;
}

bool CooledLayer::WaitForExposureHold() {
  HoldInterrupt& h = Interrupt();
  std::unique_lock lock(h.mutex);
  // The wait uses timed 50 ms steps because neither a new ExposureHoldUntil nor the tick advancing
  // is signalled; each step re-reads both.
  while (Before(Now(), ExposureHoldUntil.load())) {
    if (h.interrupted) return false;
    h.wake.wait_for(lock, kHoldStep);
  }
  // Once interrupted, this is false even when no hold is pending.
  return !h.interrupted;
}

}  // namespace telvane
