// VAV6 and VAV6_2 through libcamdrv6.so and libcamdrv6b.so against the simulated cameras: the
// mode tables, what the bindings forward reaching the camera, and the frame coming back.
#include "telvane/cameras/vav6.h"
#include "telvane/cameras/vav6_2.h"

#include <gtest/gtest.h>

#include <vector>

#include "telvane/camera_registry.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/vav6_device.h"

namespace telvane {
namespace {

using sim::Vav6Device;

// Fixture: a bus holding only one simulated VAV6 in test-pattern mode, found by a registry scan
// and opened through its binding; diagnostics collects every line the registry reports.
class Vav6Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Disabling first drops whatever a previous test left on the singleton bus, and attachDefaults
    // false keeps the scan to the device attached here.
    sim::Bus::Instance().Disable();
    Vav6Device::Options o;
    o.source = Vav6Device::Source::kTestPattern;
    device = std::make_shared<Vav6Device>(o);
    sim::Bus::Instance().Enable(/*attachDefaults=*/false);
    sim::Bus::Instance().Attach(device);

    CameraRegistry registry([&](const std::string& l) { diagnostics.push_back(l); });
    const auto& entries = registry.Scan();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].caption, "0.4 MPix Camera device 0");
    EXPECT_EQ(entries[0].code, 0x600);
    camera = registry.Take(entries[0]);
    ASSERT_NE(camera, nullptr);
    // Open returns 0 when the camera was opened.
    ASSERT_EQ(camera->Open(entries[0].DeviceIndex()), 0);
  }
  void TearDown() override { sim::Bus::Instance().Disable(); }

  std::vector<std::string> diagnostics;
  std::shared_ptr<Vav6Device> device;
  std::unique_ptr<TCamera> camera;
};

TEST_F(Vav6Binding, ModeTable) {
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_EQ(camera->Width, 752);  // Create: trimmed image area, full resolution
  EXPECT_EQ(camera->Height, 572);
  ASSERT_EQ(camera->ModeCount(), 3);
  struct Row {
    const char* name;
    int w, h, bin;
    double pixelWidth, pixelHeight;
    int factor;
  };
  // The 2X2 row halves the 1x1 frame (752 -> 376, 572 -> 286) and doubles the pixel size (6.5 ->
  // 13.0, 6.25 -> 12.5); only the VBE row takes two exposures per frame.
  const Row rows[] = {{"1x1 NVBE", 752, 572, 1, 6.5, 6.25, 1},
                      {"1x1 VBE", 752, 572, 1, 6.5, 6.25, 2},
                      {"2X2", 376, 286, 2, 13.0, 12.5, 1}};
  for (int m = 1; m <= 3; ++m) {
    const Row& r = rows[m - 1];
    std::string name;
    int32_t w = 0, h = 0, bin = 0;
    // Starts true so the EXPECT_FALSE below shows that SelectMode wrote it.
    bool colour = true;
    camera->SelectMode(m, name, w, h, bin, colour);
    camera->SetExposureMode(m);
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(w, r.w) << r.name;
    EXPECT_EQ(h, r.h) << r.name;
    EXPECT_EQ(bin, r.bin) << r.name;
    EXPECT_FALSE(colour) << r.name;
    EXPECT_NEAR(camera->PixelWidth, r.pixelWidth, 1e-9) << r.name;
    EXPECT_NEAR(camera->PixelHeight, r.pixelHeight, 1e-9) << r.name;
    EXPECT_EQ(camera->ExposureTimeFactor(), r.factor) << r.name;
  }
  EXPECT_FALSE(camera->IsColourCamera());
}

TEST_F(Vav6Binding, SettingsReachTheCameraAndTheFrameComesBack) {
  std::string name;
  int32_t w = 0, h = 0, bin = 0;
  bool colour = false;
  camera->SelectMode(2, name, w, h, bin, colour);
  camera->SetExposureMode(2);  // "1x1 VBE": setexpomode(1)
  camera->SetGain(100);
  camera->SetOffset(10);
  ASSERT_EQ(camera->Expose(20, 0, 0, w, h, bin, 0), 1);  // the library's "done"
  const auto b = device->LastRegisterBlock();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 63);       // gain 100 * 63 / 100
  EXPECT_EQ((*b)[3], 20);       // ms
  EXPECT_EQ((*b)[6], 1);        // exposure mode
  EXPECT_EQ((*b)[7], 10 + 60);  // offset
  // Two bulk reads, one per field of the interlaced VBE frame; 474,112 bytes are 237,056 two-byte
  // pixels, which is where the second field starts.
  EXPECT_EQ(device->BulkReadLengths(), (std::vector<int>{474'112, 474'112}));

  // The trimmed area starts 11 rows into each field and at column 34; even rows come from
  // the second field, which begins at raw pixel 237,056.
  std::vector<uint16_t> px(size_t(w) * h);
  // Buffer mode 0 copies 2 bytes per pixel, matching the uint16_t vector.
  camera->SetBufferMode(0);
  ASSERT_EQ(camera->ReadBuffer(px.data(), w * h), w * h);
  // px[0] is row 0, an even row, so it comes from the second field; px[w] is row 1, from the first
  // field.
  EXPECT_EQ(px[0], Vav6Device::TestPattern(237'056 + 11 * 796 + 34));
  EXPECT_EQ(px[size_t(w)], Vav6Device::TestPattern(11 * 796 + 34));
  // The last pixel is row 571, an odd row, so it comes from the first field at field row 11 + 570
  // / 2 = 296 and column 34 + 751 = 785.
  EXPECT_EQ(px[size_t(h - 1) * w + w - 1], Vav6Device::TestPattern(296 * 796 + 34 + w - 1));
}

// The DAV6/255 on the bus too: each library sees only its own simulated camera.
class Vav6_2Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Bus::Instance().Disable();
    Vav6Device::Options o;
    o.source = Vav6Device::Source::kTestPattern;
    // Attached before the VAV6, the DAV6 is the first entry the scan returns.
    device = std::make_shared<sim::Dav6Device>(o);
    sim::Bus::Instance().Enable(/*attachDefaults=*/false);
    sim::Bus::Instance().Attach(device);
    sim::Bus::Instance().Attach(std::make_shared<Vav6Device>(o));

    CameraRegistry registry([&](const std::string& l) { diagnostics.push_back(l); });
    const auto& entries = registry.Scan();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].caption, "DAV6/255 device 0");  // asked before the VAV6
    EXPECT_EQ(entries[0].code, 0x700);
    camera = registry.Take(entries[0]);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->Open(entries[0].DeviceIndex()), 0);
  }
  void TearDown() override { sim::Bus::Instance().Disable(); }

  std::vector<std::string> diagnostics;
  std::shared_ptr<sim::Dav6Device> device;
  std::unique_ptr<TCamera> camera;
};

TEST_F(Vav6_2Binding, ModesSetBothBinningsOfTheExposure) {
  EXPECT_TRUE(diagnostics.empty());
  ASSERT_EQ(camera->ModeCount(), 4);
  struct Row {
    const char* name;
    int w, h, bin;
    double pixelWidth, pixelHeight;
    int factor;
    uint8_t flags;  // of the register block of an exposure in that mode
    int readBytes;
  };
  // The flag byte grows with binning: 1X2 adds 0x40 to the 0x04 of the 1x1 modes, and 2X2 adds
  // 0x08 more. The read length halves for 1X2 and quarters for 2X2, with one read per exposure
  // even in the VBE mode.
  const Row rows[] = {{"1x1 NVBE", 496, 580, 1, 9.8, 6.3, 1, 0x04, 648'000},
                      {"1x1 VBE", 496, 580, 1, 9.8, 6.3, 2, 0x04, 648'000},
                      {"2X2", 248, 290, 2, 19.6, 12.6, 1, 0x4C, 162'000},
                      {"1X2", 496, 290, 1, 9.8, 12.6, 1, 0x44, 324'000}};
  for (int m = 1; m <= 4; ++m) {
    const Row& r = rows[m - 1];
    // Labels every failure in this iteration with the mode name, including the exposure checks.
    SCOPED_TRACE(r.name);
    std::string name;
    int32_t w = 0, h = 0, bin = 0;
    bool colour = true;
    camera->SelectMode(m, name, w, h, bin, colour);
    camera->SetExposureMode(m);
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    EXPECT_EQ(bin, r.bin);
    EXPECT_FALSE(colour);
    EXPECT_NEAR(camera->PixelWidth, r.pixelWidth, 1e-9);
    EXPECT_NEAR(camera->PixelHeight, r.pixelHeight, 1e-9);
    EXPECT_EQ(camera->ExposureTimeFactor(), r.factor);

    // Without clearing, the read lengths of earlier modes would still be recorded, and the
    // single-element comparison below would fail.
    device->ClearRecords();
    ASSERT_EQ(camera->Expose(5, 0, 0, w, h, bin, 0), 1);
    const auto b = device->LastRegisterBlock();
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[4], r.flags);
    EXPECT_EQ(device->BulkReadLengths(), (std::vector<int>{r.readBytes}));
  }
}

}  // namespace
}  // namespace telvane
