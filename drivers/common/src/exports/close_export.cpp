// CloseCamera (every library but libcamdrv2): a running readout is cancelled and waited for.
#include "export.h"

TELVANE_DRIVER_EXPORT void CloseCamera(void) { telvane::drivers::Core().Close(); }
