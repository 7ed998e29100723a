/*
 * Drives an ASCOM filter wheel through Alpaca property calls: connecting, finding the number of
 * slots by probing, moving with a time limit, and opening the setup page. Move reports the start
 * and end of motion through the LED callback. It also keeps the shared holdUntil tick pushed
 * forward while the wheel is turning.
 */
#include "telvane/alpaca/filter_wheel.h"

#include <thread>

#include "telvane/video_capture.h"

namespace telvane::alpaca {

bool AscomFilterWheel::Connect() {
  try {
    device_->PutBool("Connected", "Connected", true);
    return true;
  } catch (const AlpacaError&) {
    return false;
  }
}

void AscomFilterWheel::Disconnect() {
  try {
    device_->PutBool("Connected", "Connected", false);
  } catch (const AlpacaError&) {
  }
}

// Writes Position from kProbeHighest downward and takes the first value the device accepts as the
// slot count, or -1 if none is accepted. The accepted write also leaves a move to that slot under
// way.
int AscomFilterWheel::CountSlots() {
  for (int n = kProbeHighest; n >= 1; --n) {
    try {
      device_->PutInt("Position", "Position", n);
      return n;
    } catch (const AlpacaError&) {
    }
  }
  return -1;
}

bool AscomFilterWheel::Move(int slot, std::atomic<uint32_t>& holdUntil,
                            const std::function<void(bool)>& led) {
  const auto giveUp = std::chrono::steady_clock::now() + kMoveLimit;
  bool ok = true;
  try {
    device_->PutInt("Position", "Position", slot);
    if (led) led(true);
    // Position reads -1 while the wheel moves. holdUntil is refreshed on each poll, so waiters
    // hold until kHoldAfterMoveMs after the last moving reading or the kMoveLimit cut-off.
    while (device_->GetInt("Position") == -1) {
      holdUntil = TickCount() + kHoldAfterMoveMs;
      if (std::chrono::steady_clock::now() > giveUp) {
        ok = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kMovePollMs));
    }
  } catch (const AlpacaError&) {
    ok = false;
  }
  if (!ok) {
    holdUntil = 0;  // the LED stays as it was: a failed move never reported a stop
    return false;
  }
  if (led) led(false);
  return true;
}

void AscomFilterWheel::SetupDialog() { OpenInBrowser(device_->Address().SetupUrl()); }

}  // namespace telvane::alpaca
