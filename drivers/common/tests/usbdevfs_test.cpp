// The libusb-1.0 back end through the kernel interface libusb really uses: run under
// umockdev-run with ver2_usbdevfs.umockdev, a VER2-shaped device (04b4:8613, one vendor
// interface with bulk endpoints 0x01 and 0x82 in that order) in an emulated sysfs and
// usbdevfs. Enumeration, open, configuration and interface choice and the pipes from the
// descriptors are the real path; the transfers would need an ioctl handler answering URBs,
// which this test does not have.
#include <gtest/gtest.h>

#include <cstdlib>

#include "telvane/sim/bus.h"
#include "telvane/usb/transport.h"

namespace telvane::usb {
namespace {

TEST(Usbdevfs, OpensTheDeviceAndTakesThePipesFromItsDescriptors) {
  if (!std::getenv("UMOCKDEV_DIR")) GTEST_SKIP() << "run under umockdev-run by its ctest";
  sim::Bus::Instance().Disable();
  const UsbId ids[] = {{0x04b4, 0x8613}};
  EXPECT_EQ(CountDevices(ids), 1);
  const UsbId other[] = {{0x1234, 0x5678}};
  EXPECT_EQ(CountDevices(other), 0);
  std::unique_ptr<Transport> transport = OpenDevice(ids, 0);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->BackendName(), "libusb");
  EXPECT_EQ(transport->PipeEndpoints(), (std::vector<uint8_t>{0x01, 0x82}));
  EXPECT_EQ(OpenDevice(ids, 1), nullptr);
}

}  // namespace
}  // namespace telvane::usb
