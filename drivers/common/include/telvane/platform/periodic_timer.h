// A periodic timer on a thread of its own: the callback runs first after `firstDelay`, then
// every `period` (0: once). Deleting the timer (the destructor, or Stop) waits for a callback
// that is running, so nothing the callback uses may be freed under it; a callback must not
// stop its own timer.
//
// Threading: construct and Stop on any thread but the timer's own; the callback runs on the
// timer's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace telvane::platform {

class PeriodicTimer {
 public:
  using Duration = std::chrono::milliseconds;
  PeriodicTimer(Duration firstDelay, Duration period, std::function<void()> callback);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // No callback starts after Stop returns; a running one has finished. Idempotent.
  void Stop();

 private:
  void Run(Duration firstDelay, Duration period);

  std::function<void()> callback_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace telvane::platform
