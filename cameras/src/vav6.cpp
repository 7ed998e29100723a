/*
 * Describes VAV6 as data only: three monochrome mode rows, exposure modes forwarded, and any
 * device index.
 */
#include "telvane/cameras/vav6.h"

namespace telvane {
namespace {

// Modes 1 and 2 share a row shape; they differ only through SetExposureMode.
constexpr CameraModeRow kVav6Modes[] = {
    {"1x1 NVBE", 1, 1, 1, false},
    {"1x1 VBE", 1, 1, 1, false},
    {"2X2", 2, 2, 2, false},
};

}  // namespace

const CameraClass kVav6Class{
    .className = "VAV6",
    .libraryFile = VAV6::kLibraryFile,
    .modes = kVav6Modes,
    .highestDeviceIndex = kAnyDevice,
    .exposureModes = ExposureModeStyle::kExposureMode,
    .colourModeForwarded = false,
    .colourCamera = false,
    .resetOffsetsOnSelect = false,
    .clearColourOnSelect = false,
    .shutter = false,
};

VAV6::VAV6(DiagnosticSink diagnostics) : TableCamera(kVav6Class, std::move(diagnostics)) {}

}  // namespace telvane
