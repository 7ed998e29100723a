// The shared library as a host loads it: by name, resolving each export with dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "telvane/camdrv_api.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/vav6_device.h"

namespace {

TEST(Camdrv6Library, ExportsItsTableAndNothingElse) {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here.
  void* library = dlopen(CAMDRV6_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
#define EXPECT_EXPORTED(name, result, params) \
  EXPECT_NE(dlsym(library, #name), nullptr) << #name;
  // Each entry of the export table must resolve by name.
  TELVANE_CAMDRV6_EXPORTS(EXPECT_EXPORTED)
#undef EXPECT_EXPORTED
  for (const char* absent : {"SetDelayParameters", "settemperature", "SetFilterPos",
                             "_ZN7telvane7camdrv69GuideDataEii"}) {
    // Exports of other drivers and the mangled internal GuideData must not be visible.
    EXPECT_EQ(dlsym(library, absent), nullptr) << absent;
  }

  telvane::sim::Bus::Instance().Enable(/*attachDefaults=*/false);
  telvane::sim::Bus::Instance().DetachAll();
  telvane::sim::Bus::Instance().Attach(std::make_shared<telvane::sim::Vav6Device>());
  // Calls go through the resolved pointers, as a host calls them, against one simulated camera.
  auto checkdevice = reinterpret_cast<camdrv_checkdevice_fn>(dlsym(library, "checkdevice"));
  auto guide = reinterpret_cast<camdrv_Guide_fn>(dlsym(library, "Guide"));
  ASSERT_TRUE(checkdevice && guide);
  EXPECT_EQ(checkdevice(0), 1);
  EXPECT_EQ(guide(1, 1), 1);
  telvane::sim::Bus::Instance().Disable();
  dlclose(library);
}

}  // namespace
