/*
 * Loads libusb-0.1 at run time and resolves its entry points by name. Process holds one instance
 * for the whole process, taken from TELVANE_LIBUSB0 when that is set and non-empty and from
 * libusb-0.1.so.4 otherwise.
 */
#include "telvane/usb/libusb0.h"

#include <dlfcn.h>

#include <cstdlib>

#include "telvane/platform/dynamic_library.h"

namespace telvane::usb::libusb0 {

Libusb0::Libusb0(const std::string& file) {
  std::string why;
  handle_ = platform::LoadLibrary(file, &why);
  // A load failure is kept in error_ and every entry point stays unresolved.
  if (!handle_) {
    error_ = "cannot load " + file + ": " + why;
    return;
  }
// Sets each listed entry point's pointer from dlsym; a symbol the library lacks leaves its pointer
// null.
#define TELVANE_LIBUSB0_RESOLVE(name, result, params, args, missing) \
  name##_ = reinterpret_cast<result(*) params>(dlsym(handle_, #name));
  TELVANE_LIBUSB0_ENTRY_POINTS(TELVANE_LIBUSB0_RESOLVE)
#undef TELVANE_LIBUSB0_RESOLVE
}

Libusb0::~Libusb0() = default;

Libusb0& Libusb0::Process() {
  // Initialised once, even under concurrent first calls, and never deleted.
  static Libusb0* library = [] {
    const char* env = std::getenv("TELVANE_LIBUSB0");
    return new Libusb0(env && *env ? env : "libusb-0.1.so.4");  // kept for the process
  }();
  return *library;
}

// False whenever the library failed to load.
bool Libusb0::Has(const char* name) const { return handle_ && dlsym(handle_, name) != nullptr; }

}  // namespace telvane::usb::libusb0
