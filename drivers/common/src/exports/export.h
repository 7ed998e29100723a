// Shared export sources: every function forwards to the library's one DriverCore.
#pragma once

#include "telvane/camdrv_api.h"
#include "telvane/drivers/driver_core.h"

#define TELVANE_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace telvane::drivers {
inline DriverCore& Core() { return LibraryCore(); }
}  // namespace telvane::drivers
