// libcamdrv6b.so as a host loads it (dlopen, exports by name) against the simulated DAV6/255
// sending its raw-index test pattern.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "camdrv6b.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/vav6_device.h"

namespace {

using telvane::sim::Dav6Device;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = telvane::usb::vav6;

constexpr int kDone = 1, kStarted = 0, kRefused = 9;

struct Library {
  // Loads the library when the object is built. RTLD_NOW resolves every undefined symbol at once,
  // so a library that cannot be fully linked leaves handle null here, and each test's assertion on
  // the handle reports dlerror() instead of failing later inside a call.
  void* handle = dlopen(CAMDRV6B_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  template <typename Fn>
  Fn Get(const char* name) const {
    // dlsym gives null for a name that is not exported. The reinterpret_cast only attaches the
    // signature the caller names, so Fn must match that name's row in the export table.
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }
};

// Loaded once and never closed: a worker may still be finishing when a test ends.
const Library& Lib() {
  // Initialised on the first call and thread-safe by the language's rules for local statics. Every
  // test then shares the one loaded image and its static driver state.
  static const Library library;
  return library;
}

TEST(Camdrv6bLibrary, ExportsItsTableAndNothingElse) {
  ASSERT_NE(Lib().handle, nullptr) << dlerror();
#define EXPECT_EXPORTED(name, result, params) \
  EXPECT_NE(dlsym(Lib().handle, #name), nullptr) << #name;
  // Expands to one check per row of TELVANE_CAMDRV6B_EXPORTS: the seventeen common names plus
  // setexpomode, CloseCamera and Guide.
  TELVANE_CAMDRV6B_EXPORTS(EXPECT_EXPORTED)
#undef EXPECT_EXPORTED
  for (const char* absent : {"SetDelayParameters", "settemperature", "_ZN7telvane4vav68PauseEi"}) {
    EXPECT_EQ(dlsym(Lib().handle, absent), nullptr) << absent;
  }
}

// Each test gets a fresh simulated camera, sending the test pattern, as the only device on the
// bus, with camera 0 opened and its records cleared.
class Dav6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Lib().handle, nullptr) << dlerror();
    Dav6Device::Options options;
    options.source = Dav6Device::Source::kTestPattern;
    camera_ = std::make_shared<Dav6Device>(options);
    // No default devices, and the previous test's camera is detached, so index 0 can only be this
    // test's camera.
    telvane::sim::Bus::Instance().Enable(/*attachDefaults=*/false);
    telvane::sim::Bus::Instance().DetachAll();
    telvane::sim::Bus::Instance().Attach(camera_);
    ASSERT_EQ(open_(0), 0);
    setBufferMode_(0);
    // Drops the requests sent while opening, so checks such as RefusalsReturnNine see only their
    // own test's traffic.
    camera_->ClearRecords();
  }
  void TearDown() override {
    // A ThreadExposure worker may still be reading out. This waits up to 20 s for it before
    // closing, and fails the test if it never ends.
    const auto end = Clock::now() + 20s;
    while (isExposing_() && Clock::now() < end) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(isExposing_(), 0);
    close_();
    telvane::sim::Bus::Instance().Disable();
  }

  std::vector<Dav6Device::ControlRecord> Requests(uint8_t request) const {
    std::vector<Dav6Device::ControlRecord> found;
    for (const auto& r : camera_->ControlRequests())
      if (r.request == request) found.push_back(r);
    return found;
  }

  std::shared_ptr<Dav6Device> camera_;
  // These are resolved when the fixture object is built, before SetUp checks the handle.
  camdrv_OpenCamera_fn open_ = Lib().Get<camdrv_OpenCamera_fn>("OpenCamera");
  camdrv_CloseCamera_fn close_ = Lib().Get<camdrv_CloseCamera_fn>("CloseCamera");
  camdrv_SetBufferMode_fn setBufferMode_ = Lib().Get<camdrv_SetBufferMode_fn>("SetBufferMode");
  camdrv_IsExposing_fn isExposing_ = Lib().Get<camdrv_IsExposing_fn>("IsExposing");
  camdrv_ShowOB_fn showOB_ = Lib().Get<camdrv_ShowOB_fn>("ShowOB");
  camdrv_FrameSize_fn frameSize_ = Lib().Get<camdrv_FrameSize_fn>("FrameSize");
  camdrv_getbufptr_fn getbufptr_ = Lib().Get<camdrv_getbufptr_fn>("getbufptr");
  camdrv_GetName_fn getName_ = Lib().Get<camdrv_GetName_fn>("GetName");
  camdrv_checkdevice_fn checkdevice_ = Lib().Get<camdrv_checkdevice_fn>("checkdevice");
  camdrv_Guide_fn guide_ = Lib().Get<camdrv_Guide_fn>("Guide");
  // The eight-argument type: this library's Exposure takes vertical binning before the option.
  camdrv6b_Exposure_fn exposure_ = Lib().Get<camdrv6b_Exposure_fn>("Exposure");
  camdrv6b_ThreadExposure_fn threadExposure_ =
      Lib().Get<camdrv6b_ThreadExposure_fn>("ThreadExposure");
};

TEST_F(Dav6Test, NameIsTheSameBeforeAndAfterTheCheck) {
  EXPECT_STREQ(getName_(), "DAV6/255");
  // Only index 0 has a camera attached.
  EXPECT_EQ(checkdevice_(0), 1);
  EXPECT_EQ(checkdevice_(1), 0);
  EXPECT_STREQ(getName_(), "DAV6/255");
}

TEST_F(Dav6Test, FrameSizeCodeThreeHalvesOnlyTheHeight) {
  struct Case {
    int showOB, code, width, height;
  };
  // ShowOB 1 gives the full 540 x 600 and ShowOB 0 the trimmed 496 x 580. Code 3 halves only the
  // height (600 to 300, 580 to 290); code 2 halves both.
  const Case cases[] = {{1, 3, 540, 300}, {0, 3, 496, 290}, {1, 2, 270, 300}, {0, 1, 496, 580}};
  for (const Case& c : cases) {
    showOB_(c.showOB);
    int w = 0, h = 0;
    frameSize_(c.code, &w, &h);
    EXPECT_EQ(w, c.width) << c.showOB << "/" << c.code;
    EXPECT_EQ(h, c.height) << c.showOB << "/" << c.code;
  }
}

TEST_F(Dav6Test, HorizontalBinningTwoIsOneReadWithFlags0x0C) {
  showOB_(1);
  ASSERT_EQ(exposure_(0, 0, 0, 270, 600, 2, 1, 0), kDone);
  // Binning 2 x 1 on the full frame is one bulk read of 270 x 600 pixels at 2 bytes each: 324,000
  // bytes.
  EXPECT_EQ(camera_->BulkReadLengths(), (std::vector<int>{324'000}));
  const auto block = camera_->LastRegisterBlock();
  ASSERT_TRUE(block);
  // 0x04 of the base block plus the horizontal-binning-2 flag 0x08.
  EXPECT_EQ((*block)[telvane::drivers::kBlockFlags], 0x0C);
  const uint16_t* image = getbufptr_();
  // Even output rows come from the transfer's second half, starting at raw 81,005. Row 1, the
  // first odd row, starts at raw 5.
  EXPECT_EQ(image[0], Dav6Device::TestPattern(81'005));
  EXPECT_EQ(image[270], Dav6Device::TestPattern(5));
  // Row 598 is even row 299, which starts at 81,005 + 299 x 270 = 161,735. Column 265 lands on
  // 162,000, the first pixel past the transfer.
  EXPECT_EQ(image[598 * 270 + 265], 0);  // past the end of the transfer
}

TEST_F(Dav6Test, UnbinnedRowOneStartsFourPixelsBeforeTheTransfer) {
  showOB_(1);
  ASSERT_EQ(threadExposure_(10, 0, 0, 540, 600, 1, 1, 0), kStarted);
  EXPECT_EQ(camera_->ExposuresStarted(), 1);  // started from the call itself
  const auto end = Clock::now() + 10s;
  while (isExposing_() && Clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(isExposing_(), 0);
  // 540 x 600 pixels of 2 bytes each, in one read.
  EXPECT_EQ(camera_->BulkReadLengths(), (std::vector<int>{648'000}));
  const uint16_t* image = getbufptr_();
  EXPECT_EQ(image[0], Dav6Device::TestPattern(161'788));
  // Odd row 1 begins 4 pixels before raw 0, so its first 4 pixels are 0 and its fifth is raw 0.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(image[540 + c], 0) << c;
  EXPECT_EQ(image[540 + 4], Dav6Device::TestPattern(0));
}

TEST_F(Dav6Test, RefusalsReturnNine) {
  // These limits are those of the trimmed 496 x 580 frame, since ShowOB is not set after opening.
  EXPECT_EQ(exposure_(0, 0, 0, 496, 291, 1, 2, 0), kRefused);  // 2 x 291 > 580
  EXPECT_EQ(exposure_(0, 0, 0, 249, 10, 2, 1, 0), kRefused);   // 2 x 249 > 496
  EXPECT_EQ(exposure_(0, 0, 0, 10, 10, 1, 3, 0), kRefused);
  // No refusal reached the camera: each one is decided before any control request is sent.
  EXPECT_TRUE(camera_->ControlRequests().empty());
  // 2 x 290 = 580 fits exactly.
  EXPECT_EQ(exposure_(0, 0, 0, 496, 290, 1, 2, 0), kDone);
}

TEST_F(Dav6Test, GuideUsesItsOwnDirectionBits) {
  EXPECT_EQ(guide_(-100, 0), 1);
  const auto sent = Requests(wire::kRequestGuide);
  ASSERT_EQ(sent.size(), 1u);
  // Two bytes of duration, 2 x (100 + 0) = 200 = 0x00C8 high byte first, then the x-negative
  // direction bit.
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x00, 0xC8, 0x80}));
}

}  // namespace
