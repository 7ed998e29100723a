/*
 * Holds the table of simulated camera models (display name, driver library name, USB id and
 * factory) and turns a comma-separated list of library names into models. SelectModels does the
 * parsing. AttachFromOption rejects the whole list if any name is unknown, attaching nothing in
 * that case. Otherwise it enables the bus without defaults and attaches one device for each
 * selected model that is not already present.
 */
#include "telvane/sim/models.h"

#include <algorithm>

#include "telvane/sim/vav6_device.h"
#include "telvane/sim/ver2_device.h"

namespace telvane::sim {
namespace {

template <typename Model>
std::shared_ptr<Device> Create() {
  return std::make_shared<Model>();
}

// This order is the order Models() returns, the order in which "1" selects, and the order of the
// names listed in the error text.
constexpr SimModel kModels[] = {
    {"VER2", "camdrv2", usb::kVer2SimulatedId, Create<Ver2Device>},
    {"VAV6", "camdrv6", usb::vav6::kSimulatedId, Create<Vav6Device>},
    {"DAV6/255", "camdrv6b", usb::dav6::kSimulatedId, Create<Dav6Device>},
};

// Strips spaces and tabs only at the two ends, not inside a name.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::span<const SimModel> Models() { return kModels; }

std::vector<const SimModel*> SelectModels(std::string_view list,
                                          std::vector<std::string>* unknown) {
  std::vector<const SimModel*> selected;
  list = Trim(list);
  // An empty list and "1" both select every model.
  if (list.empty() || list == "1") {
    for (const SimModel& m : kModels) selected.push_back(&m);
    return selected;
  }
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = Trim(list.substr(0, comma));
    // Empty entries are skipped, so "camdrv2,,camdrv6," selects two models.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (name.empty()) continue;
    // Names are matched exactly against the library name, not the model name, so "VER2" counts as
    // unknown.
    const auto it = std::find_if(std::begin(kModels), std::end(kModels),
                                 [&](const SimModel& m) { return name == m.library; });
    if (it == std::end(kModels)) {
      if (unknown) unknown->emplace_back(name);
    } else if (std::find(selected.begin(), selected.end(), &*it) == selected.end()) {
      selected.push_back(&*it);
    }
  }
  return selected;
}

bool AttachFromOption(std::string_view list, std::string* error) {
  std::vector<std::string> unknown;
  const std::vector<const SimModel*> models = SelectModels(list, &unknown);
  if (!unknown.empty()) {
    if (error) {
      *error = "unknown simulated camera library: " + unknown.front() + " (known:";
      for (const SimModel& m : kModels) *error += std::string(" ") + m.library;
      *error += ")";
    }
    return false;
  }
  Bus& bus = Bus::Instance();
  bus.Enable(/*attachDefaults=*/false);
  for (const SimModel* m : models) {
    if (!bus.FindModel(m->model)) bus.Attach(m->create());
  }
  return true;
}

}  // namespace telvane::sim
