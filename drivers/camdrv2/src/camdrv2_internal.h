// libcamdrv2.so internals that its tests check directly: the VER2 protocol constants, the
// register block builder and the outcome of the last readout.
#pragma once

#include <array>
#include <cstdint>

#include "telvane/drivers/driver_core.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/usb/ver2_wire.h"

namespace telvane::camdrv2 {

// Sensor geometry: an interlaced 2140 x 1560 CCD read out as two fields of 780 rows.
inline constexpr int kFullWidth = usb::ver2::kSensorWidth;
inline constexpr int kFullHeight = usb::ver2::kSensorHeight;
inline constexpr int kTrimmedWidth = 2048;
inline constexpr int kTrimmedHeight = 1536;
inline constexpr int kTrimmedXOffset = 42;
inline constexpr int kTrimmedYOffset = 10;
inline constexpr int kFieldRows = kFullHeight / 2;
inline constexpr double kPixelSizeUm = 3.45;

// The wire values (requests, identification) are shared with the simulated VER2.
using usb::ver2::kIdentification;
using usb::ver2::kIdentificationOffset;
using usb::ver2::kIdentifyLength;
using usb::ver2::kIdentifyTerminatorOffset;
using usb::ver2::kRequestDelays;
using usb::ver2::kRequestIdentify;
using usb::ver2::kRequestRegisters;
using usb::ver2::kRequestStart;

// Sent before every register block write; their meaning is internal to the camera.
inline constexpr int kDelayFirst = 500;
inline constexpr int kDelaySecond = 3000;

// Readout mode byte 99 makes the camera run a long exposure itself; used in exposure mode 1
// beyond these times with exposure option 0 and the high-speed option 1. Other options keep
// their readout mode.
inline constexpr uint8_t kLongExposureReadoutMode = usb::ver2::kReadoutModeLongExposure;
inline constexpr int kLongExposureLimitMs = 4000;
inline constexpr int kLongExposureLimitHighSpeedMs = 1000;
inline constexpr uint8_t kBinned2ReadoutMode = usb::ver2::kReadoutModeBinned2;

// Time allowed for the camera to read out and send a field once the exposure has ended.
inline constexpr unsigned kReadoutMarginMs = 15000;
inline constexpr unsigned kCancelTimeoutMs = 1000;

inline constexpr const char* kNameBeforeCheck = "3.3Mpix camera";
inline constexpr const char* kNameAfterCheck = "3.3 MPix Camera";

// Everything an exposure's register block depends on.
struct ExposureSettings {
  int exposureMs = 0;
  int binning = 1;
  int option = 0;
  int gain = 0;
  int offset = 0;
  int exposureMode = 0;
};

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& settings);

using ReadoutResult = drivers::ReadoutResult;

// Outcome of the last readout routine (any thread); kComplete before the first exposure.
ReadoutResult LastReadoutResult();
// Transfer result that ended the last failed readout (bytes of a short read, or a negative
// TransferError); 0 when none.
int LastReadoutError();

}  // namespace telvane::camdrv2
