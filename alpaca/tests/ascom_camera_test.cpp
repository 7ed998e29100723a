// The ASCOM camera against telvane-alpaca-sim: modes from the binning limits, the ADC shift,
// the image in every buffer mode and element type, and the defaults when calls fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "sim_fixture.h"
#include "telvane/alpaca/ascom_camera.h"
#include "telvane/fits.h"

namespace telvane::alpaca {
namespace {

using testing::SimTest;

class AscomCameraTest : public SimTest {
 protected:
  // Builds the ASCOM camera on the simulator's camera device and calls Create; tests check
  // Created() where it matters.
  std::unique_ptr<ASCOM> Camera(AscomCameraHost host = {}) {
    auto cam = std::make_unique<ASCOM>(MakeDevice(DeviceType::kCamera), std::move(host));
    cam->Create();
    return cam;
  }
  struct ModeInfo {
    std::string name;
    int32_t w, h, bin;
    double pw;
  };
  // colour starts true, so EXPECT_FALSE proves SelectMode wrote it. PixelWidth is read right after
  // each selection because it follows the selected mode.
  static std::vector<ModeInfo> Modes(ASCOM& cam) {
    std::vector<ModeInfo> out;
    for (int32_t m = 1; m <= cam.ModeCount(); ++m) {
      ModeInfo i{};
      bool colour = true;
      cam.SelectMode(m, i.name, i.w, i.h, i.bin, colour);
      EXPECT_FALSE(colour);
      i.pw = cam.PixelWidth;
      out.push_back(i);
    }
    return out;
  }
};

TEST_F(AscomCameraTest, ModesFollowTheBinningLimits) {
  struct Case {
    Params config;
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> sizes;
  };
  // Expected sizes are the sensor size divided by the bin, rounded down to a multiple of four:
  // 1000/3 = 333 gives 332, and 750/3 = 250 gives 248. In the first case the smaller limit,
  // maxbiny 2, sets the number of modes.
  const Case cases[] = {
      {{{"maxbinx", "4"}, {"maxbiny", "2"}}, {"1x1", "2x2"}, {{320, 240}, {160, 120}}},
      // A bin the driver rejects is skipped; the later ones move up a number.
      {{{"rejectbin", "2"}}, {"1x1", "3x3", "4x4"}, {{320, 240}, {104, 80}, {80, 60}}},
      {{{"width", "1000"}, {"height", "750"}, {"maxbinx", "3"}, {"maxbiny", "3"}},
       {"1x1", "2x2", "3x3"},
       {{1000, 748}, {500, 372}, {332, 248}}},
      // No more than nine modes however far the camera bins.
      {{{"maxbinx", "12"}, {"maxbiny", "12"}, {"width", "1200"}, {"height", "1200"}},
       {"1x1", "2x2", "3x3", "4x4", "5x5", "6x6", "7x7", "8x8", "9x9"},
       {{1200, 1200}, {600, 600}, {400, 400}, {300, 300}, {240, 240}, {200, 200}, {168, 168},
        {148, 148}, {132, 132}}},
  };
  for (const Case& c : cases) {
    SetUp();
    Configure(c.config);
    auto cam = Camera();
    ASSERT_TRUE(cam->Created());
    const auto modes = Modes(*cam);
    ASSERT_EQ(modes.size(), c.names.size());
    for (size_t k = 0; k < modes.size(); ++k) {
      EXPECT_EQ(modes[k].name, c.names[k]);
      EXPECT_EQ(std::make_pair(modes[k].w, modes[k].h), c.sizes[k]) << modes[k].name;
      // The bin is compared with the first character of the name, which holds because there are
      // never more than nine modes.
      EXPECT_EQ(modes[k].bin, modes[k].name[0] - '0');
      // The pixel width scales with the bin from 5.4 at 1x1.
      EXPECT_DOUBLE_EQ(modes[k].pw, 5.4 * modes[k].bin);
    }
  }
}

TEST_F(AscomCameraTest, InvalidModes) {
  auto cam = Camera();
  // Zero, one past the count, negative and far out-of-range modes must all give the INVALID MODE
  // defaults and a PixelWidth of 0.
  for (int32_t m : {0, cam->ModeCount() + 1, -1, 100}) {
    std::string name = "x";
    int32_t w = 7, h = 7, bin = 7;
    bool colour = true;
    cam->SelectMode(m, name, w, h, bin, colour);
    EXPECT_EQ(name, "INVALID MODE");
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(bin, 0);
    EXPECT_FALSE(colour);
    EXPECT_EQ(cam->PixelWidth.load(), 0.0);
  }
  // The camera name and DeviceAvailable still answer after invalid modes.
  EXPECT_EQ(cam->CameraName(), "ASCOM Camera");
  EXPECT_EQ(cam->DeviceAvailable(3), 1);
}

TEST_F(AscomCameraTest, AdcShiftWidensSmallCameras) {
  struct Case {
    const char* maxAdu;
    int shift;
  };
  // 255 needs shift 8 (255 << 8 = 65280) and 1023 needs shift 6 (1023 << 6 = 65472). 4095 and
  // 65535 stay unshifted.
  for (const Case c : {Case{"255", 8}, Case{"1023", 6}, Case{"4095", 0}, Case{"65535", 0}}) {
    SCOPED_TRACE(c.maxAdu);
    Configure({{"maxadu", c.maxAdu}, {"pattern", "gradient"}});
    auto cam = Camera();
    ASSERT_EQ(cam->Open(0), 0);
    EXPECT_EQ(cam->AdcShift(), c.shift);
    ASSERT_EQ(cam->Expose(10, 0, 0, 320, 240, 1, 0), 1);
    const uint16_t* px = cam->BufferPointer();
    const uint16_t top = *std::max_element(px, px + 320 * 240);
    // The gradient reaches MaxADU; 255 << 8 is 65280.
    EXPECT_EQ(top, uint16_t(std::stoi(c.maxAdu) << c.shift));
    // Every pixel must be a multiple of 2^shift, so the low bits are zero.
    for (size_t i = 0; i < 320 * 240; ++i) ASSERT_EQ(px[i] % (1 << c.shift), 0);
  }
}

TEST_F(AscomCameraTest, ImageBytesAndJsonGiveIdenticalFramesForEveryElementType) {
  struct Case {
    const char* type;
    const char* maxAdu;
  };
  // Each type gets a maximum ADU within its range, for example 255 for byte and 32767 for int16.
  const Case cases[] = {{"byte", "255"},     {"int16", "32767"}, {"uint16", "65535"},
                        {"int32", "65535"},  {"uint32", "65535"}, {"single", "65535"},
                        {"double", "65535"}, {"int64", "65535"}, {"uint64", "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Configure({{"imagetype", c.type}, {"transmissiontype", c.type}, {"maxadu", c.maxAdu}});
    auto cam = Camera();
    ASSERT_EQ(cam->Open(0), 0);
    ASSERT_EQ(cam->Expose(20, 0, 0, 160, 120, 2, 0), 1);
    std::vector<uint16_t> viaBytes(160 * 120), viaJson(160 * 120);
    // true requests ImageBytes and false requests JSON. The frames must match bit for bit, and
    // EXPECT_GT rules out both being all zero.
    const ImageSize a = cam->device().ImageArray(true, 0, viaBytes.data(), viaBytes.size());
    const ImageSize b = cam->device().ImageArray(false, 0, viaJson.data(), viaJson.size());
    EXPECT_EQ(a.width, 160);
    EXPECT_EQ(a.height, 120);
    EXPECT_EQ(b.width, 160);
    EXPECT_EQ(b.height, 120);
    EXPECT_EQ(viaBytes, viaJson);
    EXPECT_GT(*std::max_element(viaBytes.begin(), viaBytes.end()), 0);
  }
}

TEST_F(AscomCameraTest, BufferModes) {
  Configure({{"pattern", "gradient"}});
  auto cam = Camera();
  ASSERT_EQ(cam->Open(0), 0);
  ASSERT_EQ(cam->Expose(0, 0, 0, 320, 240, 1, 0), 1);
  const size_t n = 320 * 240;
  // Mode 0 copies the native 16-bit frame unchanged.
  cam->SetBufferMode(0);
  std::vector<uint16_t> native(n);
  EXPECT_EQ(cam->ReadBuffer(native.data(), int32_t(n)), 1);
  EXPECT_EQ(0, std::memcmp(native.data(), cam->BufferPointer(), n * 2));
  // Mode 5 is checked as big-endian signed 16-bit, offset by 32768: native 40000 gives 7232, the
  // bytes 0x1C 0x40.
  cam->SetBufferMode(5);
  std::vector<uint8_t> fits(2 * n);
  cam->ReadBuffer(fits.data(), int32_t(n));
  // Mode 2 writes three bytes per pixel, with the first and third being the high byte. The extra
  // 0xAB byte must survive, which shows nothing is written past n pixels.
  cam->SetBufferMode(2);
  std::vector<uint8_t> grey(3 * n + 1, 0xAB);
  cam->ReadBuffer(grey.data(), int32_t(n));
  for (size_t i = 0; i < n; ++i) {
    const int16_t f = int16_t(uint16_t(fits[2 * i] << 8 | fits[2 * i + 1]));
    ASSERT_EQ(f, int32_t(native[i]) - 32768);
    ASSERT_EQ(grey[3 * i], native[i] >> 8);
    ASSERT_EQ(grey[3 * i + 2], native[i] >> 8);
  }
  EXPECT_EQ(grey[3 * n], 0xAB);
  // Other modes write nothing; a count beyond the buffer is cut to it.
  cam->SetBufferMode(4);
  std::vector<uint8_t> untouched(16, 0x5A);
  cam->ReadBuffer(untouched.data(), 4);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0x5A));
  cam->SetBufferMode(0);
  std::vector<uint16_t> big(n + 8, 0x7777);
  cam->ReadBuffer(big.data(), int32_t(n + 8));
  EXPECT_EQ(big[n], 0x7777);
}

TEST_F(AscomCameraTest, FailingCallsGiveTheDefaults) {
  auto cam = Camera();
  ASSERT_EQ(cam->Open(0), 0);
  char text[32];
  // The same format builds the expected text for the simulator's 20.0 degrees.
  std::snprintf(text, sizeof text, "%3.1f\u00B0C", 20.0);
  EXPECT_EQ(cam->TemperatureText(), text);
  // One fault of each named kind is injected at once, each on a different camera property.
  Faults("camera.ccdtemperature=errornumber,camera.coolerpower=http500,camera.hasshutter=garbage,"
         "camera.cansetccdtemperature=drop");
  EXPECT_EQ(cam->TemperatureText(), "----\u00B0C");
  // The FITS card of that text stays ASCII.
  EXPECT_EQ(FitsStringCard("TEMPERAT", cam->TemperatureText()).substr(0, 20),
            "TEMPERAT= '----degC'");
  cam->Poll();
  // After a failed poll, the temperature reads -99, cooler power 0, and there is no shutter and no
  // cooler.
  EXPECT_EQ(cam->Temperature.load(), -99.0);
  EXPECT_EQ(cam->CoolerPower.load(), 0.0);
  EXPECT_FALSE(cam->HasShutter());
  EXPECT_FALSE(cam->HasCooler());

  // When CameraState fails, IsExposing reads 0 and Expose returns 0.
  Faults("camera.camerastate=http404");
  EXPECT_EQ(cam->IsExposing(), 0);
  EXPECT_EQ(cam->Expose(10, 0, 0, 320, 240, 1, 0), 0);
  Faults("camera.startexposure=errornumber");
  EXPECT_EQ(cam->StartExposure(10, 0, 0, 320, 240, 1, 0), 0);
  EXPECT_EQ(cam->Expose(10, 0, 0, 320, 240, 1, 0), 0);
  // A frame that cannot be fetched reads black, not as the last good frame.
  Faults("");
  // Waits up to 100 x 10 ms for the failed exposure to stop reporting exposing.
  for (int k = 0; k < 100 && cam->IsExposing(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the failed one's readout
  ASSERT_EQ(cam->Expose(0, 0, 0, 320, 240, 1, 0), 1);
  // The good frame must not be black, so the black frame below can only come from the failed
  // fetch.
  EXPECT_GT(*std::max_element(cam->BufferPointer(), cam->BufferPointer() + 320 * 240), 0);
  ASSERT_EQ(cam->Expose(0, 0, 0, 320, 240, 1, 0), 1);
  Faults("camera.imagearray=truncated");
  std::vector<uint16_t> out(320 * 240, 1);
  cam->SetBufferMode(0);
  // out starts at 1, so a maximum of 0 shows the whole buffer was zeroed when ReadBuffer returned
  // 0.
  EXPECT_EQ(cam->ReadBuffer(out.data(), int32_t(out.size())), 0);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0);
  // These calls must not throw after the faults.
  cam->CancelExposure();
  cam->ShowTemperatureWindow(true);
}

TEST_F(AscomCameraTest, CreateAndOpenFailures) {
  // A failed CameraXSize makes Create fail: no modes, and Open returns 1.
  Faults("camera.cameraxsize=http500");
  auto broken = Camera();
  EXPECT_FALSE(broken->Created());
  EXPECT_EQ(broken->ModeCount(), 0);
  EXPECT_EQ(broken->Open(0), 1);
  // A failed MaxADU still lets Create succeed, but Open fails.
  Faults("camera.maxadu=errornumber");
  auto noAdu = Camera();
  EXPECT_TRUE(noAdu->Created());
  EXPECT_EQ(noAdu->Open(0), 1);
  Faults("camera.connected=http500");
  auto neverConnected = Camera();
  EXPECT_EQ(neverConnected->Open(0), 1);
  Faults("");
  // TestConnection passes without faults and fails when Connected returns an error number.
  EXPECT_TRUE(TestConnection(*MakeDevice(DeviceType::kCamera)));
  Faults("camera.connected=errornumber");
  EXPECT_FALSE(TestConnection(*MakeDevice(DeviceType::kCamera)));
}

// Counts only temperature-updated posts; atomic because posts may come from another thread.
class CountingSink : public MessageSink {
 public:
  void post(int message) override {
    if (message == MSG_TEMPERATURE_UPDATED) ++temperatures;
  }
  std::atomic<int> temperatures{0};
};

TEST_F(AscomCameraTest, PollAtMostOncePerSecondAndSetPoint) {
  CountingSink sink;
  std::optional<int32_t> setPoint = -15;
  bool shown = false;
  // The host gives the sink, a show-window callback, and a set point of -15.
  auto cam = Camera({&sink, [&](bool v) { shown = v; }, [&] { return setPoint; }});
  ASSERT_EQ(cam->Open(0), 0);
  // Two polls in a row must post one temperature update. The -15 set point is written to
  // SetCCDTemperature, and the simulator reports 20.
  cam->Poll();
  cam->Poll();
  EXPECT_EQ(sink.temperatures.load(), 1);
  EXPECT_EQ(cam->SetPoint.load(), -15);
  EXPECT_DOUBLE_EQ(cam->device().GetDouble("SetCCDTemperature"), -15.0);
  EXPECT_DOUBLE_EQ(cam->Temperature.load(), 20.0);
  cam->ShowTemperatureWindow(true);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace telvane::alpaca
