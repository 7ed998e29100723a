// The libusb 0.1 loader: entry points by name, 991 for a missing one.
#include "telvane/usb/libusb0.h"

#include <gtest/gtest.h>

namespace telvane::usb::libusb0 {
namespace {

TEST(Libusb0, TheDebianLibraryHasEveryEntryPointButTheAsynchronousOnes) {
  Libusb0 library("libusb-0.1.so.4");
  ASSERT_TRUE(library.Loaded()) << library.Error();
#define TELVANE_EXPECT_PRESENT(name, result, params, args, missing) \
  EXPECT_TRUE(library.Has(#name)) << #name;
  TELVANE_LIBUSB0_ENTRY_POINTS(TELVANE_EXPECT_PRESENT)
#undef TELVANE_EXPECT_PRESENT
  EXPECT_FALSE(library.Has("usb_bulk_setup_async"));
  library.usb_init();
  // The library's own answer (a negative errno where there is no USB, as in a container).
  EXPECT_NE(library.usb_find_busses(), kMissingEntryPoint);
}

TEST(Libusb0, MissingEntryPointsAnswer991OrNothing) {
  Libusb0 stub(TELVANE_LIBUSB0_STUB);
  ASSERT_TRUE(stub.Loaded()) << stub.Error();
  stub.usb_init();
  EXPECT_EQ(stub.usb_find_busses(), 3);  // present: its own answer
  EXPECT_EQ(stub.usb_find_devices(), kMissingEntryPoint);
  char bytes[4] = {};
  EXPECT_EQ(stub.usb_control_msg(nullptr, 0xC0, 1, 0, 0, bytes, 4, 100), kMissingEntryPoint);
  EXPECT_EQ(stub.usb_bulk_read(nullptr, 0x82, bytes, 4, 100), kMissingEntryPoint);
  EXPECT_EQ(stub.usb_clear_halt(nullptr, 0x82), kMissingEntryPoint);
  EXPECT_EQ(stub.usb_get_busses(), nullptr);
  EXPECT_EQ(stub.usb_open(nullptr), nullptr);
  EXPECT_EQ(stub.usb_strerror(), nullptr);

  Libusb0 absent("libtelvane-no-such-libusb.so");
  EXPECT_FALSE(absent.Loaded());
  EXPECT_NE(absent.Error().find("libtelvane-no-such-libusb.so"), std::string::npos);
  EXPECT_EQ(absent.usb_find_busses(), kMissingEntryPoint);
  absent.usb_init();  // harmless
}

}  // namespace
}  // namespace telvane::usb::libusb0
