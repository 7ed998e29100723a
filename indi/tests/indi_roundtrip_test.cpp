// Both halves together: our INDI camera reads the simulated VER2 through indi_telvane_ccd,
// and must see exactly the frame the same camera gives when driven directly, the right way
// up and cut to the same sub-frame.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "indi_server.h"
#include "telvane/camera_registry.h"
#include "telvane/indi/indi_camera.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"

#ifndef TELVANE_INDI_DRIVER
#error "TELVANE_INDI_DRIVER names the indi_telvane_ccd executable"
#endif

namespace telvane {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 7624;
constexpr int32_t kMs = 100;

struct Frame {
  int32_t w = 0, h = 0;
  std::vector<uint16_t> pixels;
  uint16_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(w) + size_t(x)]; }
};

Frame Read(TCamera& cam, int32_t w, int32_t h) {
  Frame f{w, h, std::vector<uint16_t>(size_t(w) * size_t(h))};
  cam.SetBufferMode(0);
  cam.ReadBuffer(f.pixels.data(), w * h);
  return f;
}

TEST(IndiRoundTrip, FramesThroughTheDriverEqualTheCameraDrivenDirectly) {
  if (!indi::testing::InPrivateNetwork())
    GTEST_SKIP() << "starts indiserver: run through indi/tests/netns.sh";
  indi::testing::IndiServer server(kPort, {TELVANE_INDI_DRIVER}, {{"TELVANE_SIMULATOR", "camdrv2"}});
  ASSERT_TRUE(server.WaitReady());
  std::string error;
  auto remote = INDI::Connect({"localhost", kPort, "Telvane CCD"}, error);
  ASSERT_TRUE(remote) << error;
  ASSERT_EQ(remote->Width.load(), 2048);
  ASSERT_EQ(remote->Height.load(), 1536);

  // The same simulated model in this process, frame for frame: the sky is rendered from the
  // frame number, so the n-th frame of either camera is the same picture.
  sim::AttachFromOption("camdrv2");
  CameraRegistry registry;
  ASSERT_FALSE(registry.Scan().empty());
  std::unique_ptr<TCamera> local = registry.Take(registry.Entries().front());
  ASSERT_TRUE(local);
  ASSERT_EQ(local->Open(registry.Entries().front().DeviceIndex()), 0);
  local->SetOffset(50);
  local->SetGain(50);
  std::string name;
  int32_t w = 0, h = 0, bin = 0;
  bool colour = false;
  local->SelectMode(1, name, w, h, bin, colour);
  local->SetExposureMode(1);
  ASSERT_EQ(w, 2048);

  // Frame 1: the whole sensor.
  local->Expose(kMs, 0, 0, w, h, bin, 0);
  const Frame direct = Read(*local, w, h);
  ASSERT_EQ(remote->Expose(kMs, 0, 0, w, h, 1, 0), 0) << remote->LastError();
  const Frame served = Read(*remote, w, h);
  EXPECT_EQ(served.pixels, direct.pixels) << "the frame changed on its way";
  EXPECT_EQ(served.at(0, 0), direct.at(0, 0)) << "first row is the bottom row both ways";

  // Frame 2: a sub-frame, in our coordinates (rows counted from the bottom).
  local->Expose(kMs, 0, 0, w, h, bin, 0);
  const Frame full = Read(*local, w, h);
  const int32_t sx = 300, sy = 200, sw = 640, sh = 480;
  ASSERT_EQ(remote->Expose(kMs, sx, sy, sw, sh, 1, 0), 0) << remote->LastError();
  const Frame cut = Read(*remote, sw, sh);
  size_t differing = 0;
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x) differing += cut.at(x, y) != full.at(sx + x, sy + y);
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace telvane
