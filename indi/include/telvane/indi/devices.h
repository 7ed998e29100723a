// The devices an indiserver offers, for the "INDI..." chooser of the Camera menu, the
// focuser connect and the wheel menu. Qt-free; the dialog only draws the list.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "telvane/indi/address.h"

namespace telvane::indi {

// DRIVER_INFO.DRIVER_INTERFACE bits we offer devices for.
enum class DeviceKind : uint16_t {
  kCamera = 1u << 1,
  kFocuser = 1u << 3,
  kFilterWheel = 1u << 4,
};

struct IndiDeviceInfo {
  std::string name;
  std::string driver;       // DRIVER_EXEC, e.g. "indi_simulator_ccd"
  uint16_t interfaces = 0;  // DRIVER_INTERFACE
  bool Is(DeviceKind kind) const { return (interfaces & uint16_t(kind)) != 0; }
};

// Connects to server (its device field is ignored), waits until the device list has been
// quiet for a moment or timeout passes, and returns the devices in name order. Empty with
// the reason in error when the server cannot be reached.
std::vector<IndiDeviceInfo> ListIndiDevices(const IndiAddress& server, std::string& error,
                                            std::chrono::milliseconds timeout =
                                                std::chrono::seconds(5));

// The devices of one kind, for a chooser that offers only cameras (or focusers, wheels).
std::vector<IndiDeviceInfo> OfKind(const std::vector<IndiDeviceInfo>& devices, DeviceKind kind);

}  // namespace telvane::indi
