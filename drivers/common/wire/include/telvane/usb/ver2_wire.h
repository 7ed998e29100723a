// The VER2's wire protocol values, shared by libcamdrv2 and the simulated VER2.
#pragma once

#include <array>
#include <cstdint>

namespace telvane::usb::ver2 {

// Vendor requests of the VER2 firmware.
inline constexpr uint8_t kRequestIdentify = 0xC2;   // IN, 10 bytes
inline constexpr uint8_t kRequestRegisters = 0xB5;  // OUT, the 24-byte exposure block
inline constexpr uint8_t kRequestDelays = 0xBB;     // OUT, two little-endian 16-bit values
inline constexpr uint8_t kRequestStart = 0xB3;      // OUT, one byte

// Answer to kRequestIdentify: bytes 2..8 are the model identification, byte 9 is zero.
inline constexpr int kIdentifyLength = 10;
inline constexpr int kIdentificationOffset = 2;
inline constexpr int kIdentifyTerminatorOffset = 9;
inline constexpr std::array<uint8_t, 7> kIdentification{0x03, 0x1B, 0x02, 0x54, 0x02, 0x01, 0x59};

inline constexpr int kRegisterBlockLength = 24;

// Readout mode byte of the register block. In the VBE modes (1, and 99, in which the camera
// runs a long exposure itself) the two fields are exposed one after the other.
inline constexpr uint8_t kReadoutModeVbe = 1;
inline constexpr uint8_t kReadoutModeBinned2 = 2;
inline constexpr uint8_t kReadoutModeLongExposure = 99;
inline constexpr int kDelayParametersLength = 4;

// The interlaced sensor: two fields of 780 rows.
inline constexpr int kSensorWidth = 2140;
inline constexpr int kSensorHeight = 1560;

}  // namespace telvane::usb::ver2
