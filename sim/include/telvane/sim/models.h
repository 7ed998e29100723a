// The simulated camera models: one row per model with its driver library's name, the id it
// presents on the bus and a factory. The bus (TELVANE_SIMULATOR, Bus::Enable) and the
// program's --simulate option read it; a new model is one row here.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "telvane/sim/bus.h"
#include "telvane/usb/constants.h"

namespace telvane::sim {

struct SimModel {
  const char* model;    // Device::Model(), e.g. "VER2"
  const char* library;  // driver library name, e.g. "camdrv2"
  usb::UsbId defaultId;  // the id the simulated device presents
  std::shared_ptr<Device> (*create)();
};

std::span<const SimModel> Models();

// The models a TELVANE_SIMULATOR / --simulate value names: "1" or "" all of them, otherwise a
// comma-separated list of driver library names ("camdrv2,camdrv9"). Unknown names are left
// out and listed in *unknown.
std::vector<const SimModel*> SelectModels(std::string_view list,
                                          std::vector<std::string>* unknown = nullptr);

// Enables the bus and attaches one default device of every model the list names that is not
// attached yet. Unknown names are reported through *error ("unknown simulated camera
// library: camdrv7") and attach nothing; returns false then.
bool AttachFromOption(std::string_view list, std::string* error = nullptr);

}  // namespace telvane::sim
