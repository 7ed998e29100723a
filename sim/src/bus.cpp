/*
 * A process-wide list of simulated devices, with an enabled flag, that the driver side enumerates.
 * The state is created once on first use and is filled from the TELVANE_SIMULATOR environment
 * variable. Every member reaches it through state() and takes its mutex to touch the list, while
 * Enabled() reads the atomic flag without the lock. The methods that remove devices swap or erase
 * them under the lock and call Unplug on them only after the lock is released.
 */
#include "telvane/sim/bus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "telvane/sim/models.h"

namespace telvane::sim {

struct Bus::State {
  mutable std::mutex mutex;
  std::atomic<bool> enabled{false};
  std::vector<std::shared_ptr<Device>> devices;
};

Bus& Bus::Instance() {
  static Bus bus;
  return bus;
}

Bus::State& Bus::state() const {
  // The static-local initialiser runs exactly once, even when several threads reach it first at
  // the same time.
  static State* s = [] {
    auto* created = new State;  // never destroyed: driver threads may outlive static teardown
    // "1" attaches every model, a list of library names ("camdrv2,camdrv9") those; "0" or
    // nothing leaves the simulator off.
    const char* env = std::getenv("TELVANE_SIMULATOR");
    if (env && *env && std::strcmp(env, "0") != 0) {
      std::vector<std::string> unknown;
      created->enabled = true;
      // A name with no model is reported on stderr, but the recognised names in the same list are
      // still attached.
      for (const SimModel* m : SelectModels(env, &unknown)) created->devices.push_back(m->create());
      for (const std::string& name : unknown) {
        std::fprintf(stderr, "telvane: TELVANE_SIMULATOR: no simulated camera for \"%s\"\n",
                     name.c_str());
      }
    }
    return created;
  }();
  return *s;
}

bool Bus::Enabled() const { return state().enabled.load(); }

void Bus::Enable(bool attachDefaults) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.enabled = true;
  // With attachDefaults false, only the flag changes and the existing list is left as it is.
  if (!attachDefaults) return;
  // One default device per model, so enabling twice does not double the cameras.
  for (const SimModel& m : Models()) {
    const bool have = std::any_of(s.devices.begin(), s.devices.end(),
                                  [&](const auto& d) { return d->Model() == m.model; });
    if (!have) s.devices.push_back(m.create());
  }
}

void Bus::Disable() {
  State& s = state();
  std::vector<std::shared_ptr<Device>> removed;
  {
    std::lock_guard lock(s.mutex);
    s.enabled = false;
    removed.swap(s.devices);
  }
  // Unplug runs outside the bus lock, so a device's own locking never nests inside it.
  for (auto& d : removed) d->Unplug();
}

void Bus::Attach(std::shared_ptr<Device> device) {
  if (!device) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Duplicates are detected by pointer identity, so attaching the same device twice keeps one
  // entry.
  if (std::find(s.devices.begin(), s.devices.end(), device) == s.devices.end())
    s.devices.push_back(std::move(device));
}

void Bus::Detach(const std::shared_ptr<Device>& device) {
  State& s = state();
  bool found = false;
  {
    std::lock_guard lock(s.mutex);
    const auto it = std::remove(s.devices.begin(), s.devices.end(), device);
    found = it != s.devices.end();
    s.devices.erase(it, s.devices.end());
  }
  // A device that was not on the bus is neither unplugged nor otherwise touched.
  if (found) device->Unplug();
}

// Unlike Disable, this leaves the enabled flag set, so the bus stays on with no cameras.
void Bus::DetachAll() {
  State& s = state();
  std::vector<std::shared_ptr<Device>> removed;
  {
    std::lock_guard lock(s.mutex);
    removed.swap(s.devices);
  }
  for (auto& d : removed) d->Unplug();
}

std::vector<std::shared_ptr<Device>> Bus::Devices() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.devices;
}

std::shared_ptr<Device> Bus::FindModel(const std::string& model, int index) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& d : s.devices) {
    // index counts matches of this model in attach order: with two VER2s, index 1 returns the
    // second. A negative index only moves further from zero, so it returns nullptr.
    if (d->Model() == model && index-- == 0) return d;
  }
  return nullptr;
}

}  // namespace telvane::sim
