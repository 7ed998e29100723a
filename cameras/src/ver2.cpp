#include "telvane/cameras/ver2.h"

namespace telvane {
namespace {

// The binned mode sums the mosaic's colours, so it is monochrome.
constexpr CameraModeRow kVer2Modes[] = {
    {"1x1 NVBE", 1, 1, 1, true},
    {"1x1 VBE", 1, 1, 1, true},
    {"2X2", 2, 2, 2, false},
};

}  // namespace

const CameraClass kVer2Class{
    .className = "VER2",
    .libraryFile = VER2::kLibraryFile,
    .modes = kVer2Modes,
    .highestDeviceIndex = kAnyDevice,
    .exposureModes = ExposureModeStyle::kExposureMode,
    .colourModeForwarded = true,
    .colourCamera = false,
    .resetOffsetsOnSelect = false,
    .clearColourOnSelect = false,
    .shutter = false,
};

VER2::VER2(DiagnosticSink diagnostics) : TableCamera(kVer2Class, std::move(diagnostics)) {}

}  // namespace telvane
