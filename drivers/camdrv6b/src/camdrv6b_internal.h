// libcamdrv6b.so internals that its tests check directly: the DAV6/255 geometry, the
// register block builder, the guide bits and the frame assembly.
#pragma once

#include <cstdint>

#include "telvane/drivers/driver_core.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/usb/vav6_wire.h"
#include "vav6_family.h"

namespace telvane::camdrv6b {

inline constexpr int kFullWidth = usb::dav6::kSensorWidth;
inline constexpr int kFullHeight = usb::dav6::kSensorHeight;
inline constexpr int kTrimmedWidth = 496;
inline constexpr int kTrimmedHeight = 580;
inline constexpr int kTrimmedXOffset = 32;
inline constexpr int kTrimmedYOffset = 8;
inline constexpr double kPixelWidthUm = 9.8;
inline constexpr double kPixelHeightUm = 6.3;

inline constexpr uint8_t kVerticalBinned2ReadoutMode = 2;
inline constexpr const char* kName = "DAV6/255";

inline constexpr vav6::GuideBits kGuideBits{usb::dav6::kGuideXNegative, usb::dav6::kGuideXPositive,
                                            usb::dav6::kGuideYNegative, usb::dav6::kGuideYPositive};

struct ExposureSettings {
  int exposureMs = 0;
  int horizontalBinning = 1;
  int verticalBinning = 1;
  int option = 0;
  int gain = 0;
  int offset = 0;
  int exposureMode = 0;
};

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& settings);

// Pixels per transferred row and rows of the transfer.
constexpr int LineLength(int horizontalBinning) { return kFullWidth / horizontalBinning; }
constexpr int TransferRows(int verticalBinning) { return kFullHeight / verticalBinning; }

// Assembles the request's region from the transfer as the camera sent it (high byte first)
// into image in host order; positions before the transfer or beyond it come out as 0.
void Assemble(const drivers::ExposureRequest& request, const uint16_t* raw, uint16_t* image);

}  // namespace telvane::camdrv6b
