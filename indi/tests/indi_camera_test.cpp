// The INDI camera against Debian's indi_simulator_ccd, a driver nobody here wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "indi_server.h"
#include "session.h"
#include "telvane/indi/indi_camera.h"

namespace telvane {
namespace {

using namespace std::chrono_literals;
using indi::testing::IndiServer;
using Clock = std::chrono::steady_clock;

// The fixture's port; FailuresSayWhy uses 7699, where nothing listens, and 7625 for its own
// server.
constexpr int kPort = 7624;
constexpr const char* kDevice = "CCD Simulator";

// The simulated camera on the fixture's port, unless a test names another device or port.
indi::IndiAddress Address(const char* device = kDevice, int port = kPort) {
  return {"localhost", port, device};
}

class IndiCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every fixture test starts a server on a fixed port, so it runs only where InPrivateNetwork
    // reports true.
    if (!indi::testing::InPrivateNetwork())
      GTEST_SKIP() << "starts indiserver: run through indi/tests/netns.sh";
    server_ = std::make_unique<IndiServer>(kPort, std::vector<std::string>{"indi_simulator_ccd"});
    // The server must be ready before Connect, or Connect fails to reach it.
    ASSERT_TRUE(server_->WaitReady());
    std::string error;
    camera_ = INDI::Connect(Address(), error);
    ASSERT_TRUE(camera_) << error;
    // A second client watches what the camera sent to the driver.
    observer_ = indi::OpenSession(Address(), 10s, error);
    ASSERT_TRUE(observer_) << error;
  }

  // Exposes one frame of mode (bin) with the given sub-frame: 1 when the frame came (or the
  // exposure was cancelled), 0 when Expose reported a failure.
  int32_t Shoot(int32_t ms, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bin) {
    // Maps Expose's 0 to 1 and any other result to 0.
    return camera_->Expose(ms, x, y, w, h, bin, 0) == 0 ? 1 : 0;
  }

  double Observed(const char* property, const char* element) {
    // -1e9 marks a property or element the observer has not seen, so it never matches an expected
    // value.
    return observer_->Device().Number(property, element, -1e9);
  }

  std::unique_ptr<IndiServer> server_;
  std::unique_ptr<INDI> camera_;
  std::unique_ptr<indi::Session> observer_;
};

TEST_F(IndiCameraTest, ModesComeFromSensorSizeAndBinningLimit) {
  EXPECT_EQ(camera_->CameraName(), kDevice);
  EXPECT_EQ(camera_->Open(0), 0);
  // The simulator's sensor size.
  EXPECT_EQ(camera_->Width.load(), 1280);
  EXPECT_EQ(camera_->Height.load(), 1024);
  struct Expected {
    const char* name;
    int32_t w, h, bin;
  };
  // 1280 / 3 = 426 and 1024 / 3 = 341 round down to multiples of 4.
  const Expected modes[] = {{"1x1", 1280, 1024, 1}, {"2x2", 640, 512, 2},
                            {"3x3", 424, 340, 3},   {"4x4", 320, 256, 4}};
  ASSERT_EQ(camera_->ModeCount(), 4);
  // Modes are numbered from 1; 0 and 5 are checked as invalid below.
  for (int m = 1; m <= 4; ++m) {
    std::string name;
    int32_t w = 0, h = 0, bin = 0;
    // Starts true, so EXPECT_FALSE proves that SelectMode wrote it.
    bool colour = true;
    camera_->SelectMode(m, name, w, h, bin, colour);
    const Expected& e = modes[m - 1];
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(w, e.w);
    EXPECT_EQ(h, e.h);
    EXPECT_EQ(bin, e.bin);
    EXPECT_FALSE(colour);
    // Pixel size scales with binning: 4x4 gives 20.8.
    EXPECT_NEAR(camera_->PixelWidth.load(), 5.2 * e.bin, 1e-3);
  }
  for (int32_t bad : {0, 5}) {
    std::string name;
    // Non-zero starting values prove that an invalid mode zeroes them.
    int32_t w = 7, h = 7, bin = 7;
    bool colour = true;
    camera_->SelectMode(bad, name, w, h, bin, colour);
    EXPECT_EQ(name, "INVALID MODE");
    EXPECT_EQ(w + h + bin, 0);
  }
}

TEST_F(IndiCameraTest, OneSecondFullFrameArrivesAsPixels) {
  const auto start = Clock::now();
  ASSERT_EQ(Shoot(1000, 0, 0, 1280, 1024, 1), 1) << camera_->LastError();
  // Expose blocks for at least the exposure time.
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_EQ(camera_->FrameWidth(), 1280);
  EXPECT_EQ(camera_->FrameHeight(), 1024);
  // The driver counts the exposure down to 0 when it is done.
  EXPECT_NEAR(Observed("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE"), 0.0, 1e-6);  // finished

  const size_t n = 1280 * 1024;
  std::vector<uint16_t> native(n), fits(n);
  // Mode 0 reads native pixels and mode 5 the FITS byte form checked below.
  camera_->SetBufferMode(0);
  ASSERT_EQ(camera_->ReadBuffer(native.data(), int32_t(n)), 1);
  camera_->SetBufferMode(5);
  ASSERT_EQ(camera_->ReadBuffer(fits.data(), int32_t(n)), 1);
  uint16_t lo = 65535, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    lo = std::min(lo, native[i]);
    hi = std::max(hi, native[i]);
    // FITS form: pixel - 32768, big-endian.
    const auto* b = reinterpret_cast<const uint8_t*>(&fits[i]);
    // Joins the bytes big-endian and flips the top bit: pixel 40000 stored as 7232, bytes 0x1C
    // 0x40, reads back as 40000.
    ASSERT_EQ(uint16_t((b[0] << 8 | b[1]) ^ 0x8000), native[i]) << "pixel " << i;
  }
  EXPECT_LT(lo, hi) << "the simulator's sky has noise and stars";
  // BufferPointer still shows native pixels after the buffer mode was set to 5.
  EXPECT_EQ(camera_->BufferPointer()[12345], native[12345]);
}

TEST_F(IndiCameraTest, BinnedAndSubframedExposuresDeliverTheRequestedGeometry) {
  struct Case {
    int32_t x, y, w, h, bin;
  };
  const Case cases[] = {
      {0, 0, 640, 512, 2},    // binned full frame
      {100, 50, 320, 240, 1},  // sub-frame
      {200, 100, 160, 120, 2},  // binned sub-frame: CCD_FRAME is in sensor pixels
      {0, 0, 1280, 1024, 1},  // and back to the full frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "+" << c.x << "+" << c.y
                                      << " bin " << c.bin);
    // 100 ms exposures keep the loop short.
    ASSERT_EQ(Shoot(100, c.x, c.y, c.w, c.h, c.bin), 1) << camera_->LastError();
    EXPECT_EQ(camera_->FrameWidth(), c.w);
    EXPECT_EQ(camera_->FrameHeight(), c.h);
    EXPECT_EQ(Observed("CCD_BINNING", "HOR_BIN"), c.bin);
    EXPECT_EQ(Observed("CCD_FRAME", "X"), c.x);
    // INDI counts rows from the top, we from the bottom.
    EXPECT_EQ(Observed("CCD_FRAME", "Y"), 1024 - c.y - c.h * c.bin);
    // Width also goes out in sensor pixels: 160 binned by 2 is 320.
    EXPECT_EQ(Observed("CCD_FRAME", "WIDTH"), c.w * c.bin);
  }
}

TEST_F(IndiCameraTest, FramesOutsideTheSensorAreRefusedBeforeAnythingIsSent) {
  const struct {
    int32_t x, y, w, h, bin;
  } bad[] = {{1, 0, 1280, 1024, 1}, {0, 0, 641, 512, 2}, {-1, 0, 10, 10, 1}, {0, 0, 0, 10, 1}};
  for (const auto& c : bad) {
    EXPECT_EQ(Shoot(100, c.x, c.y, c.w, c.h, c.bin), 0);
    // The message proves the refusal came from the size check, not from the driver.
    EXPECT_NE(camera_->LastError().find("does not fit the sensor"), std::string::npos);
  }
}

TEST_F(IndiCameraTest, CancelEndsALongExposureEarly) {
  std::atomic<int32_t> result{-1};
  const auto start = Clock::now();
  // A 20 s exposure on its own thread, so this thread can cancel it.
  std::thread capture([&] { result = Shoot(20000, 0, 0, 1280, 1024, 1); });
  // Waits up to 5 s for the exposure to start, then half a second more, so the cancel reaches a
  // running exposure.
  while (camera_->IsExposing() == 0 && Clock::now() - start < 5s)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  camera_->CancelExposure();
  capture.join();
  // A cancelled exposure still counts as 1, as Shoot documents.
  EXPECT_EQ(result.load(), 1);
  // Far under the 20 s the exposure would take.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(camera_->IsExposing(), 0);
  // The driver saw the abort: its exposure is no longer running.
  EXPECT_TRUE(observer_->WaitUntil(
      [&](const indi::Snapshot& s) {
        const indi::PropertyState* p = observer_->DeviceOf(s).Find("CCD_EXPOSURE");
        return p && p->status != indi::PropertyStatus::kBusy;
      },
      Clock::now() + 5s));
  // And the next exposure works.
  EXPECT_EQ(Shoot(100, 0, 0, 1280, 1024, 1), 1) << camera_->LastError();
}

TEST_F(IndiCameraTest, ServerVanishingMidExposureEndsItWithAnError) {
  std::atomic<int32_t> result{-1};
  const auto start = Clock::now();
  std::thread capture([&] { result = Shoot(20000, 0, 0, 1280, 1024, 1); });
  // Lets the exposure get under way before the server stops.
  std::this_thread::sleep_for(1s);
  server_->Stop();
  capture.join();
  // The exposure fails, well before its 20 s.
  EXPECT_EQ(result.load(), 0);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_NE(camera_->LastError().find("closed the connection"), std::string::npos)
      << camera_->LastError();
  // Later calls fail at once and say so.
  EXPECT_EQ(Shoot(100, 0, 0, 1280, 1024, 1), 0);
  // Open now returns 1, where 0 meant success before.
  EXPECT_EQ(camera_->Open(0), 1);
  camera_->Poll();
  // The temperature shows dashes once the connection is gone.
  EXPECT_EQ(camera_->TemperatureText(), "----\xC2\xB0" "C");
}

TEST_F(IndiCameraTest, SetPointGoesOutOnPollAndTemperatureFollows) {
  ASSERT_TRUE(camera_->HasCooler());
  // The simulator starts at 0.
  EXPECT_EQ(camera_->TemperatureText(), "0.0\xC2\xB0" "C");
  // Held until Poll sends it.
  camera_->RequestSetPoint(-5);
  camera_->Poll();
  EXPECT_EQ(camera_->SetPoint.load(), -5);
  // The simulator ramps towards the set-point.
  EXPECT_TRUE(observer_->WaitUntil(
      [&](const indi::Snapshot& s) {
        return observer_->DeviceOf(s).Number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE", 0) <
               -0.1;
      },
      Clock::now() + 10s));
  std::this_thread::sleep_for(1100ms);  // Poll is rate-limited to once a second
  camera_->Poll();
  // The camera's value follows only after a later Poll.
  EXPECT_LT(camera_->Temperature.load(), -0.1);
}

TEST_F(IndiCameraTest, DarkFrameGainAndOffsetReachTheDriver) {
  ASSERT_TRUE(camera_->HasShutter());
  // The frame type reaches the driver with the next exposure.
  camera_->SetDarkFrame(true);
  // 320x256 at bin 4 is the binned full frame.
  ASSERT_EQ(Shoot(100, 0, 0, 320, 256, 4), 1) << camera_->LastError();
  EXPECT_TRUE(observer_->Device().SwitchOn("CCD_FRAME_TYPE", "FRAME_DARK"));
  camera_->SetDarkFrame(false);
  ASSERT_EQ(Shoot(100, 0, 0, 320, 256, 4), 1) << camera_->LastError();
  EXPECT_TRUE(observer_->Device().SwitchOn("CCD_FRAME_TYPE", "FRAME_LIGHT"));

  // 0..100 spans the driver's own range.
  const indi::DeviceState observed = observer_->Device();
  const indi::PropertyState* gain = observed.Find("CCD_GAIN");
  ASSERT_TRUE(gain && gain->Find("GAIN"));
  // Gain 25 on the 0..100 scale is a quarter of the driver's range: 0..300 would give 75.
  const double lo = gain->Find("GAIN")->min, hi = gain->Find("GAIN")->max;
  camera_->SetGain(25);
  EXPECT_TRUE(observer_->WaitUntil(
      [&](const indi::Snapshot& s) {
        return std::abs(observer_->DeviceOf(s).Number("CCD_GAIN", "GAIN", -1) -
                        (lo + (hi - lo) / 4)) < 1e-6;
      },
      Clock::now() + 5s));
}

TEST(IndiCameraConnect, FailuresSayWhy) {
  if (!indi::testing::InPrivateNetwork())
    GTEST_SKIP() << "starts indiserver: run through indi/tests/netns.sh";
  IndiCameraOptions quick;
  // A short timeout keeps each failing connect quick.
  quick.connectTimeout = 3s;
  std::string error;
  // Nothing listens on 7699.
  EXPECT_FALSE(INDI::Connect(Address(kDevice, 7699), error, quick));
  EXPECT_NE(error.find("cannot reach the INDI server at localhost:7699"), std::string::npos)
      << error;

  // A camera and a focuser, so one case names a missing device and the other a device of the wrong
  // kind.
  IndiServer server(7625, {"indi_simulator_ccd", "indi_simulator_focus"});
  ASSERT_TRUE(server.WaitReady());
  const struct {
    const char* device;
    const char* message;
  } cases[] = {
      {"No Such Camera", "has no device 'No Such Camera'"},
      {"Focuser Simulator", "is not a CCD"},
  };
  for (const auto& c : cases) {
    // Cleared, so each message is checked on its own.
    error.clear();
    EXPECT_FALSE(INDI::Connect(Address(c.device, 7625), error, quick));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace telvane
