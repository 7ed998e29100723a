// libcamdrv6.so internals that its tests check directly: the VAV6 geometry, the register
// block builder, the guide bits and the frame assembly.
#pragma once

#include <array>
#include <cstdint>

#include "telvane/drivers/driver_core.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/usb/vav6_wire.h"
#include "vav6_family.h"

namespace telvane::camdrv6 {

// Sensor geometry: an interlaced 796 x 596 CCD read out as two fields.
inline constexpr int kFullWidth = usb::vav6::kSensorWidth;
inline constexpr int kFullHeight = usb::vav6::kSensorHeight;
inline constexpr int kTrimmedWidth = 752;
inline constexpr int kTrimmedHeight = 572;
inline constexpr int kTrimmedXOffset = 34;
inline constexpr int kTrimmedYOffset = 11;
inline constexpr double kPixelWidthUm = 6.5;
inline constexpr double kPixelHeightUm = 6.25;

// Pixels of one unbinned field as transferred, and where field B starts in the raw buffer.
inline constexpr int kFieldPixels = usb::vav6::kFieldBytes / 2;
inline constexpr int kBinnedPixels = usb::vav6::kBinnedBytes / 2;

inline constexpr uint8_t kBinned2ReadoutMode = 2;
inline constexpr uint8_t kFlagsBinned2 = drivers::kFlagHorizontalBin2 | drivers::kFlagVerticalBin2;

inline constexpr const char* kNameBeforeCheck = "0.4Mpix camera";
inline constexpr const char* kNameAfterCheck = "0.4 MPix Camera";

inline constexpr int kBinnedReadPauseMs = 10;  // before the binned frame is read

inline constexpr vav6::GuideBits kGuideBits{usb::vav6::kGuideXNegative, usb::vav6::kGuideXPositive,
                                            usb::vav6::kGuideYNegative, usb::vav6::kGuideYPositive};

struct ExposureSettings {
  int exposureMs = 0;
  int binning = 1;
  int option = 0;
  int gain = 0;
  int offset = 0;
  int exposureMode = 0;
};

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& settings);

// Assembles the request's region from the raw transfer as the camera sent it (both fields,
// or the binned transfer; high byte first) into image in host order. Pixels of field rows
// beyond what the camera transferred come out as 0.
void Assemble(const drivers::ExposureRequest& request, const uint16_t* raw, uint16_t* image);

}  // namespace telvane::camdrv6
