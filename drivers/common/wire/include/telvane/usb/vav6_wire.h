// The VAV6's wire protocol values, shared by libcamdrv6 and the simulated VAV6.
#pragma once

#include <array>
#include <cstdint>

#include "telvane/usb/constants.h"

namespace telvane::usb::vav6 {

// No USB id of the VAV6 is known, so the library claims none by default (TELVANE_USB_IDS
// adds one). The simulated camera presents this one, a test id from the open pid.codes
// block, so it is never confused with a VER2 on the simulated bus.
inline constexpr UsbId kSimulatedId{0x1209, 0x0006};

// Vendor requests of the VAV6 firmware.
inline constexpr uint8_t kRequestIdentify = 0xC2;   // IN, 10 bytes
inline constexpr uint8_t kRequestRegisters = 0xB5;  // OUT, the 24-byte exposure block
inline constexpr uint8_t kRequestStart = 0xB3;      // OUT, one byte
inline constexpr uint8_t kRequestGuide = 0xB8;      // OUT, 3 bytes: 2d high, 2d low, directions

// Answer to kRequestIdentify: bytes 2..8 are the model identification.
inline constexpr int kIdentifyLength = 10;
inline constexpr int kIdentificationOffset = 2;
inline constexpr std::array<uint8_t, 7> kIdentification{0x03, 0x1B, 0x02, 0x54, 0x00, 0x01, 0x59};

inline constexpr int kRegisterBlockLength = 24;
inline constexpr int kGuideLength = 3;

// Guide direction bits.
inline constexpr uint8_t kGuideXNegative = 0x08;
inline constexpr uint8_t kGuideXPositive = 0x01;
inline constexpr uint8_t kGuideYNegative = 0x02;
inline constexpr uint8_t kGuideYPositive = 0x04;

// The interlaced 796 x 596 sensor.
inline constexpr int kSensorWidth = 796;
inline constexpr int kSensorHeight = 596;

// Unbinned, the camera sends two fields of this many bytes: the first holds the odd sensor
// rows, the second the even ones, each 796 pixels wide. A field is a little short of its
// 298 rows (237,056 pixels where 237,208 would be needed), so its last row is incomplete.
inline constexpr int kFieldBytes = 0x73C00;  // 474,112
// Binned 2 x 2, one transfer of this many bytes: 5 pixels the camera sends first, then rows
// of 398 binned pixels.
inline constexpr int kBinnedBytes = 0x3A000;  // 237,568
inline constexpr int kBinnedLeadPixels = 5;

}  // namespace telvane::usb::vav6

// The DAV6/255 variant: the VAV6's requests and identification, its own sensor, guide bits
// and a single transfer per frame.
namespace telvane::usb::dav6 {

inline constexpr UsbId kSimulatedId{0x1209, 0x0007};

inline constexpr uint8_t kGuideXNegative = 0x80;
inline constexpr uint8_t kGuideXPositive = 0x10;
inline constexpr uint8_t kGuideYNegative = 0x20;
inline constexpr uint8_t kGuideYPositive = 0x40;

inline constexpr int kSensorWidth = 540;
inline constexpr int kSensorHeight = 600;

// Where the camera puts its rows in the one transfer of (600 / vertical binning) rows of
// (540 / horizontal binning) pixels, as raw pixel positions (a negative one lies before the
// transfer, those pixels are not sent). Vertical binning 1: output row 2r starts at
// evenRows + r x line length, output row 2r + 1 at oddRows + r x line length (the second half
// of the transfer holds the even rows). Vertical binning 2: row r starts at evenRows + r x
// line length.
struct RowLayout {
  int verticalBinning, horizontalBinning;
  int evenRows, oddRows;
};
inline constexpr RowLayout kRowLayouts[] = {
    {1, 1, 161'788, -4},
    {1, 2, 81'005, 5},
    {2, 1, 2'160, 0},
    {2, 2, 5, 0},
};
constexpr const RowLayout* FindRowLayout(int verticalBinning, int horizontalBinning) {
  for (const RowLayout& l : kRowLayouts) {
    if (l.verticalBinning == verticalBinning && l.horizontalBinning == horizontalBinning) {
      return &l;
    }
  }
  return nullptr;
}

}  // namespace telvane::usb::dav6
