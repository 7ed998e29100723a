// The driver conformance suite: every driver library, loaded as a host loads it (dlopen,
// exports by name), against its simulated camera on the process's one bus. What every
// library must do the same way: open / check / names, region limits, buffer modes, the
// start / cancel / exposing protocol and the fault table. A new library is one row of
// kLibraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telvane/camdrv_api.h"
#include "telvane/drivers/buffer_modes.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"
#include "telvane/sim/simulated_device.h"

namespace telvane::drivers {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct LibraryUnderTest {
  const char* library;  // file stem; also the simulator's model table key
  int started, done, refused;
  int highestBufferMode;
  int exposureArguments;  // 7, or 8 with a vertical binning
  std::vector<int> binnings;
};

void PrintTo(const LibraryUnderTest& l, std::ostream* os) { *os << l.library; }

const LibraryUnderTest kLibraries[] = {
    {"camdrv2", 0, 0, 1, kBufferFits16, 7, {1, 2}},
    {"camdrv6", 0, 1, 9, kBufferFits16, 7, {1, 2}},
    {"camdrv6b", 0, 1, 9, kBufferFits16, 8, {1, 2}},
};

// One library's exports, resolved by name.
struct Exports {
#define TELVANE_MEMBER(name, result, params) camdrv_##name##_fn name = nullptr;
  TELVANE_CAMDRV_COMMON_EXPORTS(TELVANE_MEMBER)
#undef TELVANE_MEMBER
  void* handle = nullptr;
  int arguments = 7;

  bool Load(const LibraryUnderTest& l) {
    const std::string path = std::string(TELVANE_DRIVER_DIR) + "/lib" + l.library + ".so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    arguments = l.exposureArguments;
    bool all = true;
#define TELVANE_RESOLVE(name, result, params) \
  name = reinterpret_cast<camdrv_##name##_fn>(dlsym(handle, #name));                         \
  all = all && name != nullptr;
    TELVANE_CAMDRV_COMMON_EXPORTS(TELVANE_RESOLVE)
#undef TELVANE_RESOLVE
    return all;
  }

  int Expose(bool threaded, int ms, int x, int y, int w, int h, int bin, int option = 0) const {
    if (arguments == 8) {
      using Fn8 = int (*)(int, int, int, int, int, int, int, int);
      auto fn = reinterpret_cast<Fn8>(threaded ? reinterpret_cast<void*>(ThreadExposure)
                                               : reinterpret_cast<void*>(Exposure));
      return fn(ms, x, y, w, h, bin, bin, option);
    }
    return (threaded ? ThreadExposure : Exposure)(ms, x, y, w, h, bin, option);
  }
};

class Conformance : public ::testing::TestWithParam<LibraryUnderTest> {
 protected:
  void SetUp() override {
    const LibraryUnderTest& l = GetParam();
    ASSERT_TRUE(x_.Load(l)) << l.library << ": " << dlerror();
    const auto models = sim::SelectModels(l.library);
    ASSERT_EQ(models.size(), 1u) << "no simulated camera for " << l.library;
    sim::Bus& bus = sim::Bus::Instance();
    bus.Enable(/*attachDefaults=*/false);
    bus.DetachAll();
    device_ = std::dynamic_pointer_cast<sim::SimulatedDevice>(models[0]->create());
    ASSERT_NE(device_, nullptr);
    device_->SetTimeScale(0.01);
    device_->SetRandomFaults(std::nullopt);
    bus.Attach(device_);
    ASSERT_EQ(x_.OpenCamera(0), 0);
    x_.FrameSize(1, &width_, &height_);
    ASSERT_GT(width_, 0);
    ASSERT_GT(height_, 0);
  }
  void TearDown() override {
    if (x_.IsExposing) {
      x_.CancelExposure();
      WaitIdle();
    }
    sim::Bus::Instance().Disable();
    // Never dlclose: a library's worker may still be finishing.
  }
  bool WaitIdle(std::chrono::milliseconds limit = 20s) const {
    const auto end = Clock::now() + limit;
    while (x_.IsExposing()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // A small region at binning 1 that completes quickly.
  int SmallExposure(int option = 0) const { return x_.Expose(false, 20, 8, 8, 64, 32, 1, option); }
  bool RegionIs(uint16_t value, int pixels) const {
    const uint16_t* image = x_.getbufptr();
    return std::all_of(image, image + pixels, [&](uint16_t p) { return p == value; });
  }

  Exports x_;
  std::shared_ptr<sim::SimulatedDevice> device_;
  int width_ = 0, height_ = 0;
};

TEST_P(Conformance, OpenCheckAndNames) {
  const LibraryUnderTest& l = GetParam();
  ASSERT_NE(x_.GetName(), nullptr);
  ASSERT_NE(x_.Copyright(), nullptr);
  EXPECT_GT(std::strlen(x_.Copyright()), 0u);
  EXPECT_EQ(x_.checkdevice(0), 1);
  EXPECT_EQ(x_.checkdevice(1), 0);
  EXPECT_EQ(x_.checkdevice(-1), 0);
  EXPECT_GT(std::strlen(x_.GetName()), 0u);
  EXPECT_EQ(x_.OpenCamera(3), 1);  // nothing there; the camera at 0 is closed now
  EXPECT_EQ(SmallExposure(), l.refused);
  EXPECT_EQ(x_.OpenCamera(0), 0);
  EXPECT_EQ(SmallExposure(), l.done);
}

TEST_P(Conformance, RegionMustFitTheSelectedFrame) {
  const LibraryUnderTest& l = GetParam();
  for (int bin : l.binnings) {
    const int w = width_ / bin, h = height_ / bin;
    SCOPED_TRACE("binning " + std::to_string(bin));
    EXPECT_EQ(x_.Expose(false, 1, 0, 0, w, h, bin), l.done);
    EXPECT_EQ(x_.Expose(false, 1, 1, 0, w, h, bin), l.refused);
    EXPECT_EQ(x_.Expose(false, 1, 0, 1, w, h, bin), l.refused);
    EXPECT_EQ(x_.Expose(false, 1, -1, 0, 4, 4, bin), l.refused);
    EXPECT_EQ(x_.Expose(false, 1, 0, 0, -4, 4, bin), l.refused);
    EXPECT_EQ(x_.Expose(false, 1, 0x7FFFFFF0, 0, 0x20, 4, bin), l.refused);  // would wrap
  }
  EXPECT_EQ(x_.Expose(false, 1, 0, 0, 4, 4, 7), l.refused);
  EXPECT_FALSE(x_.IsExposing());

  // The full frame with overscan is larger; ShowOB(0) takes the trimmed area back.
  int fullWidth = 0, fullHeight = 0;
  x_.ShowOB(1);
  x_.FrameSize(1, &fullWidth, &fullHeight);
  EXPECT_GE(fullWidth, width_);
  EXPECT_GE(fullHeight, height_);
  EXPECT_EQ(x_.Expose(false, 1, 0, 0, fullWidth, fullHeight, 1), l.done);
  x_.ShowOB(0);
  EXPECT_EQ(x_.Expose(false, 1, 0, 0, fullWidth, fullHeight, 1),
            fullWidth > width_ || fullHeight > height_ ? l.refused : l.done);
  int w = 0, h = 0;
  x_.FrameSize(99, &w, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

TEST_P(Conformance, BufferModesWriteExactlyTheirBytes) {
  const LibraryUnderTest& l = GetParam();
  ASSERT_EQ(SmallExposure(), l.done);
  constexpr int kWidth = 64, kHeight = 32, kPixels = kWidth * kHeight;
  constexpr uint8_t kGuard = 0xA5;
  for (int mode = -1; mode <= l.highestBufferMode + 3; ++mode) {
    const int selected = mode < 0 || mode > l.highestBufferMode ? l.highestBufferMode : mode;
    x_.SetBufferMode(mode);
    // Mode 4 gives (height - 1) rows whatever the count; others exactly count pixels.
    const size_t expected = selected == kBufferColour24
                                ? 3u * kWidth * (kHeight - 1)
                                : BytesPerPixel(selected) * kPixels;
    std::vector<uint8_t> out(8 * kPixels + 64, kGuard);
    x_.GetBuffer(out.data(), kPixels);
    SCOPED_TRACE("mode " + std::to_string(mode));
    EXPECT_TRUE(std::all_of(out.begin() + expected, out.end(), [](uint8_t b) { return b == kGuard; }));
    if (selected == kBufferNative16) {
      EXPECT_EQ(std::memcmp(out.data(), x_.getbufptr(), 2 * kPixels), 0);
    }
  }
  std::vector<uint8_t> none(16, kGuard);
  x_.GetBuffer(none.data(), 0);
  x_.GetBuffer(none.data(), -5);
  x_.GetBuffer(nullptr, kPixels);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint8_t b) { return b == kGuard; }));
}

TEST_P(Conformance, StartCancelAndTheExposingFlag) {
  const LibraryUnderTest& l = GetParam();
  device_->SetTimeScale(1.0);
  device_->ClearRecords();
  // Idle: a cancel sends nothing.
  x_.CancelExposure();
  EXPECT_EQ(device_->CancelWrites(), 0);

  EXPECT_EQ(x_.Expose(true, 60'000, 0, 0, 128, 64, 1), l.started);
  EXPECT_EQ(x_.IsExposing(), 1);  // set before ThreadExposure returns
  EXPECT_EQ(x_.Expose(true, 10, 0, 0, 16, 16, 1), l.refused);
  EXPECT_EQ(x_.Expose(false, 10, 0, 0, 16, 16, 1), l.refused);
  const auto deadline = Clock::now() + 10s;
  while (device_->ExposuresStarted() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(device_->ExposuresStarted(), 1);
  const auto cancelled = Clock::now();
  x_.CancelExposure();
  ASSERT_TRUE(WaitIdle());
  EXPECT_LT(Clock::now() - cancelled, 20s);
  EXPECT_GE(device_->CancelWrites(), 1);
  EXPECT_EQ(device_->ExposuresStarted(), 1);  // the refused calls started nothing

  // Re-opening during a readout stops it first.
  EXPECT_EQ(x_.Expose(true, 60'000, 0, 0, 128, 64, 1), l.started);
  EXPECT_EQ(x_.OpenCamera(0), 0);
  EXPECT_EQ(x_.IsExposing(), 0);
  device_->SetTimeScale(0.01);
  EXPECT_EQ(SmallExposure(), l.done);
}

struct FaultCase {
  const char* name;
  void (*inject)(sim::SimulatedDevice&);
  bool unplugs;
};

TEST_P(Conformance, FaultTableEndsTheFrameEmptyAndTheCameraRecovers) {
  const LibraryUnderTest& l = GetParam();
  const FaultCase faults[] = {
      {"short read", [](sim::SimulatedDevice& d) { d.ShortNextBulkRead(100); }, false},
      {"failed transfer", [](sim::SimulatedDevice& d) { d.FailNextBulkRead(); }, false},
      {"stall", [](sim::SimulatedDevice& d) { d.StallBulkIn(); }, false},
      {"failed start", [](sim::SimulatedDevice& d) { d.FailNextStart(); }, false},
      // Part of the frame arrives, then the camera is gone: mid-frame also for a camera that
      // sends its frame in one transfer.
      {"unplug mid-frame",
       [](sim::SimulatedDevice& d) {
         d.ShortNextBulkRead(100);
         d.UnplugAfterBulkReads(1);
       },
       true},
  };
  constexpr int kPixels = 64 * 32;
  for (const FaultCase& f : faults) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(SmallExposure(), l.done);
    ASSERT_FALSE(RegionIs(0, kPixels));  // a real frame is in the buffer
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(threaded ? "ThreadExposure" : "Exposure");
      f.inject(*device_);
      const int rc = x_.Expose(threaded, 20, 8, 8, 64, 32, 1);
      ASSERT_TRUE(WaitIdle());
      if (!threaded) {
        EXPECT_NE(rc, l.done);  // a blocking call never reports a failed frame done
      }
      // Whatever the fault, the previous frame never passes for this one: the region is
      // empty, or the call was refused and touched nothing.
      EXPECT_TRUE(RegionIs(0, kPixels) || rc == l.refused);
      if (f.unplugs) {
        device_->Replug();
        EXPECT_EQ(x_.OpenCamera(0), 0);
      }
      ASSERT_EQ(SmallExposure(), l.done);
    }
    EXPECT_EQ(SmallExposure(), l.done);
    EXPECT_FALSE(RegionIs(0, kPixels));
  }
}

// The soak other developers run through the capture path, in small: random faults from the
// table on most frames, and every frame either arrives whole or ends empty.
TEST_P(Conformance, RandomFaultsNeverPassAWrongFrameOrHang) {
  const LibraryUnderTest& l = GetParam();
  device_->SetRandomFaults(sim::RandomFaults{0.6, 2026, true, false});
  constexpr int kPixels = 64 * 32;
  int done = 0;
  // A library that sends the start from the call refuses a failed start and leaves the
  // buffer as it was; the marker shows it was not touched.
  constexpr uint16_t kUntouched = 0x5A5A;
  for (int n = 0; n < 30; ++n) {
    std::fill_n(x_.getbufptr(), kPixels, kUntouched);
    const size_t faultsBefore = device_->RandomFaultsInjected().size();
    const int rc = SmallExposure();
    ASSERT_FALSE(x_.IsExposing());
    const auto faults = device_->RandomFaultsInjected();
    const bool refusedStart = rc == l.refused && faults.size() > faultsBefore &&
                              faults.back() == sim::Fault::kFailedStart;
    if (rc == l.done) {
      ++done;
      EXPECT_FALSE(RegionIs(0, kPixels) || RegionIs(kUntouched, kPixels)) << n;
    } else {
      EXPECT_TRUE(RegionIs(0, kPixels) || (refusedStart && RegionIs(kUntouched, kPixels))) << n;
    }
  }
  EXPECT_GT(done, 0);
  EXPECT_LT(done, 30);
  EXPECT_FALSE(device_->RandomFaultsInjected().empty());
  device_->SetRandomFaults(std::nullopt);
  EXPECT_EQ(SmallExposure(), l.done);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Conformance, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace telvane::drivers
