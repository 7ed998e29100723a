// Layout of the 24-byte exposure register block of the EZ-USB and libusb camera families
// (multi-byte fields big-endian), shared by the drivers that build it and the simulated
// cameras that read it.
#pragma once

#include <array>
#include <cstdint>

namespace telvane::drivers {

using ExposureBlock = std::array<uint8_t, 24>;

// Byte offsets inside the block.
inline constexpr int kBlockGain = 0;
inline constexpr int kBlockExposureMs = 1;  // 3 bytes: the time modulo 2^24
inline constexpr int kBlockFlags = 4;
inline constexpr int kBlockConstant5 = 5;
inline constexpr int kBlockReadoutMode = 6;
inline constexpr int kBlockOffset = 7;
inline constexpr int kBlockMarker8 = 8;
inline constexpr int kBlockMarker9 = 9;
inline constexpr int kBlockBytesPerRow = 14;  // 2 bytes
inline constexpr int kBlockRows = 16;         // 2 bytes
inline constexpr int kBlockMarker23 = 23;

// Flag bits of byte 4.
inline constexpr uint8_t kFlagAlways = 0x04;
inline constexpr uint8_t kFlagHorizontalBin2 = 0x08;
inline constexpr uint8_t kFlagVerticalBin2 = 0x40;
inline constexpr uint8_t kFlagHighSpeed = 0x80;  // exposure option 1

inline constexpr uint8_t kBlockByte5Value = 0x40;
inline constexpr uint8_t kBlockMarkerValue = 0xAC;  // bytes 8, 9 and 23
inline constexpr int kOffsetBias = 60;              // offset is sent as offset + 60

}  // namespace telvane::drivers
