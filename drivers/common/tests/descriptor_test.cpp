// Which interface the libusb back end claims and which endpoints its pipes are.
#include <gtest/gtest.h>
#include <libusb.h>

#include "../src/backends.h"
#include "telvane/usb/ezusb.h"

namespace telvane::usb::detail {
namespace {

// Only the address and the attribute byte are set, and the rest stays zeroed. The attribute byte
// is given a LIBUSB_TRANSFER_TYPE value directly, so each endpoint's transfer type is exactly what
// the test passes.
libusb_endpoint_descriptor Endpoint(uint8_t address, uint8_t type) {
  libusb_endpoint_descriptor e{};
  e.bEndpointAddress = address;
  e.bmAttributes = type;
  return e;
}

TEST(ChooseInterface, FirstInterfaceWithBulkEndpointsAndItsPipesInDescriptorOrder) {
  // Interface 0: one interrupt endpoint (a HID-like control interface). Interface 1: the
  // camera's bulk endpoints in the firmware's order, not sorted.
  const libusb_endpoint_descriptor control[] = {Endpoint(0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT)};
  const libusb_endpoint_descriptor camera[] = {Endpoint(0x01, LIBUSB_TRANSFER_TYPE_BULK),
                                               Endpoint(0x86, LIBUSB_TRANSFER_TYPE_BULK),
                                               Endpoint(0x82, LIBUSB_TRANSFER_TYPE_BULK)};
  // Each interface has one alternate setting. Each libusb_interface pairs a pointer to its setting
  // with that count, and the config points at both, so these stack descriptors only borrow the
  // arrays around them.
  libusb_interface_descriptor settings[2]{};
  settings[0].bInterfaceNumber = 0;
  settings[0].bNumEndpoints = 1;
  settings[0].endpoint = control;
  settings[1].bInterfaceNumber = 1;
  settings[1].bNumEndpoints = 3;
  settings[1].endpoint = camera;
  libusb_interface interfaces[2] = {{&settings[0], 1}, {&settings[1], 1}};
  libusb_config_descriptor config{};
  config.bNumInterfaces = 2;
  config.interface = interfaces;

  const ChosenInterface chosen = ChooseInterface(config);
  EXPECT_EQ(chosen.number, 1);
  // The pipes keep descriptor order, so the OUT endpoint 0x01 comes first and 0x86 comes before
  // 0x82; nothing is sorted by address.
  EXPECT_EQ(chosen.pipes, (std::vector<uint8_t>{0x01, 0x86, 0x82}));

  // No bulk endpoint anywhere: interface 0 as before, with what it has.
  config.bNumInterfaces = 1;
  // Setting the count to 1 hides interface 1 without touching the arrays, so only the interrupt
  // endpoint 0x83 remains.
  const ChosenInterface fallback = ChooseInterface(config);
  EXPECT_EQ(fallback.number, 0);
  EXPECT_EQ(fallback.pipes, std::vector<uint8_t>{0x83});
  config.bNumInterfaces = 0;
  // With zero interfaces there is nothing to choose, and the result has an empty pipe list.
  EXPECT_TRUE(ChooseInterface(config).pipes.empty());
}

// Every transfer fails and ClearHalt reports 0, so only PipeEndpoints carries information;
// PipeEndpoint can then be checked without a device.
class PipesOnly : public Transport {
 public:
  explicit PipesOnly(std::vector<uint8_t> pipes) : pipes_(std::move(pipes)) {}
  int Control(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, unsigned) override {
    return -1;
  }
  int BulkRead(uint8_t, uint8_t*, int, unsigned) override { return -1; }
  int BulkWrite(uint8_t, const uint8_t*, int, unsigned) override { return -1; }
  int ClearHalt(uint8_t) override { return 0; }
  std::vector<uint8_t> PipeEndpoints() const override { return pipes_; }
  std::string BackendName() const override { return "test"; }

 private:
  std::vector<uint8_t> pipes_;
};

TEST(PipeEndpoint, DescriptorsFirstThenTheFirmwaresFixedEndpoint) {
  // The cases show the choice: an index inside the described pipes takes that pipe, so index 1 of
  // {0x02, 0x84} gives 0x84. Index 2 is past the end and gives the fixed 0x81. An empty list, or
  // index -1, gives the fixed endpoint.
  const PipesOnly described({0x02, 0x84});
  EXPECT_EQ(ezusb::PipeEndpoint(described, 1, 0x82), 0x84);
  EXPECT_EQ(ezusb::PipeEndpoint(described, 0, 0x01), 0x02);
  EXPECT_EQ(ezusb::PipeEndpoint(described, 2, 0x81), 0x81);
  const PipesOnly bare({});
  EXPECT_EQ(ezusb::PipeEndpoint(bare, 1, 0x82), 0x82);
  EXPECT_EQ(ezusb::PipeEndpoint(bare, -1, 0x01), 0x01);
}

}  // namespace
}  // namespace telvane::usb::detail
