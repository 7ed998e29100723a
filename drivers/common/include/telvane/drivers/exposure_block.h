// The 24-byte exposure register block of the EZ-USB and libusb camera families (multi-byte
// fields big-endian). Each library fills the fields with its model's values.
#pragma once

#include <array>
#include <cstdint>

#include "telvane/drivers/register_block_layout.h"

namespace telvane::drivers {

struct ExposureBlockFields {
  int gain = 0;        // 0..100, sent as gain * 63 / 100
  int exposureMs = 0;  // wraps in the 24-bit field
  uint8_t flags = kFlagAlways;
  uint8_t readoutMode = 0;
  int offset = 0;  // sent as offset + 60, one byte
  uint16_t bytesPerRow = 0;
  uint16_t rows = 0;
};

constexpr uint8_t GainByte(int gain) { return static_cast<uint8_t>(gain * 63 / 100); }

ExposureBlock BuildExposureBlock(const ExposureBlockFields& fields);

}  // namespace telvane::drivers
