// setexpomode (libcamdrv2 and the VAV6 libraries): the exposure mode byte of the next block.
#include "export.h"

TELVANE_DRIVER_EXPORT void setexpomode(int mode) { telvane::drivers::Core().SetExposureMode(mode); }
