#include "telvane/platform/periodic_timer.h"

namespace telvane::platform {

PeriodicTimer::PeriodicTimer(Duration firstDelay, Duration period, std::function<void()> callback)
    : callback_(std::move(callback)), thread_(&PeriodicTimer::Run, this, firstDelay, period) {}

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicTimer::Run(Duration firstDelay, Duration period) {
  // Due times advance by whole periods from the first one, so a slow callback does not make
  // the timer drift.
  auto due = std::chrono::steady_clock::now() + firstDelay;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    lock.unlock();
    if (callback_) callback_();
    lock.lock();
    if (period <= Duration::zero()) return;
    due += period;
    const auto now = std::chrono::steady_clock::now();
    if (due < now) due = now;  // fell behind: run at once, do not burst to catch up
  }
}

}  // namespace telvane::platform
