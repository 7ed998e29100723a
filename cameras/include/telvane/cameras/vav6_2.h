// VAV6_2: the DAV6/255 variant on libcamdrv6b.so; a row of the class table (table_camera.h)
// whose exposure calls take the vertical binning as well.
//
// Modes: 1 "1x1 NVBE", 2 "1x1 VBE", 3 "2X2", 4 "1X2" (full width, half height; pixels twice
// as high). SetExposureMode(m) passes m - 1 to setexpomode and sets VerticalBinning (1 for
// m <= 2, else 2); Expose and StartExposure pass it after the binning code, which the library
// takes as the horizontal binning. SetColourMode does nothing.
#pragma once

#include "telvane/cameras/table_camera.h"

namespace telvane {

extern const CameraClass kVav6_2Class;

class VAV6_2 : public TableCamera {
 public:
  static constexpr const char* kLibraryFile = "libcamdrv6b.so";

  explicit VAV6_2(DiagnosticSink diagnostics = StderrDiagnostics());

  int32_t StartExposure(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                        int32_t Height, int32_t Binning, int32_t Option) override;
  int32_t Expose(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                 int32_t Height, int32_t Binning, int32_t Option) override;

 private:
  using Exposure8 = int (*)(int, int, int, int, int, int, int, int);
  Exposure8 exposure8_ = nullptr;
  Exposure8 threadExposure8_ = nullptr;
};

}  // namespace telvane
