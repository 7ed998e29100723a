// libcamdrv6's exports against the simulated VAV6 sending its test pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "camdrv6.h"
#include "camdrv6_internal.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/vav6_device.h"

namespace telvane::camdrv6 {
namespace {

using sim::Vav6Device;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = usb::vav6;

// Exposure returns 1 with the frame ready, ThreadExposure 0 once started, and both return 9 on
// refusal.
constexpr int kDone = 1, kStarted = 0, kRefused = 9;

// Polls IsExposing every 2 ms; returns false if the readout is still running after the limit.
bool WaitUntilIdle(std::chrono::milliseconds limit = 20s) {
  const auto end = Clock::now() + limit;
  while (IsExposing()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Enables the simulated bus without its default devices and leaves at most the given one attached;
// null leaves the bus empty.
void UseOnly(std::shared_ptr<sim::Device> device) {
  sim::Bus::Instance().Enable(/*attachDefaults=*/false);
  sim::Bus::Instance().DetachAll();
  if (device) sim::Bus::Instance().Attach(std::move(device));
}

// Runs first in the process: the name changes for good at the first successful check.
TEST(Vav6Identity, NameChangesAtTheFirstCheckAfterTheFirmwarePause) {
  // With no device, checkdevice finds nothing and OpenCamera returns 1 instead of 0, and the name
  // stays the unchecked one.
  UseOnly(nullptr);
  EXPECT_STREQ(GetName(), "0.4Mpix camera");
  EXPECT_EQ(checkdevice(0), 0);
  EXPECT_EQ(OpenCamera(0), 1);
  EXPECT_STREQ(GetName(), "0.4Mpix camera");

  UseOnly(std::make_shared<Vav6Device>());
  const auto begin = Clock::now();
  EXPECT_EQ(checkdevice(0), 1);
  // The check includes the firmware's identification pause, so it takes at least that long.
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(vav6::kIdentifyPauseMs));
  EXPECT_STREQ(GetName(), "0.4 MPix Camera");
  // Only one device is attached, so index 1 finds nothing.
  EXPECT_EQ(checkdevice(1), 0);
  sim::Bus::Instance().Disable();
}

class Vav6Test : public ::testing::Test {
 protected:
  // Each test gets a fresh test-pattern camera opened at index 0, and the control traffic of
  // opening is cleared so the tests see only their own requests.
  void SetUp() override {
    Vav6Device::Options options;
    options.source = Vav6Device::Source::kTestPattern;
    camera_ = std::make_shared<Vav6Device>(options);
    UseOnly(camera_);
    ASSERT_EQ(OpenCamera(0), 0);
    SetBufferMode(0);
    camera_->ClearRecords();
  }
  void TearDown() override {
    // Waits for the readout first, since closing only closes the device and would fail a running
    // readout.
    if (!WaitUntilIdle()) ADD_FAILURE() << "readout still running";
    CloseCamera();
    sim::Bus::Instance().Disable();
  }

  std::vector<Vav6Device::ControlRecord> Requests(uint8_t request) const {
    std::vector<Vav6Device::ControlRecord> found;
    for (const auto& r : camera_->ControlRequests())
      if (r.request == request) found.push_back(r);
    return found;
  }
  std::vector<uint16_t> Image(int pixels) const {
    const uint16_t* p = getbufptr();
    return {p, p + pixels};
  }

  std::shared_ptr<Vav6Device> camera_;
};

TEST_F(Vav6Test, FullFrameRowZeroIsFieldBAndTheCutRowsEndInZeros) {
  ShowOB(1);
  // Stale data in the image buffer must not survive in the cut rows.
  std::fill_n(getbufptr(), kFullWidth * kFullHeight, uint16_t{0xBEEF});
  ASSERT_EQ(Exposure(0, 0, 0, kFullWidth, kFullHeight, 1, 0), kDone);
  EXPECT_EQ(camera_->BulkReadLengths(), (std::vector<int>{wire::kFieldBytes, wire::kFieldBytes}));
  const std::vector<uint16_t> image = Image(kFullWidth * kFullHeight);
  const auto at = [&](int row, int col) { return image[size_t(row) * kFullWidth + col]; };
  for (int c : {0, 1, 400, kFullWidth - 1}) {
    // Row 0 comes from field B (the pattern from kFieldPixels on), row 1 from field A's start, and
    // row 3 from field A's second row.
    EXPECT_EQ(at(0, c), Vav6Device::TestPattern(kFieldPixels + c)) << c;
    EXPECT_EQ(at(1, c), Vav6Device::TestPattern(c)) << c;
    EXPECT_EQ(at(3, c), Vav6Device::TestPattern(kFullWidth + c)) << c;
  }
  const int kept = kFieldPixels - 297 * kFullWidth;
  // Row 594 is field B's row 297, whose last kept pixel is the last pixel transferred.
  EXPECT_EQ(at(594, kept - 1), Vav6Device::TestPattern(2 * kFieldPixels - 1));
  EXPECT_EQ(at(595, kept - 1), Vav6Device::TestPattern(kFieldPixels - 1));
  // Beyond the 644 kept pixels the cut rows are 0, not the 0xBEEF written before.
  EXPECT_EQ(at(594, kept), 0);
  EXPECT_EQ(at(595, kFullWidth - 1), 0);
}

TEST_F(Vav6Test, BinnedFrameIsOneReadWhoseRowZeroStartsAtPixelFive) {
  ShowOB(1);
  // 398 x 298 is the whole binned frame.
  ASSERT_EQ(Exposure(0, 0, 0, 398, 298, 2, 0), kDone);
  EXPECT_EQ(camera_->BulkReadLengths(), (std::vector<int>{wire::kBinnedBytes}));
  const auto block = camera_->LastRegisterBlock();
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[drivers::kBlockFlags], 0x4C);
  const std::vector<uint16_t> image = Image(398 * 298);
  // The binned transfer's first five pixels precede row 0, and rows follow each other 398 pixels
  // apart.
  EXPECT_EQ(image[0], Vav6Device::TestPattern(5));
  EXPECT_EQ(image[398], Vav6Device::TestPattern(5 + 398));
  EXPECT_EQ(image[398 * 298 - 1], Vav6Device::TestPattern(5 + 398 * 298 - 1));
}

TEST_F(Vav6Test, ThreadExposureHasStartedTheCameraWhenItReturns) {
  // The test expects the register block and the start to reach the camera before ThreadExposure
  // returns.
  ASSERT_EQ(ThreadExposure(200, 0, 0, 100, 100, 1, 0), kStarted);
  // Block and start went out from this thread, before the call returned.
  EXPECT_EQ(camera_->ExposuresStarted(), 1);
  EXPECT_EQ(Requests(wire::kRequestRegisters).size(), 1u);
  EXPECT_EQ(IsExposing(), 1);
  ASSERT_TRUE(WaitUntilIdle());
  // The same settings again: the block is not sent a second time.
  ASSERT_EQ(Exposure(200, 0, 0, 100, 100, 1, 0), kDone);
  EXPECT_EQ(Requests(wire::kRequestRegisters).size(), 1u);
  EXPECT_EQ(camera_->ExposuresStarted(), 2);
}

// Every case is refused by both exports before any control request, and a camera that fails the
// start leaves no exposure and no bulk read.
TEST_F(Vav6Test, RefusalsReturnNineAndSendNothing) {
  struct Case {
    const char* what;
    int x, y, w, h, binning;
  };
  const Case cases[] = {
      {"wider than the trimmed frame", 0, 0, kTrimmedWidth + 1, 10, 1},
      {"binned beyond the frame", 0, 0, kTrimmedWidth / 2, kTrimmedHeight / 2 + 1, 2},
      {"binning 3", 0, 0, 10, 10, 3},
      {"negative start", -2, 0, 10, 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exposure(0, c.x, c.y, c.w, c.h, c.binning, 0), kRefused) << c.what;
    EXPECT_EQ(ThreadExposure(0, c.x, c.y, c.w, c.h, c.binning, 0), kRefused) << c.what;
  }
  EXPECT_TRUE(camera_->ControlRequests().empty());

  camera_->FailNextStart();
  EXPECT_EQ(ThreadExposure(0, 0, 0, 10, 10, 1, 0), kRefused);
  EXPECT_EQ(IsExposing(), 0);
  EXPECT_TRUE(camera_->BulkReadLengths().empty());

  CloseCamera();
  EXPECT_EQ(Exposure(0, 0, 0, 10, 10, 1, 0), kRefused);
}

TEST_F(Vav6Test, GuideSendsLengthAndDirectionsOnlyWithACameraOpen) {
  // -100 becomes length 200 = 0x00C8 with the x-negative bit.
  EXPECT_EQ(Guide(-100, 0), 1);
  EXPECT_EQ(Guide(0, 0), 1);
  const auto sent = Requests(wire::kRequestGuide);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].requestType, usb::kRequestVendorOut);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x00, 0xC8, 0x08}));
  EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  CloseCamera();
  // With the camera closed, Guide still returns 1 but nothing more is sent.
  EXPECT_EQ(Guide(5, 5), 1);
  EXPECT_EQ(Requests(wire::kRequestGuide).size(), 2u);
}

TEST_F(Vav6Test, CancelWritesTwiceASecondApartAndTheFrameArrives) {
  ASSERT_EQ(ThreadExposure(60000, 0, 0, 100, 100, 1, 0), kStarted);
  const auto begin = Clock::now();
  // CancelExposure blocks through the pause between its two writes.
  CancelExposure();
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(vav6::kCancelRepeatMs));
  EXPECT_EQ(camera_->CancelWrites(), 2);
  ASSERT_TRUE(WaitUntilIdle(5s));
  // The cancelled exposure's frame is still read, as two field transfers.
  EXPECT_EQ(camera_->BulkReadLengths().size(), 2u);
}

TEST_F(Vav6Test, SecondCancelWriteSparesAnExposureStartedMeanwhile) {
  ASSERT_EQ(ThreadExposure(60000, 0, 0, 100, 100, 1, 0), kStarted);
  // Cancel runs on its own thread so a new exposure can start during its one-second pause.
  std::thread cancel([] { CancelExposure(); });
  ASSERT_TRUE(WaitUntilIdle(5s));  // the first write ended the exposure
  ASSERT_EQ(ThreadExposure(60000, 0, 0, 100, 100, 1, 0), kStarted);
  cancel.join();
  // The start in between raised the counter, so Cancel left out its second write and the new
  // exposure keeps running.
  EXPECT_EQ(camera_->CancelWrites(), 1);
  EXPECT_EQ(IsExposing(), 1);
  // Ends the second exposure so TearDown does not wait its full 60 seconds.
  CancelExposure();
  EXPECT_TRUE(WaitUntilIdle(5s));
}

}  // namespace
}  // namespace telvane::camdrv6
