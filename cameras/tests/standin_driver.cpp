// A stand-in driver library with the common exports and setexpomode: a 1001 x 700 frame
// (FrameSize codes 1..4: full, halved, height halved, quartered), 5 x 6 um pixels per bin,
// and a camera at every device index. It lets the class-table tests check the bindings'
// arithmetic without a real library.
#include <cstdint>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int gExposureMode = -1;
uint16_t gImage[16];
}  // namespace

STANDIN_EXPORT int OpenCamera(int) { return 0; }
STANDIN_EXPORT int checkdevice(int) { return 1; }
STANDIN_EXPORT const char* GetName(void) { return "Stand-in"; }
STANDIN_EXPORT const char* Copyright(void) { return "test"; }
STANDIN_EXPORT void PixSize(int bin, double* w, double* h) {
  *w = 5.0 * bin;
  *h = 6.0 * bin;
}
STANDIN_EXPORT void FrameSize(int mode, int* w, int* h) {
  switch (mode) {
    case 1: *w = 1001, *h = 700; break;
    case 2: *w = 500, *h = 350; break;
    case 3: *w = 1001, *h = 350; break;
    case 4: *w = 250, *h = 175; break;
    default: *w = -1, *h = -1; break;
  }
}
STANDIN_EXPORT void ShowOB(int) {}
STANDIN_EXPORT void SetColorMode(int) {}
STANDIN_EXPORT void setgain(int) {}
STANDIN_EXPORT void setoffset(int) {}
STANDIN_EXPORT void SetBufferMode(int) {}
STANDIN_EXPORT int Exposure(int, int, int, int, int, int, int) { return 0; }
STANDIN_EXPORT int ThreadExposure(int, int, int, int, int, int, int) { return 0; }
STANDIN_EXPORT int IsExposing(void) { return 0; }
STANDIN_EXPORT void CancelExposure(void) {}
STANDIN_EXPORT void GetBuffer(void*, int) {}
STANDIN_EXPORT uint16_t* getbufptr(void) { return gImage; }
STANDIN_EXPORT void setexpomode(int mode) { gExposureMode = mode; }
STANDIN_EXPORT int standin_exposure_mode(void) { return gExposureMode; }
