// libusb 0.1 loaded at run time by name: dlopen("libusb-0.1.so.4"), or the file named by
// TELVANE_LIBUSB0, and every entry point resolved by name. A wrapper whose entry point the
// library lacks returns kMissingEntryPoint (991), or null for a device, handle or text, so a
// library without some call still serves the rest. The cooled VAV6 driver talks through this.
//
// The structures are libusb 0.1's public layout on Linux (the part of it the drivers read).
//
// Threading: a Libusb0 is immutable after construction; the wrappers are as thread-safe as
// the loaded library.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace telvane::usb::libusb0 {

inline constexpr int kMissingEntryPoint = 991;

extern "C" {
struct usb_device_descriptor {
  uint8_t bLength, bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
  uint16_t idVendor, idProduct, bcdDevice;
  uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
struct usb_bus;
struct usb_device {
  usb_device *next, *prev;
  char filename[PATH_MAX + 1];
  usb_bus* bus;
  usb_device_descriptor descriptor;
  void* config;
  void* dev;
  uint8_t devnum;
  unsigned char num_children;
  usb_device** children;
};
struct usb_bus {
  usb_bus *next, *prev;
  char dirname[PATH_MAX + 1];
  usb_device* devices;
  uint32_t location;
  usb_device* root_dev;
};
struct usb_dev_handle;
}

// X(name, result, parameters, arguments, result when missing)
#define TELVANE_LIBUSB0_ENTRY_POINTS(X)                                                      \
  X(usb_init, void, (), (), )                                                             \
  X(usb_find_busses, int, (), (), kMissingEntryPoint)                                     \
  X(usb_find_devices, int, (), (), kMissingEntryPoint)                                    \
  X(usb_get_busses, usb_bus*, (), (), nullptr)                                            \
  X(usb_open, usb_dev_handle*, (usb_device * dev), (dev), nullptr)                        \
  X(usb_close, int, (usb_dev_handle * h), (h), kMissingEntryPoint)                        \
  X(usb_set_configuration, int, (usb_dev_handle * h, int c), (h, c), kMissingEntryPoint)  \
  X(usb_claim_interface, int, (usb_dev_handle * h, int i), (h, i), kMissingEntryPoint)    \
  X(usb_release_interface, int, (usb_dev_handle * h, int i), (h, i), kMissingEntryPoint)  \
  X(usb_control_msg, int,                                                                 \
    (usb_dev_handle * h, int type, int request, int value, int index, char* bytes,        \
     int size, int timeout),                                                              \
    (h, type, request, value, index, bytes, size, timeout), kMissingEntryPoint)           \
  X(usb_bulk_read, int, (usb_dev_handle * h, int ep, char* bytes, int size, int timeout), \
    (h, ep, bytes, size, timeout), kMissingEntryPoint)                                    \
  X(usb_bulk_write, int, (usb_dev_handle * h, int ep, char* bytes, int size, int timeout),\
    (h, ep, bytes, size, timeout), kMissingEntryPoint)                                    \
  X(usb_clear_halt, int, (usb_dev_handle * h, unsigned int ep), (h, ep), kMissingEntryPoint) \
  X(usb_strerror, char*, (), (), nullptr)

class Libusb0 {
 public:
  // Loads `file` (a name the dynamic linker searches for, or a path).
  explicit Libusb0(const std::string& file);
  ~Libusb0();  // the library stays loaded: handles may outlive the wrapper object
  Libusb0(const Libusb0&) = delete;
  Libusb0& operator=(const Libusb0&) = delete;

  // The process's one instance: TELVANE_LIBUSB0 or "libusb-0.1.so.4".
  static Libusb0& Process();

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }  // why loading failed
  // Whether the library has an entry point (the drivers take another way for the
  // asynchronous calls, which the Linux library lacks).
  bool Has(const char* name) const;

#define TELVANE_LIBUSB0_WRAPPER(name, result, params, args, missing) \
  result name params const {                                       \
    if (!name##_) return missing;                                  \
    return name##_ args;                                           \
  }
  TELVANE_LIBUSB0_ENTRY_POINTS(TELVANE_LIBUSB0_WRAPPER)
#undef TELVANE_LIBUSB0_WRAPPER

 private:
  void* handle_ = nullptr;
  std::string error_;
#define TELVANE_LIBUSB0_POINTER(name, result, params, args, missing) result(*name##_) params = nullptr;
  TELVANE_LIBUSB0_ENTRY_POINTS(TELVANE_LIBUSB0_POINTER)
#undef TELVANE_LIBUSB0_POINTER
};

}  // namespace telvane::usb::libusb0
