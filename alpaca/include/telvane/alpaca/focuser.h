// An Alpaca focuser for the focus window: the members it calls, by the names it uses.
// Every call throws AlpacaError on failure; the focus window's controller catches it and runs
// its disconnect path, as its design says. "Link" is the older name of Connected.
//
// Threading: the UI thread (one caller at a time).
#pragma once

#include <cstdint>
#include <memory>

#include "telvane/alpaca/client.h"

namespace telvane::alpaca {

class AscomFocuser {
 public:
  explicit AscomFocuser(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  explicit AscomFocuser(const DeviceAddress& address)
      : device_(std::make_shared<Device>(address)) {}

  bool Absolute() { return device_->GetBool("Absolute"); }
  int32_t Position() { return device_->GetInt("Position"); }
  // Absolute focusers: the target position; relative ones: the steps to move (signed).
  void Move(int32_t position) { device_->PutInt("Move", "Position", position); }
  int32_t MaxStep() { return device_->GetInt("MaxStep"); }
  int32_t MaxIncrement() { return device_->GetInt("MaxIncrement"); }
  void Halt() { device_->Put("Halt"); }
  void Link(bool on) { device_->PutBool("Connected", "Connected", on); }
  bool IsMoving() { return device_->GetBool("IsMoving"); }
  // Opens the device's setup page in the browser; throws when no browser could be started.
  void SetupDialog();

  Device& device() { return *device_; }

 private:
  std::shared_ptr<Device> device_;
};

}  // namespace telvane::alpaca
