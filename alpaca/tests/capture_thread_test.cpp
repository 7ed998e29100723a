// The ASCOM camera under the capture thread: captures are saved with a good camera and with
// every kind of failing one, the thread never hangs past its timeouts, and shutdown is prompt.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "sim_fixture.h"
#include "telvane/alpaca/ascom_camera.h"
#include "telvane/display.h"
#include "telvane/video_capture.h"

namespace telvane::alpaca {
namespace {

using testing::SimTest;
using Clock = std::chrono::steady_clock;

class Events : public MessageSink, public MessageBoxHost, public DisplayHost {
 public:
  void post(int message) override {
    if (message != MSG_CAPTURE_SAVED) return;
    std::lock_guard lock(mutex_);
    ++saved_;
    changed_.notify_all();
  }
  void showMessage(const std::string&) override {}
  void UpdateDisplay(const DisplayInputs&, const DisplayFrame&) override {}
  bool WaitSaved(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return saved_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int saved_ = 0;
};

class AscomCaptureTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("telvane_alpaca_capture_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Short timeouts so a failing server costs the loop well under a second per call.
const Timeouts kQuick{std::chrono::milliseconds(500), std::chrono::milliseconds(700)};

TEST_F(AscomCaptureTest, CapturesAreSavedWhateverTheServerDoes) {
  const char* faults[] = {
      "",
      "camera.camerastate=slow:1500",
      "camera.camerastate=drop",
      "camera.imagearray=garbage",
      "camera.imagearray=truncated",
      "camera.imagearray=http500",
      "camera.ccdtemperature=errornumber",
      "camera.startexposure=http400json",
      "*.*=drop",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    Faults("");
    Events events;
    auto cam = std::make_shared<ASCOM>(MakeDevice(DeviceType::kCamera, kQuick));
    cam->Create();
    auto vc = std::make_shared<TVideoCapture>(events, events, events);
    vc->Camera = cam.get();
    ASSERT_TRUE(vc->OpenCamera());
    // A server that keeps failing makes the camera count as lost; its captures are then
    // given up after this wait, with one message for the pair.
    vc->CameraWaitLimit = 1000;
    Faults(fault);
    vc->Start();
    vc->Idle = true;
    vc->RequestMode(2);
    vc->StartCapture((dir_ / "frame.fit").string(), 50, 2);
    ASSERT_TRUE(events.WaitSaved(1, std::chrono::seconds(30)));
    EXPECT_TRUE(events.WaitSaved(2, std::chrono::seconds(5)) || vc->CapturesAbandoned.load() > 0);
    const auto start = Clock::now();
    EXPECT_TRUE(vc->Shutdown());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(AscomCaptureTest, CancelEndsALongExposurePromptly) {
  Events events;
  auto cam = std::make_shared<ASCOM>(MakeDevice(DeviceType::kCamera));
  cam->Create();
  auto vc = std::make_shared<TVideoCapture>(events, events, events);
  vc->Camera = cam.get();
  ASSERT_TRUE(vc->OpenCamera());
  vc->Start();
  vc->Idle = true;
  vc->StartCapture((dir_ / "long.fit").string(), 600'000, 1);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (cam->IsExposing() == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(cam->IsExposing(), 1);
  const auto start = Clock::now();
  vc->AbortCapture();
  EXPECT_TRUE(events.WaitSaved(1, std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(vc->Shutdown());
}

}  // namespace
}  // namespace telvane::alpaca
