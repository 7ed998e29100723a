// A driver-library camera class as data: one CameraClass record per model (its mode table,
// device-index limit, exposure-mode style, colour, shutter) drives every per-model difference
// the common forwarding of DriverLibraryCamera leaves. A model's class is its record plus, for
// the cooled models, the CooledCamera layer (cooled.h).
//
// Threading: as TCamera. SelectMode and SetExposureMode run on the capture thread; the
// fields they write are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "telvane/cameras/driver_camera.h"

namespace telvane {

// One readout mode of SelectMode.
struct CameraModeRow {
  const char* name;
  int32_t frameCode;  // FrameSize code; 0: no FrameSize call, the size is fixedWidth x fixedHeight
  int32_t pixelCode;  // PixSize code
  int32_t binning;    // binning code reported for Expose
  bool colour;
  int32_t fixedWidth = 0, fixedHeight = 0;  // a fixed-size mode (with frameCode 0, or centred)
  int32_t xOffset = 0, yOffset = 0;         // its offsets when not centred
  // Centred: the frame of frameCode is read first and the fixed size is centred in it
  // (offsets truncated towards zero).
  bool centred = false;
  int32_t pixelHeightFactor = 1;  // PixelHeight multiplied after PixSize
};

enum class ExposureModeStyle {
  kNone,                         // SetExposureMode is the default no-op
  kExposureMode,                 // setexpomode(m - 1); ExposureMode 2 for m = 2, else 1
  kExposureModeVerticalBinning,  // the same, and VerticalBinning 1 for m <= 2, else 2
};

struct CameraClass {
  const char* className;
  const char* libraryFile;
  std::span<const CameraModeRow> modes;
  // DeviceAvailable(i) asks the library only for i <= this; kAnyDevice asks for every index.
  int32_t highestDeviceIndex;
  ExposureModeStyle exposureModes;
  bool colourModeForwarded;   // SetColourMode -> SetColorMode (bound only then)
  bool colourCamera;          // IsColourCamera
  bool resetOffsetsOnSelect;  // XOffset, YOffset 0 at the start of every SelectMode
  bool clearColourOnSelect;   // ColourFrame false at the start of every SelectMode
  bool shutter;               // HasShutter
};
inline constexpr int32_t kAnyDevice = INT32_MAX;

class TableCamera : public DriverLibraryCamera {
 public:
  int32_t ModeCount() override { return static_cast<int32_t>(class_.modes.size()); }
  void SelectMode(int32_t Mode, std::string& ModeName, int32_t& FrameWidth, int32_t& FrameHeight,
                  int32_t& Binning, bool& ColourFrame) override;
  void SetExposureMode(int32_t Mode) override;
  int32_t ExposureTimeFactor() override;
  void SetColourMode(int32_t Mode) override;
  int32_t DeviceAvailable(int32_t Index) override;
  bool IsColourCamera() override { return class_.colourCamera; }
  bool HasShutter() override { return class_.shutter; }

  const CameraClass& Class() const { return class_; }

  // 2 in mode "1x1 VBE" of the models with exposure modes, else 1.
  std::atomic<int32_t> ExposureMode{1};
  // Vertical binning passed by the 8-argument exposure calls (VAV6_2).
  std::atomic<int32_t> VerticalBinning{1};

 protected:
  TableCamera(const CameraClass& cameraClass, DiagnosticSink diagnostics);

 private:
  const CameraClass& class_;
  camdrv_setexpomode_fn setexpomode_ = nullptr;
};

}  // namespace telvane
