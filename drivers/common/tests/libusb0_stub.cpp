// A libusb 0.1 stand-in with two entry points only, for the loader's missing-entry rule.
extern "C" __attribute__((visibility("default"))) void usb_init() {}
extern "C" __attribute__((visibility("default"))) int usb_find_busses() { return 3; }
