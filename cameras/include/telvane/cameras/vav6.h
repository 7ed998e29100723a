// VAV6: the 0.4 MPix interlaced monochrome camera on libcamdrv6.so; a row of the class table
// (table_camera.h).
//
// Modes: 1 "1x1 NVBE" and 2 "1x1 VBE" (full resolution), 3 "2X2" (binned). SetExposureMode(m)
// passes m - 1 to setexpomode; mode 2 makes every frame take two exposure times
// (ExposureTimeFactor 2). SetColourMode does nothing; SetColorMode is not bound.
#pragma once

#include "telvane/cameras/table_camera.h"

namespace telvane {

extern const CameraClass kVav6Class;

class VAV6 : public TableCamera {
 public:
  static constexpr const char* kLibraryFile = "libcamdrv6.so";

  explicit VAV6(DiagnosticSink diagnostics = StderrDiagnostics());
};

}  // namespace telvane
