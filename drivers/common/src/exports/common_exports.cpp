// The exports every library has, except the exposure calls (seven or eight arguments).
#include "export.h"

using telvane::drivers::Core;

// Returns 0 once the camera at this index is identified and opened, else 1; any running readout is
// stopped first and the frame returns to the trimmed sensor area.
TELVANE_DRIVER_EXPORT int OpenCamera(int index) { return Core().Open(index); }
// Returns 1 when the camera answers; if this index is already open, it asks through that handle,
// and a running readout counts as present.
TELVANE_DRIVER_EXPORT int checkdevice(int index) { return Core().CheckDevice(index); }
TELVANE_DRIVER_EXPORT const char* GetName(void) { return Core().Name(); }
TELVANE_DRIVER_EXPORT const char* Copyright(void) { return Core().Copyright(); }
TELVANE_DRIVER_EXPORT void PixSize(int bin, double* width, double* height) {
  Core().PixSize(bin, width, height);
}
// Unmatched mode codes give -1 for both sizes.
TELVANE_DRIVER_EXPORT void FrameSize(int mode, int* width, int* height) {
  Core().FrameSize(mode, width, height);
}
// Any nonzero value exposes the full sensor and resets the region to the whole frame.
TELVANE_DRIVER_EXPORT void ShowOB(int on) { Core().ShowOB(on); }
TELVANE_DRIVER_EXPORT void SetColorMode(int mode) { Core().SetColorMode(mode); }
TELVANE_DRIVER_EXPORT void setgain(int gain) { Core().SetGain(gain); }
TELVANE_DRIVER_EXPORT void setoffset(int offset) { Core().SetOffset(offset); }
TELVANE_DRIVER_EXPORT void SetBufferMode(int mode) { Core().SetBufferMode(mode); }
TELVANE_DRIVER_EXPORT int IsExposing(void) { return Core().IsExposing(); }
TELVANE_DRIVER_EXPORT void CancelExposure(void) { Core().CancelExposure(); }
// Count is clamped to the image size, and nothing is written when destination is null or count is
// not positive.
TELVANE_DRIVER_EXPORT void GetBuffer(void* destination, int count) {
  Core().GetBuffer(destination, count);
}
TELVANE_DRIVER_EXPORT uint16_t* getbufptr(void) { return Core().BufferPointer(); }
