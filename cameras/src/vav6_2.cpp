/*
 * Describes VAV6_2 through its class record. It also binds 8-argument versions of the two exposure
 * exports and calls them with VerticalBinning inserted after the binning code.
 */
#include "telvane/cameras/vav6_2.h"

namespace telvane {
namespace {

// This is returned without touching the library when the binding is not Available().
constexpr int32_t kRefused = 9;  // libcamdrv6b's "refused"

// The fourth mode reads the frame code 3 size with pixel code 1, doubling PixelHeight.
constexpr CameraModeRow kVav6_2Modes[] = {
    {"1x1 NVBE", 1, 1, 1, false},
    {"1x1 VBE", 1, 1, 1, false},
    {"2X2", 2, 2, 2, false},
    {.name = "1X2", .frameCode = 3, .pixelCode = 1, .binning = 1, .colour = false,
     .pixelHeightFactor = 2},
};

}  // namespace

const CameraClass kVav6_2Class{
    .className = "VAV6_2",
    .libraryFile = VAV6_2::kLibraryFile,
    .modes = kVav6_2Modes,
    .highestDeviceIndex = kAnyDevice,
    .exposureModes = ExposureModeStyle::kExposureModeVerticalBinning,
    .colourModeForwarded = false,
    .colourCamera = false,
    .resetOffsetsOnSelect = false,
    .clearColourOnSelect = false,
    .shutter = false,
};

// The 8-argument exports are resolved as required, so a missing one makes the binding unusable.
VAV6_2::VAV6_2(DiagnosticSink diagnostics) : TableCamera(kVav6_2Class, std::move(diagnostics)) {
  // The same names as the common pair, with the vertical binning after the binning.
  library_.Resolve("Exposure", exposure8_);
  library_.Resolve("ThreadExposure", threadExposure8_);
}

int32_t VAV6_2::StartExposure(int32_t Milliseconds, int32_t XOffset, int32_t YOffset,
                              int32_t Width, int32_t Height, int32_t Binning, int32_t Option) {
  if (!Available()) return kRefused;
  // VerticalBinning is whatever the last SetExposureMode stored; it is 1 before any call.
  return threadExposure8_(Milliseconds, XOffset, YOffset, Width, Height, Binning,
                          VerticalBinning.load(), Option);
}

int32_t VAV6_2::Expose(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                       int32_t Height, int32_t Binning, int32_t Option) {
  if (!Available()) return kRefused;
  return exposure8_(Milliseconds, XOffset, YOffset, Width, Height, Binning,
                    VerticalBinning.load(), Option);
}

}  // namespace telvane
