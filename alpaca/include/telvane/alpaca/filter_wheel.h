// An Alpaca filter wheel for the wheel control: connect, count the slots by probing, move and
// wait while Position reads -1, the setup page.
//
// Threading: the UI thread. Move blocks it until the wheel stops, as the wheel control
// expects; the exposure hold it writes is read by the capture thread (an atomic).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "telvane/alpaca/client.h"

namespace telvane::alpaca {

class AscomFilterWheel {
 public:
  static constexpr int kProbeHighest = 15;
  static constexpr int kMovePollMs = 250;
  static constexpr int kHoldAfterMoveMs = 500;
  // A wheel still reporting -1 after this long is taken for stuck: the move fails.
  static constexpr std::chrono::seconds kMoveLimit{60};

  explicit AscomFilterWheel(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  explicit AscomFilterWheel(const DeviceAddress& address)
      : device_(std::make_shared<Device>(address)) {}

  // Connected := true; false when that fails (the error is swallowed).
  bool Connect();
  // Connected := false, errors ignored.
  void Disconnect();
  // The highest slot n in 15..1 that Position := n accepts, or -1. Leaves the wheel there.
  int CountSlots();
  // Position := slot, then waits while Position reads -1, setting holdUntil to 500 ms past
  // every such reading (tick counts). `led` is told true when the move starts and false when
  // it ended. On any error (or a stuck wheel) holdUntil := 0 and the result is false.
  bool Move(int slot, std::atomic<uint32_t>& holdUntil, const std::function<void(bool)>& led = {});
  // The device's setup page in the browser (errors ignored).
  void SetupDialog();

  Device& device() { return *device_; }

 private:
  std::shared_ptr<Device> device_;
};

}  // namespace telvane::alpaca
