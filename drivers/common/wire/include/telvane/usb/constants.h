// USB values the driver libraries (drivers/) and the simulated devices (sim/) share: ids,
// transfer results, request-type bits and endpoints. Header only, no code: the simulator may
// use it without linking any driver.
#pragma once

#include <cstdint>

namespace telvane::usb {

struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

// Transfer results: >= 0 is the number of bytes moved; negative values are these errors.
enum TransferError : int {
  kErrorIo = -1,
  kErrorTimeout = -7,
  kErrorPipe = -9,      // stalled endpoint
  kErrorNoDevice = -4,  // unplugged
  kErrorOther = -99,
};

// bmRequestType bits used by the camera protocols.
inline constexpr uint8_t kRequestDirectionIn = 0x80;  // bit 7: device to host
inline constexpr uint8_t kRequestVendorOut = 0x40;    // host to device, vendor, device recipient
inline constexpr uint8_t kRequestVendorIn = 0xC0;     // device to host, vendor, device recipient

// Bulk endpoints of the EZ-USB cameras: "bulk read on pipe index 1", "write on pipe index 0".
inline constexpr uint8_t kEzusbBulkIn = 0x82;
inline constexpr uint8_t kEzusbBulkOut = 0x01;

// Ids of each camera family. A library claims by default only ids that are its camera's own;
// users add others with TELVANE_USB_IDS. The simulator presents each model with its
// simulated id, which the library also answers to while the simulator is active.
//
// VER2: no id of its own is known. Its firmware runs on an EZ-USB controller, and 04b4:8613
// is that controller's id before any firmware is loaded: every unprogrammed board of that
// family carries it, so it is not claimed by default (TELVANE_USB_IDS=camdrv2=04b4:8613 does;
// see drivers/README.md). The simulated VER2 presents it.
inline constexpr UsbId kVer2SimulatedId{0x04b4, 0x8613};

}  // namespace telvane::usb
