// VER2: the 3.3 MPix interlaced camera on libcamdrv2.so; a row of the class table
// (table_camera.h).
//
// Modes: 1 "1x1 NVBE" and 2 "1x1 VBE" (full resolution, colour mosaic), 3 "2X2" (binned,
// monochrome). SetExposureMode(m) passes m - 1 to setexpomode; mode 2 makes every frame take
// two exposure times (ExposureTimeFactor 2). SetColourMode selects the library's colour
// reconstruction (1 primary, 2 complementary mosaic).
#pragma once

#include "telvane/cameras/table_camera.h"

namespace telvane {

extern const CameraClass kVer2Class;

class VER2 : public TableCamera {
 public:
  static constexpr const char* kLibraryFile = "libcamdrv2.so";

  explicit VER2(DiagnosticSink diagnostics = StderrDiagnostics());
};

}  // namespace telvane
