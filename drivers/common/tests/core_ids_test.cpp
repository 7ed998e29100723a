// Which USB ids a library answers to: its own ids, TELVANE_USB_IDS, and its simulated id only
// while the simulator is active (an unprogrammed controller's id is never claimed for real).
#include <gtest/gtest.h>

#include <cstdlib>

#include "telvane/drivers/driver_core.h"
#include "telvane/sim/bus.h"

namespace telvane::drivers {
namespace {

class Silent : public Protocol {
 public:
  bool Identify(usb::Transport&, int* rc) override { return *rc = 0, false; }
  bool Start(usb::Transport&, const ExposureRequest&, int* rc) override { return *rc = 0, false; }
  ReadoutResult ReadFrame(usb::Transport&, const ExposureRequest&, uint16_t*, int*) override {
    return ReadoutResult::kTransferFailed;
  }
  void Cancel(usb::Transport&) override {}
};

TEST(DriverCoreIds, SimulatedIdOnlyWhileTheSimulatorRuns) {
  static constexpr usb::UsbId kOwn{0x16c0, 0x2981};
  LibraryTraits traits;
  traits.library = "camdrvtest";
  traits.defaultIds = {&kOwn, 1};
  traits.simulatedId = {0x04b4, 0x8613};
  Silent protocol;
  uint16_t image[4];
  DriverCore core(traits, protocol, image);

  unsetenv("TELVANE_USB_IDS");
  sim::Bus::Instance().Disable();
  EXPECT_EQ(core.Ids(), std::vector<usb::UsbId>{kOwn});
  setenv("TELVANE_USB_IDS", "camdrvtest=04b4:8613,camdrv2=1111:2222", 1);
  EXPECT_EQ(core.Ids(), (std::vector<usb::UsbId>{kOwn, {0x04b4, 0x8613}}));
  unsetenv("TELVANE_USB_IDS");
  sim::Bus::Instance().Enable(/*attachDefaults=*/false);
  EXPECT_EQ(core.Ids(), (std::vector<usb::UsbId>{kOwn, {0x04b4, 0x8613}}));
  sim::Bus::Instance().Disable();
}

}  // namespace
}  // namespace telvane::drivers
