// The capture loop driven by the in-memory camera, with recording hosts. Every wait is
// bounded; a condition that never comes fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "telvane/fits.h"
#include "telvane/video_capture.h"
#include "test_camera.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace telvane {
namespace {

using testing::CameraCall;
using testing::TestCamera;
using testing::TestMode;

constexpr auto kWait = 5s;

// Polls a condition that has no event of its own (an atomic field), bounded.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RecordingSink : public MessageSink {
 public:
  void post(int message) override {
    std::lock_guard lock(mu_);
    ++counts_[message];
    cv_.notify_all();
  }
  int Count(int message) {
    std::lock_guard lock(mu_);
    return counts_[message];
  }
  void Clear() {
    std::lock_guard lock(mu_);
    counts_.clear();
  }
  bool WaitCount(int message, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return counts_[message] >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, int> counts_;
};

class RecordingBoxes : public MessageBoxHost {
 public:
  void showMessage(const std::string& text) override {
    std::lock_guard lock(mu_);
    texts_.push_back(text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    texts_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

struct ShownFrame {
  bool NewFrame = false;
  int32_t Width = 0, Height = 0;
  FrameInfo Info;
  bool PreviewMatchesPixels = true;  // grey preview = high byte of the frame, sampled
};

class RecordingDisplay : public DisplayHost {
 public:
  void UpdateDisplay(const DisplayInputs& in, const DisplayFrame&) override {
    ShownFrame f;
    f.NewFrame = in.NewFrame;
    f.Width = in.Width;
    f.Height = in.Height;
    f.Info = in.Info;
    const int32_t n = in.Width * in.Height;
    for (int32_t i = 0; i < n; i += 97)
      if (in.PreviewRGB[3 * i] != (in.Pixels[i] >> 8)) f.PreviewMatchesPixels = false;
    std::lock_guard lock(mu_);
    frames_.push_back(f);
    cv_.notify_all();
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  std::vector<ShownFrame> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  bool WaitCount(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return frames_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ShownFrame> frames_;
};

// Forwards to libprocess and records the level calls the loop makes.
class RecordingImages : public ImageProcessing {
 public:
  struct Call {
    std::string Op;
    int32_t A = 0, B = 0;
  };
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t CountOf(const std::string& op) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const Call& c) { return c.Op == op; }));
  }

  void denoise(uint16_t* f, int32_t w, int32_t h) override {
    Add("denoise");
    lib().denoise(f, w, h);
  }
  // A star search answer to give instead of libprocess's.
  struct ScriptedStar {
    int32_t result;
    float x, y;
  };
  void Script(std::optional<ScriptedStar> s) {
    std::lock_guard lock(mu_);
    scripted_ = s;
  }
  int32_t FindStar(const uint16_t* f, int32_t w, int32_t h, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2) override {
    Add("FindStar", x1, y1);
    if (auto s = Scripted()) return s->result;
    return lib().FindStar(f, w, h, x1, y1, x2, y2);
  }
  float GetStarX() override {
    if (auto s = Scripted()) return s->x;
    return lib().GetStarX();
  }
  float GetStarY() override {
    if (auto s = Scripted()) return s->y;
    return lib().GetStarY();
  }
  int32_t GetXdia() override { return lib().GetXdia(); }
  int32_t GetYdia() override { return lib().GetYdia(); }
  int32_t GetBright() override { return lib().GetBright(); }
  void bufferCopy(const void* s, void* d, int32_t n) override {
    Add("bufferCopy", n);
    lib().bufferCopy(s, d, n);
  }
  void AutoHistogram(const uint16_t* f, int32_t w, int32_t h, int32_t* lo, int32_t* hi) override {
    lib().AutoHistogram(f, w, h, lo, hi);
    Add("AutoHistogram", *lo, *hi);
  }
  void HistogramPreview(uint16_t* f, int32_t w, int32_t h, int32_t lo, int32_t hi) override {
    Add("HistogramPreview", lo, hi);
    lib().HistogramPreview(f, w, h, lo, hi);
  }
  void HistogramStretch(uint16_t* f, int32_t w, int32_t h) override {
    Add("HistogramStretch");
    lib().HistogramStretch(f, w, h);
  }
  void HFLIP(uint8_t* p, int32_t w, int32_t h) override {
    Add("HFLIP");
    lib().HFLIP(p, w, h);
  }
  void INVERT(uint8_t* p, int32_t w, int32_t h) override {
    Add("INVERT");
    lib().INVERT(p, w, h);
  }

 private:
  static ImageProcessing& lib() { return LibProcessImages(); }
  std::optional<ScriptedStar> Scripted() {
    std::lock_guard lock(mu_);
    return scripted_;
  }
  std::optional<ScriptedStar> scripted_;
  void Add(const std::string& op, int32_t a = 0, int32_t b = 0) {
    std::lock_guard lock(mu_);
    calls_.push_back({op, a, b});
  }
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Calls of one operation after a given sequence number.
std::vector<CameraCall> After(const std::vector<CameraCall>& calls, uint64_t seq,
                              const std::string& op = "") {
  std::vector<CameraCall> out;
  for (const auto& c : calls)
    if (c.Sequence > seq && (op.empty() || c.Op == op)) out.push_back(c);
  return out;
}

class Rig : public ::testing::Test {
 protected:
  void StartWith(std::vector<TestMode> modes = testing::DefaultTestModes()) {
    cam = std::make_unique<TestCamera>(std::move(modes));
    vc = std::make_shared<TVideoCapture>(sink, display, boxes, images);
    vc->Camera = cam.get();
    ASSERT_TRUE(vc->OpenCamera());
    vc->PreviewExposure = 5;
    ASSERT_TRUE(vc->Start());
  }
  void TearDown() override {
    if (vc) {
      EXPECT_TRUE(vc->Shutdown());
    }
    vc.reset();
  }
  // Stops the preview and returns once the loop has done an idle pass.
  void GoIdle() {
    vc->Idle = true;
    const size_t polls = cam->CountOf("Poll");
    ASSERT_TRUE(cam->WaitCount("Poll", polls + 2, kWait));
    ASSERT_FALSE(cam->InExpose());
  }
  // Until an Expose call made after the camera was reconfigured at sequence seq is running.
  bool WaitExposeAfter(uint64_t seq) {
    return cam->WaitCall(
        [&](const CameraCall& c) { return c.Sequence > seq && c.Op == "Expose"; }, kWait);
  }
  bool WaitExposeOf(int32_t ms) {
    return cam->WaitCall(
               [&](const CameraCall& c) { return c.Op == "Expose" && c.Args[0] == ms; }, kWait) &&
           cam->WaitInExpose(kWait);
  }

  RecordingSink sink;
  RecordingDisplay display;
  RecordingBoxes boxes;
  RecordingImages images;
  std::unique_ptr<TestCamera> cam;
  std::shared_ptr<TVideoCapture> vc;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "telvane-capture-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Rig, PreviewsApplyModeOneThenReachTheDisplay) {
  StartWith();
  ASSERT_TRUE(display.WaitCount(3));
  for (const ShownFrame& f : display.Frames()) {
    EXPECT_TRUE(f.NewFrame);
    EXPECT_EQ(f.Width, 200);
    EXPECT_EQ(f.Height, 100);
    EXPECT_TRUE(f.PreviewMatchesPixels);
  }
  const auto calls = cam->Calls();
  const auto firstExpose = std::find_if(calls.begin(), calls.end(),
                                        [](const CameraCall& c) { return c.Op == "Expose"; });
  ASSERT_NE(firstExpose, calls.end());
  // Preview exposures: preview time, the mode's geometry and binning, the high-speed option.
  EXPECT_EQ(firstExpose->Args, (std::vector<int32_t>{5, 0, 0, 200, 100, 1, 1}));
  const auto selects = cam->CallsNamed("SelectMode");
  ASSERT_FALSE(selects.empty());
  EXPECT_EQ(selects[0].Args[0], 1);
  EXPECT_LT(selects[0].Sequence, firstExpose->Sequence);
  EXPECT_EQ(cam->CallsNamed("SetExposureMode").at(0).Args[0], 1);
  // Unchanged display size: one resize message only, for the first frame.
  EXPECT_EQ(sink.Count(MSG_PREVIEW_RESIZED), 1);
  EXPECT_EQ(images.CountOf("HistogramPreview"), 0u);  // levels 0 and 100 leave the frame alone
}

class CaptureRuns : public Rig, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureRuns, SavesEveryFrameThenStopsUnlessAutoResume) {
  const bool autoResume = GetParam();
  TempDir dir;
  StartWith();
  GoIdle();
  vc->AutoResume = autoResume;
  vc->Gain = 45;
  vc->Offset = 10;
  vc->StartCapture(dir / "m42.fit", 20, 3);
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 3));
  for (const char* name : {"m42_00000.FIT", "m42_00001.FIT", "m42_00002.FIT"}) {
    const std::string f = ReadFile(dir / name);
    EXPECT_EQ(f.size(), 2880u + 40320u) << name;  // 200 x 100 x 2 padded to 14 records
    EXPECT_EQ(f.substr(8 * 80, 80), FitsValueCard("EXPOSURE", "0.0200"));
    EXPECT_EQ(f.substr(9 * 80, 80), FitsStringCard("GAIN", "45%"));
  }
  EXPECT_EQ(vc->LastSavedFile(), dir / "m42_00002.FIT");
  const auto captures = cam->CallsNamed("Expose");
  EXPECT_EQ(std::count_if(captures.begin(), captures.end(),
                          [](const CameraCall& c) { return c.Args[0] == 20 && c.Args[6] == 0; }),
            3);
  EXPECT_EQ(vc->CaptureCount.load(), 0u);
  EXPECT_EQ(vc->Idle.load(), !autoResume);
  const uint64_t seq = cam->LastSequence();
  if (autoResume) {
    EXPECT_TRUE(cam->WaitCall(
        [&](const CameraCall& c) {
          return c.Sequence > seq && c.Op == "Expose" && c.Args[0] == 5 && c.Args[6] == 1;
        },
        kWait));
  } else {
    const size_t polls = cam->CountOf("Poll");
    ASSERT_TRUE(cam->WaitCount("Poll", polls + 3, kWait));
    EXPECT_TRUE(After(cam->Calls(), seq, "Expose").empty());
  }
  EXPECT_EQ(sink.Count(MSG_CAPTURE_SAVED), 3);
}
INSTANTIATE_TEST_SUITE_P(AutoResume, CaptureRuns, ::testing::Bool());

TEST_F(Rig, UnwritableCaptureIsReportedAndStillCounted) {
  TempDir dir;
  StartWith();
  GoIdle();
  vc->StartCapture(dir / "missing/m42.fit", 5, 1);
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 1));
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"Error creating " + (dir / "missing/m42_00000.FIT") +
                                      "\nNo such file or directory"}));
  EXPECT_EQ(vc->LastSavedFile(), "");
  EXPECT_EQ(vc->CaptureCount.load(), 0u);
}

class ColourFrames : public Rig, public ::testing::WithParamInterface<bool> {};

// Hot/cold removal runs on colour frames only, and colour frames are previewed in mode 4.
TEST_P(ColourFrames, DenoiseAndPreviewModeFollowTheColourFlag) {
  const bool colour = GetParam();
  StartWith({{"mode", 200, 100, 1, colour, 7.4, 7.4, 0, 0}});
  vc->HotColdRemoval = true;
  const uint64_t seq = cam->LastSequence();
  ASSERT_TRUE(cam->WaitCall(
      [&](const CameraCall& c) { return c.Sequence > seq && c.Op == "Expose"; }, kWait));
  const size_t frames = display.Count();
  ASSERT_TRUE(display.WaitCount(frames + 2));
  EXPECT_EQ(images.CountOf("denoise") > 0, colour);
  const auto reads = After(cam->Calls(), seq, "ReadBuffer");
  const bool mode4 = std::any_of(reads.begin(), reads.end(),
                                 [](const CameraCall& c) { return c.Args[1] == 4; });
  const bool mode2 = std::any_of(reads.begin(), reads.end(),
                                 [](const CameraCall& c) { return c.Args[1] == 2; });
  EXPECT_EQ(mode4, colour);
  EXPECT_EQ(mode2, !colour);
}
INSTANTIATE_TEST_SUITE_P(Colour, ColourFrames, ::testing::Bool());

TEST_F(Rig, AbortedCaptureIsStillSavedWithZeroExposure) {
  TempDir dir;
  StartWith();
  GoIdle();
  vc->StartCapture(dir / "abort.fit", 60000, 2);
  ASSERT_TRUE(WaitExposeOf(60000));
  EXPECT_FALSE(vc->Pause(100ms));  // no pause while a capture is pending
  vc->AbortCapture();
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 1));
  const std::string f = ReadFile(dir / "abort_00000.FIT");
  ASSERT_EQ(f.size(), 2880u + 40320u);
  EXPECT_EQ(f.substr(8 * 80, 80), FitsValueCard("EXPOSURE", "0.0000"));
  // The count that was reset during the exposure wraps and is put back to 0.
  EXPECT_EQ(vc->CaptureCount.load(), 0u);
  EXPECT_FALSE(fs::exists(dir / "abort_00001.FIT"));
}

TEST_F(Rig, ModeChangeWaitsForTheNextExposureAndResetsTheStarBox) {
  StartWith({{"small", 200, 100, 1, false, 7.4, 7.4, 0, 0},
             {"large", 400, 300, 1, false, 7.4, 7.4, 0, 0}});
  vc->PreviewExposure = 60000;
  ASSERT_TRUE(WaitExposeOf(60000));
  vc->SetStarBox(150, 20);
  const StarBoxRect narrowed = vc->GetStarBox();
  EXPECT_EQ((std::vector<int32_t>{narrowed.X1, narrowed.Y1, narrowed.X2, narrowed.Y2}),
            (std::vector<int32_t>{140, 40, 160, 80}));
  vc->RequestMode(2);
  // The running exposure is not disturbed.
  for (const auto& c : cam->CallsNamed("SelectMode")) EXPECT_NE(c.Args[0], 2);
  const uint64_t during = cam->LastSequence();
  vc->PreviewExposure = 5;
  cam->CancelExposure();
  ASSERT_TRUE(cam->WaitCall(
      [](const CameraCall& c) { return c.Op == "Expose" && c.Args[3] == 400 && c.Args[4] == 300; },
      kWait));
  const auto calls = After(cam->Calls(), during);
  std::vector<std::string> order;
  for (const auto& c : calls)
    if (c.Op == "ExposeReturned" || c.Op == "SelectMode" || c.Op == "SetExposureMode" ||
        c.Op == "Expose")
      order.push_back(c.Op + (c.Args.empty() ? "" : " " + std::to_string(c.Args[0])));
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"ExposeReturned", "SelectMode 2", "SetExposureMode 2"}));
  EXPECT_EQ(vc->CurrentMode.load(), 2);
  const StarBoxRect box = vc->GetStarBox();
  EXPECT_EQ((std::vector<int32_t>{box.X1, box.Y1, box.X2, box.Y2}),
            (std::vector<int32_t>{30, 30, 370, 270}));
}

TEST_F(Rig, PauseParksWithoutTouchingTheCameraAndReappliesSettings) {
  StartWith();
  vc->SetGain(20);
  vc->SetOffset(5);
  ASSERT_TRUE(display.WaitCount(1));
  struct Round {
    int32_t modeRequestedWhileParked;  // -1: none
    int32_t expectedMode;
  };
  // Without a request the current mode comes back; a mode chosen while parked wins.
  for (const Round r : {Round{-1, 1}, Round{2, 2}}) {
    SCOPED_TRACE(r.expectedMode);
    ASSERT_TRUE(vc->Pause(kWait));
    EXPECT_TRUE(vc->Paused.load());
    const uint64_t parked = cam->LastSequence();
    // Whatever the pause's owner does meanwhile, the loop leaves the camera alone.
    cam->SetGain(99);
    vc->Gain = 33;
    vc->Offset = 7;
    if (r.modeRequestedWhileParked != -1) vc->RequestMode(r.modeRequestedWhileParked);
    const uint64_t ownerDone = cam->LastSequence();
    std::this_thread::sleep_for(150ms);  // a window in which a wrong loop would call the camera
    EXPECT_EQ(cam->LastSequence(), ownerDone);
    EXPECT_EQ(ownerDone, parked + 1);
    vc->ReleasePause();
    ASSERT_TRUE(cam->WaitCall(
        [&](const CameraCall& c) { return c.Sequence > ownerDone && c.Op == "Expose"; }, kWait));
    EXPECT_FALSE(vc->Paused.load());
    std::vector<std::string> order;
    for (const auto& c : After(cam->Calls(), ownerDone)) {
      if (c.Op == "Expose") break;
      if (c.Op == "SelectMode" || c.Op == "SetExposureMode" || c.Op == "SetGain" ||
          c.Op == "SetOffset")
        order.push_back(c.Op + " " + std::to_string(c.Args[0]));
    }
    const std::string m = std::to_string(r.expectedMode);
    EXPECT_EQ(order, (std::vector<std::string>{"SelectMode " + m, "SetExposureMode " + m,
                                               "SetGain 33", "SetOffset 7"}));
  }
}

struct LevelCase {
  int32_t black, white;
  int32_t renderedLow, renderedHigh;  // -1: no HistogramPreview
};

class LevelCorrection : public Rig, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelCorrection, EqualLevelsAreSeparatedAndWrittenBack) {
  const LevelCase lc = GetParam();
  StartWith();
  ASSERT_TRUE(display.WaitCount(1));
  GoIdle();
  vc->BlackLevel = lc.black;
  vc->WhiteLevel = lc.white;
  if (lc.renderedLow == -1) {
    const size_t frames = display.Count();
    const size_t polls = cam->CountOf("Poll");
    ASSERT_TRUE(cam->WaitCount("Poll", polls + 3, kWait));
    EXPECT_EQ(display.Count(), frames);
    EXPECT_EQ(images.CountOf("HistogramPreview"), 0u);
    return;
  }
  ASSERT_TRUE(Eventually([&] {
    for (const auto& c : images.Calls())
      if (c.Op == "HistogramPreview" && c.A == lc.renderedLow && c.B == lc.renderedHigh)
        return true;
    return false;
  }));
  for (const auto& c : images.Calls()) {
    if (c.Op != "HistogramPreview") continue;
    EXPECT_EQ(c.A, lc.renderedLow);
    EXPECT_EQ(c.B, lc.renderedHigh);
  }
  EXPECT_EQ(vc->BlackLevel.load(), lc.renderedLow);
  EXPECT_EQ(vc->WhiteLevel.load(), lc.renderedHigh);
}
INSTANTIATE_TEST_SUITE_P(Levels, LevelCorrection,
                         ::testing::Values(LevelCase{100, 100, 99, 100}, LevelCase{50, 50, 50, 51},
                                           LevelCase{20, 80, 20, 80}, LevelCase{0, 100, -1, -1}));

TEST_F(Rig, IdleReRendersOnlyForLevelZoomAutoAndStretchChanges) {
  StartWith();
  ASSERT_TRUE(display.WaitCount(1));
  GoIdle();
  const size_t exposes = cam->CountOf("Expose");
  struct Change {
    const char* what;
    std::function<void(TVideoCapture&)> apply;
    bool rerenders;
  };
  const std::vector<Change> changes = {
      {"flip", [](TVideoCapture& v) { v.FlipHorizontal = true; }, false},
      {"invert", [](TVideoCapture& v) { v.InvertImage = true; }, false},
      {"aspect", [](TVideoCapture& v) { v.AspectCorrection = true; }, false},
      {"black level", [](TVideoCapture& v) { v.BlackLevel = 10; }, true},
      {"white level", [](TVideoCapture& v) { v.WhiteLevel = 90; }, true},
      {"zoom", [](TVideoCapture& v) { v.Zoom = 200; }, true},
      {"auto levels", [](TVideoCapture& v) { v.AutoLevels = true; }, true},
      {"stretch", [](TVideoCapture& v) { v.StretchHistogram = true; }, true},
  };
  for (const Change& ch : changes) {
    SCOPED_TRACE(ch.what);
    const size_t frames = display.Count();
    const int resizes = sink.Count(MSG_PREVIEW_RESIZED);
    ch.apply(*vc);
    if (ch.rerenders) {
      ASSERT_TRUE(display.WaitCount(frames + 1));
      EXPECT_FALSE(display.Frames().back().NewFrame);
      // A new display size is announced once.
      if (std::string(ch.what) == "zoom") {
        // Posted right after the display call returns.
        EXPECT_TRUE(sink.WaitCount(MSG_PREVIEW_RESIZED, resizes + 1));
      }
    } else {
      const size_t polls = cam->CountOf("Poll");
      ASSERT_TRUE(cam->WaitCount("Poll", polls + 3, kWait));
      EXPECT_EQ(display.Count(), frames);
    }
  }
  EXPECT_EQ(cam->CountOf("Expose"), exposes);
  // Each re-render starts from a fresh copy of the frame (200 x 100 x 2 bytes).
  EXPECT_EQ(images.CountOf("bufferCopy"), 5u);
}

struct StarCase {
  const char* name;
  std::optional<RecordingImages::ScriptedStar> search;  // none: libprocess on a drawn star
  float shownX, shownY;  // published position, rows counted from the bottom
};

class StarSearch : public Rig, public ::testing::WithParamInterface<StarCase> {};

TEST_P(StarSearch, PublishesTheStarOrTheFrameCentre) {
  const StarCase sc = GetParam();
  StartWith();
  images.Script(sc.search);
  cam->SetPixelFunction(testing::StarField(120.0, 40.0));
  vc->FocusMode = true;
  const size_t frames = display.Count();
  ASSERT_TRUE(display.WaitCount(frames + 3));  // the last ones show the drawn star
  const FrameInfo info = display.Frames().back().Info;
  EXPECT_EQ(info.FrameWidth, 200);
  EXPECT_EQ(info.FrameHeight, 100);
  EXPECT_NEAR(info.StarX, sc.shownX, 1.0);
  EXPECT_NEAR(info.StarY, sc.shownY, 1.0);
  const auto calls = images.Calls();
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const RecordingImages::Call& c) {
    return c.Op == "FindStar" && c.A == 30 && c.B == 30;  // the default box
  }));
}
INSTANTIATE_TEST_SUITE_P(
    Frames, StarSearch,
    ::testing::Values(
        StarCase{"LibprocessFindsTheDrawnStar", std::nullopt, 120.0f, 60.0f},
        StarCase{"FoundAtAPosition", RecordingImages::ScriptedStar{1, 77.0f, 20.0f}, 77.0f, 80.0f},
        StarCase{"NothingFound", RecordingImages::ScriptedStar{0, 77.0f, 20.0f}, 100.0f, 50.0f},
        StarCase{"FoundAtOrigin", RecordingImages::ScriptedStar{1, 0.0f, 0.0f}, 100.0f, 50.0f}),
    [](const auto& info) { return std::string(info.param.name); });

struct StarBoxCase {
  int32_t x, y, zoom;
  StarBoxRect expected;
};

TEST(StarBox, ScalesByZoomClampsToTheFrameAndCountsRowsFromTheBottom) {
  RecordingSink sink;
  RecordingDisplay display;
  RecordingBoxes boxes;
  TVideoCapture vc(sink, display, boxes);  // never started: only the box arithmetic
  vc.Width = 200;
  vc.Height = 100;
  const std::vector<StarBoxCase> cases = {
      {150, 20, 100, {140, 40, 160, 80}},
      {300, 40, 200, {140, 40, 160, 80}},
      {0, 0, 100, {40, 40, 60, 80}},
      {1000, 1000, 100, {160, 20, 180, 60}},
      {150, 20, 0, {140, 40, 160, 80}},  // zoom 0 taken as 100, not a division by zero
  };
  for (const auto& c : cases) {
    vc.Zoom = c.zoom;
    vc.SetStarBox(c.x, c.y);
    const StarBoxRect b = vc.GetStarBox();
    EXPECT_EQ((std::vector<int32_t>{b.X1, b.Y1, b.X2, b.Y2}),
              (std::vector<int32_t>{c.expected.X1, c.expected.Y1, c.expected.X2, c.expected.Y2}))
        << c.x << "," << c.y << " at " << c.zoom << "%";
  }
}

TEST_F(Rig, OversizedModeIsRefusedAndThePreviousModeKept) {
  // 5000 x 4000 = 20,000,000 pixels: more than the frame buffer holds.
  StartWith({{"fits", 200, 100, 1, false, 7.4, 7.4, 0, 0},
             {"huge", 5000, 4000, 1, false, 7.4, 7.4, 0, 0}});
  ASSERT_TRUE(display.WaitCount(1));
  vc->RequestMode(2);
  const uint64_t seq = cam->LastSequence();
  ASSERT_TRUE(cam->WaitCall(
      [&](const CameraCall& c) { return c.Sequence > seq && c.Op == "SelectMode" && c.Args[0] == 2; },
      kWait));
  const size_t frames = display.Count();
  ASSERT_TRUE(display.WaitCount(frames + 2));
  for (const auto& c : After(cam->Calls(), seq, "Expose")) {
    EXPECT_EQ(c.Args[3], 200);
    EXPECT_EQ(c.Args[4], 100);
  }
  // The camera was put back into the mode that fits.
  const auto selects = After(cam->Calls(), seq, "SelectMode");
  ASSERT_GE(selects.size(), 2u);
  EXPECT_EQ(selects[1].Args[0], 1);
  EXPECT_EQ(vc->CurrentMode.load(), 1);
  const auto texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("5000 x 4000"), std::string::npos) << texts[0];
}

TEST_F(Rig, OnlyModeTooLargeTakesNoExposure) {
  StartWith({{"huge", 5000, 4000, 1, false, 7.4, 7.4, 0, 0}});
  ASSERT_TRUE(cam->WaitCount("Poll", 3, kWait));
  EXPECT_EQ(cam->CountOf("Expose"), 0u);
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

class PromptShutdown : public Rig, public ::testing::WithParamInterface<int> {};

// Each state the loop can wait in must end well within the bound: a 60 s exposure, an
// exposure that only ends on cancel, a parked loop and an idle loop.
TEST_P(PromptShutdown, EndsTheThreadFromEveryWaitingState) {
  StartWith();
  switch (GetParam()) {
    case 0:
      vc->PreviewExposure = 60000;
      ASSERT_TRUE(WaitExposeOf(60000));
      break;
    case 1: {
      cam->SetBlockInExpose(true);
      ASSERT_TRUE(WaitExposeAfter(cam->LastSequence()));
      break;
    }
    case 2:
      ASSERT_TRUE(vc->Pause(kWait));
      break;
    case 3:
      GoIdle();
      break;
  }
  const uint64_t seq = cam->LastSequence();
  // Far below the 60 s exposure and the 500 ms parking sleep.
  EXPECT_TRUE(vc->Shutdown(std::chrono::milliseconds(2000)));
  EXPECT_FALSE(vc->Running.load());
  // Nothing after Expose came back: no readout, no save, no display call.
  for (const auto& c : After(cam->Calls(), seq))
    EXPECT_TRUE(c.Op == "CancelExposure" || c.Op == "ExposeReturned") << c.Op;
}
INSTANTIATE_TEST_SUITE_P(States, PromptShutdown, ::testing::Values(0, 1, 2, 3));

TEST_F(Rig, ShutdownGivesUpOnACameraThatIgnoresCancel) {
  StartWith();
  cam->SetIgnoreCancel(true);
  cam->SetBlockInExpose(true);
  ASSERT_TRUE(WaitExposeAfter(cam->LastSequence()));
  std::weak_ptr<TVideoCapture> weak = vc;
  EXPECT_FALSE(vc->Shutdown(std::chrono::milliseconds(300)));
  EXPECT_GE(cam->CountOf("CancelExposure"), 1u);
  vc.reset();
  EXPECT_FALSE(weak.expired());  // the detached thread keeps the object alive
  const size_t returned = cam->CountOf("ExposeReturned");
  cam->ReleaseExpose();
  // The camera is done with once Expose has returned (its lock orders the frame writes
  // before this test destroys it); the object goes when the thread ends.
  EXPECT_TRUE(cam->WaitCount("ExposeReturned", returned + 1, kWait));
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

TEST(CaptureLifecycle, StartNeedsACameraAndShutdownBeforeStartIsClean) {
  RecordingSink sink;
  RecordingDisplay display;
  RecordingBoxes boxes;
  TVideoCapture vc(sink, display, boxes);
  EXPECT_FALSE(vc.Start());
  EXPECT_FALSE(vc.OpenCamera());
  TestCamera cam;
  cam.SetOpenResult(1);
  vc.Camera = &cam;
  EXPECT_FALSE(vc.OpenCamera());
  EXPECT_FALSE(vc.CameraOpen.load());
  EXPECT_TRUE(vc.Shutdown());
  EXPECT_FALSE(vc.Start());  // after shutdown the loop cannot be started
  EXPECT_EQ(cam.CountOf("Expose"), 0u);
}

// Data of a frame whose pixels are all 0 (what a driver leaves after a failed readout): in
// the file's form every pixel is 0 - 32768, bytes 80 00, up to the zero padding.
bool AllZeroData(const std::string& file) {
  if (file.size() <= 2880) return true;
  for (size_t i = 2880; i + 1 < file.size(); i += 2) {
    if (file[i] == '\0' && file[i + 1] == '\0') break;
    if (static_cast<uint8_t>(file[i]) != 0x80 || file[i + 1] != '\0') return false;
  }
  return true;
}

// A failed readout leaves a zeroed driver buffer: that must never become a file. One failure
// is retried; two lose the frame, with a message, and the count still moves on.
TEST_F(Rig, FailedReadoutIsRetriedOnceThenReportedAndNotSaved) {
  struct Case {
    int32_t failures;
    bool saved;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.failures);
    TempDir dir;
    StartWith();
    GoIdle();
    const int before = sink.Count(MSG_CAPTURE_SAVED);
    const size_t exposes = cam->CountOf("Expose");
    cam->FailExposures(c.failures);
    vc->StartCapture(dir / "m42.fit", 5, 1);
    ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, before + 1));
    EXPECT_EQ(cam->CountOf("Expose"), exposes + 2);  // the capture and its one repeat
    EXPECT_EQ(vc->CaptureCount.load(), 0u);
    if (c.saved) {
      EXPECT_EQ(vc->LastSavedFile(), dir / "m42_00000.FIT");
      EXPECT_FALSE(AllZeroData(ReadFile(dir / "m42_00000.FIT")));
      EXPECT_TRUE(boxes.Texts().empty());
    } else {
      EXPECT_EQ(vc->LastSavedFile(), "");
      EXPECT_FALSE(fs::exists(dir / "m42_00000.FIT"));
      ASSERT_EQ(boxes.Texts().size(), 1u);
      EXPECT_EQ(boxes.Texts()[0], "Exposure failed: Test Camera reported readout error 1\n"
                                  "No file was written for " + (dir / "m42.fit") + ".");
      EXPECT_FALSE(vc->CameraLost.load());
    }
    TearDown();
    boxes.Clear();
  }
}

// A failed preview readout is not shown: the display keeps the last good frame.
TEST_F(Rig, FailedPreviewReadoutIsNotDisplayed) {
  StartWith();
  ASSERT_TRUE(display.WaitCount(1));
  cam->FailExposures(2);
  ASSERT_TRUE(cam->WaitCount("ExposeFailed", 2, kWait));
  const size_t exposes = cam->CountOf("Expose");
  ASSERT_TRUE(cam->WaitCount("Expose", exposes + 2, kWait));
  for (const ShownFrame& f : display.Frames()) EXPECT_TRUE(f.PreviewMatchesPixels);
  EXPECT_EQ(images.CountOf("bufferCopy"), 0u);
  EXPECT_FALSE(vc->CameraLost.load());
}

// An unplugged camera: previews stop after three failed readouts instead of racing through
// black frames, the user is told, and the camera is opened again once it is back.
TEST_F(Rig, LostCameraStopsPreviewsAndIsReopenedWhenBack) {
  StartWith();
  vc->SetGain(20);
  ASSERT_TRUE(display.WaitCount(1));
  cam->SetPlugged(false);
  ASSERT_TRUE(Eventually([&] { return vc->CameraLost.load(); }));
  const size_t shown = display.Count();
  const size_t failed = cam->CountOf("ExposeFailed");
  EXPECT_LE(failed, 3u);
  std::this_thread::sleep_for(1500ms);  // a lost camera is polled, not exposed
  EXPECT_EQ(cam->CountOf("ExposeFailed"), failed);
  EXPECT_EQ(display.Count(), shown);
  EXPECT_FALSE(vc->CameraOpen.load());
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{
                               "Camera lost: Test Camera stopped delivering frames. It is opened "
                               "again as soon as it is back."}));

  const uint64_t seq = cam->LastSequence();
  cam->SetPlugged(true);
  ASSERT_TRUE(display.WaitCount(shown + 1));
  EXPECT_FALSE(vc->CameraLost.load());
  EXPECT_TRUE(vc->CameraOpen.load());
  std::vector<std::string> order;
  for (const auto& c : After(cam->Calls(), seq)) {
    if (c.Op == "Expose") break;
    if (c.Op == "Open" || c.Op == "SelectMode" || c.Op == "SetGain") order.push_back(c.Op);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Open", "SetGain", "SelectMode"}));
  EXPECT_EQ(boxes.Texts().back(), "Camera back: Test Camera has been opened again.");
}

// Captures wait for a lost camera: taken when it comes back within the limit, given up
// (all of them, with one message) when it does not.
TEST_F(Rig, CapturesWaitForALostCameraUpToTheLimit) {
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack);
    TempDir dir;
    StartWith();
    GoIdle();
    vc->CameraWaitLimit = 1500;
    cam->SetPlugged(false);
    vc->StartCapture(dir / "m42.fit", 5, 3);
    ASSERT_TRUE(Eventually([&] { return vc->CameraLost.load(); }));
    // Frame 1 failed twice and is lost; frame 2 met the third failure and waits.
    EXPECT_EQ(sink.Count(MSG_CAPTURE_SAVED), 1);
    EXPECT_EQ(vc->CaptureCount.load(), 2u);
    if (comesBack) {
      cam->SetPlugged(true);
      ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 3));
      EXPECT_TRUE(fs::exists(dir / "m42_00000.FIT"));
      EXPECT_TRUE(fs::exists(dir / "m42_00001.FIT"));
      EXPECT_EQ(vc->CapturesAbandoned.load(), 0u);
    } else {
      ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 2));
      EXPECT_EQ(vc->CapturesAbandoned.load(), 2u);
      EXPECT_EQ(vc->CaptureCount.load(), 0u);
      EXPECT_EQ(vc->LastSavedFile(), "");
      EXPECT_EQ(boxes.Texts().back(),
                "Sequence ended: Test Camera did not come back within 1 s; 2 exposure(s) not "
                "taken.");
      EXPECT_TRUE(fs::is_empty(fs::path(dir / "")));
      EXPECT_TRUE(vc->CameraLost.load());
    }
    TearDown();
    sink.Clear();
    boxes.Clear();
  }
}

// A pause re-applies the mode it had; the frame of that mode stays usable, so the level
// sliders still re-render while the preview is stopped.
TEST_F(Rig, PauseKeepsTheFrameForLevelChanges) {
  StartWith();
  ASSERT_TRUE(display.WaitCount(1));
  GoIdle();
  ASSERT_TRUE(vc->Pause(kWait));
  vc->ReleasePause();
  ASSERT_TRUE(Eventually([&] { return !vc->Paused.load(); }));
  const size_t polls = cam->CountOf("Poll");
  ASSERT_TRUE(cam->WaitCount("Poll", polls + 2, kWait));
  const size_t frames = display.Count();
  vc->BlackLevel = 20;
  ASSERT_TRUE(display.WaitCount(frames + 1));
  EXPECT_FALSE(display.Frames().back().NewFrame);

  // A mode of another geometry does forget it: nothing to re-render until its first frame.
  ASSERT_TRUE(vc->Pause(kWait));
  vc->RequestMode(2);
  vc->ReleasePause();
  ASSERT_TRUE(cam->WaitCount("Poll", cam->CountOf("Poll") + 3, kWait));
  const size_t after = display.Count();
  vc->BlackLevel = 30;
  ASSERT_TRUE(cam->WaitCount("Poll", cam->CountOf("Poll") + 3, kWait));
  EXPECT_EQ(display.Count(), after);
}

// The owner may drop or replace a shared camera while the loop is inside its Expose: the old
// camera lives until that pass is over, and the next pass uses the new one.
TEST_F(Rig, SharedCameraOutlivesItsReplacementMidExposure) {
  auto first = std::make_shared<TestCamera>();
  auto second = std::make_shared<TestCamera>();
  vc = std::make_shared<TVideoCapture>(sink, display, boxes, images);
  vc->Camera = first;
  ASSERT_TRUE(vc->OpenCamera());
  vc->PreviewExposure = 5;
  first->SetBlockInExpose(true);
  ASSERT_TRUE(vc->Start());
  ASSERT_TRUE(first->WaitInExpose(kWait));
  std::weak_ptr<TestCamera> watch = first;
  vc->Camera = std::shared_ptr<TCamera>(second);
  TestCamera* raw = first.get();
  first.reset();
  EXPECT_FALSE(watch.expired());  // still inside its Expose
  raw->ReleaseExpose();
  ASSERT_TRUE(second->WaitCount("Expose", 1, kWait));
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
  EXPECT_TRUE(vc->Shutdown());
  vc.reset();
}

// With standard keywords on, a capture records what was taken: exposure, start time, binning,
// sensor temperature, image type, camera and filter. Off, the header is the 15 cards alone.
TEST_F(Rig, StandardKeywordsCarryTheCaptureValues) {
  TempDir dir;
  StartWith();
  cam->SetSensor(true, -12.5);
  GoIdle();
  vc->RequestMode(2);  // binning 2
  vc->StandardKeywords = true;
  vc->DarkFrame = true;
  vc->SetFilterName("Red");
  const auto before = std::chrono::system_clock::now();
  vc->StartCapture(dir / "on.fit", 30, 1);
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 1));
  vc->StandardKeywords = false;
  vc->StartCapture(dir / "off.fit", 30, 1);
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 2));

  const std::string on = ReadFile(dir / "on_00000.FIT");
  auto card = [&](size_t i) { return on.substr(i * 80, 80); };
  EXPECT_EQ(card(15), FitsValueCard("EXPTIME", "0.0300"));
  const std::string date = card(16).substr(11, 23);
  EXPECT_EQ(date.substr(0, 19), FitsUtcDateText(before).substr(0, 17) + date.substr(17, 2));
  EXPECT_EQ(card(17), FitsValueCard("XBINNING", "2"));
  EXPECT_EQ(card(19), FitsValueCard("XPIXSZ", "14.80"));
  EXPECT_EQ(card(21), FitsValueCard("CCD-TEMP", "-12.50"));
  EXPECT_EQ(card(22), FitsStringCard("IMAGETYP", "Dark Frame"));
  EXPECT_EQ(card(23), FitsStringCard("INSTRUME", "Test Camera"));
  EXPECT_EQ(card(24), FitsStringCard("FILTER", "Red"));
  EXPECT_EQ(on.size(), 2880u + 11520u);  // 100 x 50 x 2 bytes padded: one header record

  const std::string off = ReadFile(dir / "off_00000.FIT");
  EXPECT_EQ(off.substr(15 * 80, 80), "END" + std::string(77, ' '));
  EXPECT_EQ(off.size(), on.size());
}

// A front end without a screen: captures are saved, nothing is rendered or displayed.
TEST_F(Rig, WithoutPreviewRenderingCapturesAreSavedUnrendered) {
  TempDir dir;
  StartWith();
  GoIdle();
  vc->PreviewRendering = false;
  vc->WhiteLevel = 50;
  const size_t shown = display.Count();
  const size_t grey = cam->CallsNamed("SetBufferMode").size();
  vc->StartCapture(dir / "m42.fit", 5, 2);
  ASSERT_TRUE(sink.WaitCount(MSG_CAPTURE_SAVED, 2));
  EXPECT_TRUE(fs::exists(dir / "m42_00001.FIT"));
  EXPECT_EQ(display.Count(), shown);
  EXPECT_EQ(images.CountOf("HistogramPreview"), 0u);
  size_t previews = 0;
  const auto modes = cam->CallsNamed("SetBufferMode");
  for (size_t i = grey; i < modes.size(); ++i) previews += modes[i].Args[0] == 2 ? 1 : 0;
  EXPECT_EQ(previews, 0u);
}

}  // namespace
}  // namespace telvane
