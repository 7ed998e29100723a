// The two Transport back ends; transport.cpp chooses between them at open time.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "telvane/usb/transport.h"

struct libusb_config_descriptor;

namespace telvane::usb::detail {

std::unique_ptr<Transport> LibusbOpen(std::span<const UsbId> ids, int index);
int LibusbCount(std::span<const UsbId> ids);

// The interface a camera is driven through: the first whose first alternate setting has a
// bulk endpoint (0 when none has), and that setting's endpoint addresses in descriptor order.
struct ChosenInterface {
  int number = 0;
  std::vector<uint8_t> pipes;
};
ChosenInterface ChooseInterface(const libusb_config_descriptor& config);

bool SimEnabled();
std::unique_ptr<Transport> SimOpen(std::span<const UsbId> ids, int index);
int SimCount(std::span<const UsbId> ids);

}  // namespace telvane::usb::detail
