// The script window's controller and camera commands against the in-memory camera behind a
// real capture thread that is parked the way the main window parks it. Every wait is
// bounded: a camera that never returns is released by a watchdog and the test fails.
#include "telvane/windows/script_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telvane/script/dbasic.h"
#include "telvane/video_capture.h"
#include "telvane/windows/script_editor_text.h"
#include "test_camera.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace telvane::windows {
namespace {

using testing::TestCamera;

// Bound for every wait in these tests, so a hang ends as a failure instead of blocking the suite.
constexpr auto kWait = 10s;

// Polls every 2 ms until pred holds; returns false once the timeout has passed without it.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records, on the UI thread's side, whether the capture thread was parked whenever the
// script's thread drove the camera.
class ParkWatchingCamera : public TestCamera {
 public:
  // Set in SetUp to the fixture's capture thread; while null, Check counts nothing.
  std::atomic<TVideoCapture*> Capture{nullptr};
  // Taken when the camera is built, on the test's own thread, which is also the thread that calls
  // Execute and so runs the script.
  std::thread::id ScriptThread = std::this_thread::get_id();
  // Counts mode, gain and offset changes made from the script's thread while the capture loop was
  // running and not parked; the tests expect it to stay 0.
  std::atomic<int> DrivenUnparked{0};

  void SetExposureMode(int32_t m) override {
    Check();
    TestCamera::SetExposureMode(m);
  }
  void SetGain(int32_t v) override {
    Check();
    TestCamera::SetGain(v);
  }
  void SetOffset(int32_t v) override {
    Check();
    TestCamera::SetOffset(v);
  }

 private:
  void Check() {
    TVideoCapture* vc = Capture.load();
    // Calls from the capture thread itself are not counted, since it drives the camera while it
    // previews.
    if (std::this_thread::get_id() == ScriptThread && vc != nullptr && vc->Running && !vc->Paused)
      ++DrivenUnparked;
  }
};

// Stands in for the capture thread's message, message box and display hosts, dropping everything.
class NullSink : public MessageSink, public MessageBoxHost, public DisplayHost {
 public:
  void post(int) override {}
  void showMessage(const std::string&) override {}
  void UpdateDisplay(const DisplayInputs&, const DisplayFrame&) override {}
};

// Records every message, output line, phase and status; OnPeriodic lets a test act from inside a
// run the way a window event would.
class RecordingHost : public ScriptWindowHost {
 public:
  std::vector<std::string> Messages, Output;
  std::vector<ScriptPhase> Phases;
  std::vector<std::string> Statuses;
  int PeriodicCalls = 0;
  std::function<void(RecordingHost&)> OnPeriodic;

  void showMessage(std::string_view text) override { Messages.emplace_back(text); }
  bool inputBox(std::string_view, std::string_view, std::string&) override { return false; }
  std::string clipboardText() override { return {}; }
  void setClipboardText(std::string_view) override {}
  void outputLine(std::string_view line) override { Output.emplace_back(line); }
  // Execute clears the output before waiting and before running, so Output holds only the lines of
  // the latest run or wait.
  void clearOutput() override { Output.clear(); }
  void periodic() override {
    // Counted before OnPeriodic runs, so a handler sees the count including the current call.
    ++PeriodicCalls;
    if (OnPeriodic) OnPeriodic(*this);
  }
  void ShowPhase(ScriptPhase phase, std::string_view status) override {
    Phases.push_back(phase);
    Statuses.emplace_back(status);
  }
};

// "KEY = value / comment" cards of the first header record.
struct FitsFile {
  std::vector<std::string> Cards;
  std::map<std::string, std::string> Values;
  std::size_t Size = 0;
};

// Reads the whole file and splits its first 2880 bytes into 80-byte cards; a card with "=" in
// column 9 gives a key from its first 8 columns and a value from column 11, blanks trimmed and the
// outer quotes of a string removed, so "GAIN    = '50%'" gives Values["GAIN"] == "50%".
FitsFile ReadFits(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FitsFile f;
  f.Size = bytes.size();
  for (std::size_t i = 0; i + 80 <= std::min<std::size_t>(bytes.size(), 2880); i += 80) {
    const std::string card = bytes.substr(i, 80);
    f.Cards.push_back(card);
    if (card[8] != '=') continue;
    std::string key = card.substr(0, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    std::string value = card.substr(10);
    value.erase(value.find_last_not_of(' ') + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Drops the first and the last character, taking both as the string's quotes.
    if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
    f.Values[key] = value;
  }
  return f;
}

std::vector<std::string> Lines(const std::string& text) { return script::SplitLines(text); }

class ScriptControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process and test name, so parallel runs and earlier leftovers do not
    // collide.
    dir_ = fs::temp_directory_path() /
           ("telvane_script_ctl_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    capture_ = std::make_shared<TVideoCapture>(sink_, sink_, sink_);
    camera_.Capture = capture_.get();
    // The camera is set before OpenCamera and Start, so the capture thread previews on the test
    // camera.
    capture_->Camera = &camera_;
    ASSERT_TRUE(capture_->OpenCamera());
    ASSERT_TRUE(capture_->Start());
    // Built with the capture thread, so the camera commands are in its host table.
    controller_ = std::make_unique<ScriptController>(host_, capture_.get());
  }
  void TearDown() override {
    // Releases an exposure that may still block, so the capture thread's shutdown cannot hang.
    camera_.SetBlockInExpose(false);
    camera_.CancelExposure();
    // The controller is destroyed before the capture thread shuts down, since it holds a plain
    // pointer to it.
    controller_.reset();
    capture_->Shutdown();
    fs::remove_all(dir_);
  }

  // The main window's Script button, then Execute.
  ExecuteOutcome Run(const std::string& text) {
    // One hand-over for the whole test, begun once; End is never called here, so later runs find
    // the loop still parked and Execute does not wait.
    if (!handOver_) handOver_ = std::make_unique<CapturePauseHandOver>(*capture_);
    if (!handOver_->Active()) {
      // Begin is refused while captures are pending, which these tests never leave.
      EXPECT_TRUE(handOver_->Begin());
    }
    return controller_->Execute(Lines(text));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  NullSink sink_;
  ParkWatchingCamera camera_;
  std::shared_ptr<TVideoCapture> capture_;
  RecordingHost host_;
  std::unique_ptr<ScriptController> controller_;
  std::unique_ptr<CapturePauseHandOver> handOver_;
};

// The camera commands' cases, each a script and what the camera, the messages and the
// saved file show afterwards.
TEST_F(ScriptControllerTest, CameraCommandCases) {
  struct Case {
    const char* Name;
    std::string Script;
    ExecuteOutcome Outcome;
    std::vector<std::string> Messages;
    std::vector<std::string> Output;
    std::map<std::string, std::string> Cards;  // of out.fit, when saved
    int32_t Width = 0, Height = 0;             // expected NAXIS1/2 (0: no file)
  };
  // Every case writes to the same file, removed before each case, so a case that saves nothing
  // cannot pass on an earlier case's file.
  const std::string out = Path("out.fit");
  // Execute resets gain to 50 and offset to 110 before each run, and the OFFSET card adds 60: 110
  // gives 170, a clamped -5 gives 0 + 60 = 60, 11.5 rounds to even 12 giving 72, and 50.5 rounds
  // to 50. EXPTIME is in seconds, so 1500 ms reads 1.5000 and 0.5 ms, rounded to 0, reads 0.0000.
  // This camera's mode 1 is 200 by 100 and mode 2 is 100 by 50; mode 3 is out of its range.
  const Case cases[] = {
      {"mode 2 geometry and exposure time",
       "SetMode(2)\nexposure(1500)\nSaveFit(\"" + out + "\")\nPRINT \"saved\"",
       ExecuteOutcome::Ended,
       {},
       {"saved"},
       {{"EXPTIME", "1.5000"},
        {"GAIN", "50%"},
        {"OFFSET", "170"},
        {"CAMERA", "Test Camera"},
        {"PIXXSIZE", "14.80"},
        {"TIMESYS", "UTC"},
        {"BITPIX", "16"},
        {"BZERO", "32768"}},
       100,
       50},
      {"gain and offset are clamped",
       "SetGain(150)\nSetOffset(-5)\nexposure(10)\nSaveFit(\"" + out + "\")",
       ExecuteOutcome::Ended,
       {},
       {},
       {{"GAIN", "100%"}, {"OFFSET", "60"}, {"EXPTIME", "0.0100"}},
       200,
       100},
      {"halves round to even",
       "SetGain(50.5)\nSetOffset(11.5)\nexposure(0.5)\nSaveFit(\"" + out + "\")",
       ExecuteOutcome::Ended,
       {},
       {},
       {{"GAIN", "50%"}, {"OFFSET", "72"}, {"EXPTIME", "0.0000"}},
       200,
       100},
      {"mode below range stops",
       "SetMode(0)\nPRINT \"after\"",
       ExecuteOutcome::Stopped,
       {std::string(kSetModeOutOfBounds)},
       {},
       {},
       0,
       0},
      {"mode above range stops",
       "SetMode(3)\nPRINT \"after\"",
       ExecuteOutcome::Stopped,
       {std::string(kSetModeOutOfBounds)},
       {},
       {},
       0,
       0},
      {"a file that cannot be created, and the run goes on",
       "exposure(1)\nSaveFit(\"" + Path("no/such/dir/x.fit") + "\")\nPRINT \"on\"",
       ExecuteOutcome::Ended,
       {std::string(kSaveFitCannotCreate) + Path("no/such/dir/x.fit")},
       {"on"},
       {},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(out);
    // Messages and the camera's call log are cleared per case; Output is cleared by Execute
    // itself.
    host_.Messages.clear();
    camera_.ClearCalls();
    EXPECT_EQ(Run(c.Script), c.Outcome);
    EXPECT_EQ(host_.Messages, c.Messages);
    EXPECT_EQ(host_.Output, c.Output);
    // Even a stopped run ends in Finished.
    EXPECT_EQ(controller_->Phase(), ScriptPhase::Finished);
    // A width of 0 means no file is expected, so the file checks are skipped.
    if (c.Width == 0) continue;
    const FitsFile f = ReadFits(out);
    // 16 value cards, END and 19 blank cards fill exactly one 2880-byte header record.
    ASSERT_EQ(f.Cards.size(), 36u);
    EXPECT_EQ(f.Cards[16].substr(0, 3), "END");
    for (std::size_t k = 17; k < 36; ++k) EXPECT_EQ(f.Cards[k], std::string(80, ' ')) << k;
    EXPECT_EQ(f.Values.at("NAXIS1"), std::to_string(c.Width));
    EXPECT_EQ(f.Values.at("NAXIS2"), std::to_string(c.Height));
    const std::size_t data = std::size_t(c.Width) * c.Height * 2;
    // Header plus data padded to whole 2880-byte records: 200 by 100 pixels are 40000 bytes, 14
    // records or 40320 bytes, 43200 in all; 100 by 50 are 10000 bytes, 4 records, 14400 in all.
    EXPECT_EQ(f.Size, 2880 + (data + 2879) / 2880 * 2880);
    for (const auto& [key, value] : c.Cards) EXPECT_EQ(f.Values.at(key), value) << key;
  }
  // Out-of-range modes never reached the camera, and the camera was only ever driven
  // while the capture thread was parked.
  for (const auto& call : camera_.CallsNamed("SetExposureMode")) EXPECT_GE(call.Args.at(0), 1);
  // Each case ran with the loop parked by the fixture's hand-over.
  EXPECT_EQ(camera_.DrivenUnparked.load(), 0);
}

// The frame's own numbers: the pixels are the camera's buffer in FITS form, and DATE-OBS is
// the UTC start of the script's exposure, not of the last preview.
TEST_F(ScriptControllerTest, SaveFitWritesTheFrameAndItsUtcStart) {
  // Every pixel's value is unique to its position, so the read-back can tell which pixel it found.
  camera_.SetPixelFunction([](int32_t x, int32_t y, int32_t) { return uint16_t(x * 300 + y); });
  // Taken just before the run; DATE-OBS must lie within 2 s of it.
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(Run("SetMode(2)\nexposure(20)\nSleepMS(1200)\nSaveFit(\"" + Path("f.fit") + "\")"),
            ExecuteOutcome::Ended);
  const FitsFile f = ReadFits(Path("f.fit"));
  std::tm tm{};
  // strptime stops at the seconds, leaving the ".0" tail that is checked on its own.
  ASSERT_NE(strptime(f.Values.at("DATE-OBS").c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
  EXPECT_EQ(f.Values.at("DATE-OBS").substr(19), ".0");
  // timegm reads the fields as UTC, matching the UTC time SaveFit writes.
  const auto obs = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_LE(std::chrono::abs(obs - before), 2s);

  std::ifstream in(Path("f.fit"), std::ios::binary);
  in.seekg(2880 + 2 * (7 * 100 + 3));  // pixel (x 7, y 3) of the 100-wide mode-2 frame
  unsigned char be[2];
  in.read(reinterpret_cast<char*>(be), 2);
  // The data is big-endian with BZERO 32768, so flipping the top bit gives back the camera's
  // unsigned value, here the pixel function's 3 * 300 + 7.
  EXPECT_EQ(uint16_t(((be[0] << 8) | be[1]) ^ 0x8000), 3 * 300 + 7);
}

TEST_F(ScriptControllerTest, SaveFitBeforeAnyExposureStopsAndLaterSavesTheHeldFrame) {
  // SaveFit with no exposure shows its message and stops the run, so the PRINT after it never runs
  // and no file is created.
  EXPECT_EQ(Run("SaveFit(\"" + Path("a.fit") + "\")\nPRINT \"after\""), ExecuteOutcome::Stopped);
  EXPECT_EQ(host_.Messages, std::vector<std::string>{std::string(kSaveFitNoExposure)});
  EXPECT_TRUE(host_.Output.empty());
  EXPECT_FALSE(fs::exists(Path("a.fit")));

  EXPECT_EQ(Run("exposure(5)"), ExecuteOutcome::Ended);
  // A later run without an exposure of its own saves the frame the driver still holds.
  EXPECT_EQ(Run("SaveFit(\"" + Path("a.fit") + "\")"), ExecuteOutcome::Ended);
  // The exposure state outlives a run in the controller, so the second run's 5 ms exposure is what
  // the third run's header records.
  EXPECT_EQ(ReadFits(Path("a.fit")).Values.at("EXPTIME"), "0.0050");
}

TEST_F(ScriptControllerTest, CompileErrorLeavesTheEditorAndTheLineInTheStatus) {
  EXPECT_EQ(Run("SetMode(2)\nPRINT 1\nx = "), ExecuteOutcome::CompileError);
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);
  EXPECT_EQ(controller_->Status(), "Compiler error in line 3");
  EXPECT_EQ(host_.Messages, std::vector<std::string>{"ERROR Line 3: Value expected"});
  // Execute had already switched the camera to mode 1.
  const auto modes = camera_.CallsNamed("SetExposureMode");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.back().Args.at(0), 1);

  // Check works again in Editing and replaces the status.
  EXPECT_EQ(controller_->Check(Lines("PRINT 1")), 0);
  EXPECT_EQ(controller_->Status(), "No errors");
}

// Every phase, and which presses each one takes or refuses.
TEST_F(ScriptControllerTest, PhasesAndWhatTheyAllow) {
  std::vector<ScriptPhase> seenInRun;
  int32_t checkDuringRun = -99;
  // Runs inside the script: records the phase, tries Check once, and on every call tries a second
  // Execute, which must be refused.
  host_.OnPeriodic = [&](RecordingHost&) {
    seenInRun.push_back(controller_->Phase());
    // -99 marks that Check has not been tried yet.
    if (checkDuringRun == -99) checkDuringRun = controller_->Check(Lines("x = "));
    EXPECT_EQ(controller_->Execute(Lines("PRINT 2")), ExecuteOutcome::Refused);
  };
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);
  EXPECT_EQ(Run("FOR i = 1 TO 40\nNEXT\nPRINT \"done\""), ExecuteOutcome::Ended);
  // The first calls may come while waiting for the park; then only Running.
  ASSERT_FALSE(seenInRun.empty());
  // The last calls come from the engine during the run.
  EXPECT_EQ(seenInRun.back(), ScriptPhase::Running);
  for (ScriptPhase p : seenInRun)
    EXPECT_TRUE(p == ScriptPhase::Waiting || p == ScriptPhase::Running);
  EXPECT_EQ(checkDuringRun, 0);  // refused: it compiled nothing and showed nothing
  EXPECT_EQ(host_.Messages, std::vector<std::string>{});
  EXPECT_EQ(host_.Output, std::vector<std::string>{"done"});
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Finished);
  EXPECT_EQ(controller_->Status(), "Idle");
  EXPECT_TRUE(std::find(host_.Statuses.begin(), host_.Statuses.end(), "Running...") !=
              host_.Statuses.end());

  host_.OnPeriodic = nullptr;
  controller_->Ok();
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);
  controller_->Ok();  // nothing to leave
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);

  const ScriptPhaseView& edit = ViewOf(ScriptPhase::Editing);
  const ScriptPhaseView& run = ViewOf(ScriptPhase::Running);
  const ScriptPhaseView& done = ViewOf(ScriptPhase::Finished);
  EXPECT_TRUE(!edit.OutputVisible && !edit.StopVisible && edit.ExitEnabled && edit.CheckEnabled);
  EXPECT_TRUE(run.OutputVisible && run.StopVisible && !run.ExitEnabled && !run.FileEnabled &&
              !run.CheckEnabled);
  EXPECT_TRUE(done.OutputVisible && done.OkVisible && !done.StopVisible && done.ExitEnabled &&
              done.FileEnabled);

  // Closing during a run stops it first; the window may hide once Execute has returned.
  bool closeAnswer = true;
  int calls = 0;
  host_.OnPeriodic = [&](RecordingHost&) {
    // The third periodic call asks to close while the script is still busy.
    if (++calls == 3) closeAnswer = controller_->RequestClose();
  };
  // Bounded, so a close that fails to stop it fails the test instead of hanging it.
  EXPECT_EQ(Run("WHILE i < 10000000\ni = i + 1\nENDWHILE"), ExecuteOutcome::Stopped);
  EXPECT_FALSE(closeAnswer);
  EXPECT_TRUE(controller_->CloseRequested());
  // Once Execute has returned the controller is no longer busy: this close is accepted, clears
  // CloseRequested and moves Finished back to Editing.
  EXPECT_TRUE(controller_->RequestClose());
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);
}

TEST_F(ScriptControllerTest, StopEndsALoopWithinSixteenInstructions) {
  uint64_t seenAt = 0, runningCalls = 0;
  host_.OnPeriodic = [&](RecordingHost&) {
    // Only calls made while Running count, so calls from the park wait do not shift the estimate.
    if (controller_->Phase() != ScriptPhase::Running) return;  // the engine's calls only
    if (++runningCalls == 50) {
      // Fifty periodic calls mean at least 50 times the interval in instructions; the run must end
      // within one more interval after the Stop.
      seenAt = runningCalls * script::Texecutive::kPeriodicInterval;
      controller_->Stop();
    }
  };
  // SetSpeed changes only the script's state and never calls the camera, so the loop is pure
  // engine work.
  EXPECT_EQ(Run("FOR i = 1 TO 1000000\nSetSpeed(1)\nNEXT"), ExecuteOutcome::Stopped);
  ASSERT_GT(seenAt, 0u);
  EXPECT_LE(controller_->LastRun().Instructions - seenAt, script::Texecutive::kPeriodicInterval);
}

TEST_F(ScriptControllerTest, StopDuringAnExposureEndsTheRunAfterIt) {
  // The exposure returns only when cancelled; the watchdog releases it after kWait so a lost
  // cancel fails the test instead of hanging it.
  camera_.SetBlockInExpose(true);  // returns only when cancelled
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    if (!finished) {
      camera_.SetBlockInExpose(false);
      camera_.CancelExposure();
    }
  });
  host_.OnPeriodic = [&](RecordingHost&) {
    // Stop cancels the running exposure; while the stop stays asked, Exposure also cancels again
    // every 100 ms.
    if (camera_.InExpose()) controller_->Stop();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("exposure(600000)\nPRINT \"after\""), ExecuteOutcome::Stopped);
  finished = true;
  watchdog.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
  // The PRINT after the exposure never runs.
  EXPECT_TRUE(host_.Output.empty());
  EXPECT_GE(camera_.CountOf("CancelExposure"), 1u);
  // A cancelled exposure still counts as taken, with the duration the script asked for.
  EXPECT_TRUE(controller_->CameraState().ExposureTaken);
  EXPECT_EQ(controller_->CameraState().LastExposureMs, 600000);
}

TEST_F(ScriptControllerTest, SleepKeepsTheWindowLiveAndStopCutsItShort) {
  host_.OnPeriodic = [&](RecordingHost& h) {
    // SleepMS calls KeepAlive on each 10 ms slice, so the fifth periodic call comes well before
    // the 60 s sleep ends.
    if (h.PeriodicCalls == 5) controller_->Stop();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("SleepMS(60000)\nPRINT \"after\""), ExecuteOutcome::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GE(host_.PeriodicCalls, 5);
  EXPECT_TRUE(host_.Output.empty());
}

// Execute waits for the park before it drives the camera; Stop while waiting gives up.
TEST_F(ScriptControllerTest, ExecuteWaitsForTheParkAndStopAbandonsTheWait) {
  // No pause requested: the loop keeps previewing, so the wait can only end by Stop.
  host_.OnPeriodic = [&](RecordingHost& h) {
    // No pause was requested, so the loop never parks and the wait ends only through the stop
    // asked at the twentieth call.
    if (h.PeriodicCalls == 20) controller_->Stop();
  };
  camera_.ClearCalls();
  // Called directly, without the fixture's hand-over.
  EXPECT_EQ(controller_->Execute(Lines("SetGain(10)")), ExecuteOutcome::Abandoned);
  // The wait cleared the output first, so only its own line is there.
  EXPECT_EQ(host_.Output, std::vector<std::string>{std::string(kOutputWaiting)});
  EXPECT_TRUE(std::find(host_.Phases.begin(), host_.Phases.end(), ScriptPhase::Waiting) !=
              host_.Phases.end());
  // Abandoned before Execute set the mode or ran anything, so the camera saw no SetGain.
  EXPECT_EQ(camera_.CountOf("SetGain"), 0u);
  EXPECT_EQ(controller_->Phase(), ScriptPhase::Editing);

  // With the pause requested the wait ends by itself.
  host_.OnPeriodic = nullptr;
  // Run begins the hand-over this time, so the loop parks and the wait ends by itself.
  EXPECT_EQ(Run("SetGain(10)"), ExecuteOutcome::Ended);
  EXPECT_EQ(camera_.CountOf("SetGain"), 1u);
  EXPECT_EQ(camera_.DrivenUnparked.load(), 0);
}

TEST_F(ScriptControllerTest, HandOverIsRefusedWhileCapturesArePendingAndReleaseResumes) {
  capture_->Idle = true;
  capture_->StartCapture(Path("cap.fit"), 2000, 1);
  // Waiting until the capture's exposure is under way ensures a capture is pending when Begin is
  // tried.
  ASSERT_TRUE(Eventually([&] { return camera_.InExpose(); }));
  CapturePauseHandOver handOver(*capture_);
  EXPECT_FALSE(handOver.Begin());
  // A refused Begin requests no pause.
  EXPECT_FALSE(capture_->PauseRequest.load());
  capture_->AbortCapture();
  ASSERT_TRUE(
      Eventually([&] { return capture_->CaptureCount.load() == 0 && !camera_.InExpose(); }));

  // With no capture pending the hand-over is accepted.
  ASSERT_TRUE(handOver.Begin());
  ASSERT_TRUE(Eventually([&] { return handOver.Parked(); }));
  // The local hand-over parked the loop, so Execute runs without the fixture's Run helper.
  EXPECT_EQ(controller_->Execute(Lines("SetMode(2)\nSetGain(7)")), ExecuteOutcome::Ended);
  // Cleared so the waits below see only calls the loop makes after End.
  camera_.ClearCalls();
  handOver.End();
  // The loop takes the camera back with its own mode, gain and offset.
  EXPECT_TRUE(camera_.WaitCount("SelectMode", 1, kWait));
  EXPECT_TRUE(camera_.WaitCount("SetGain", 1, kWait));
  EXPECT_TRUE(Eventually([&] { return !capture_->Paused.load(); }));
}

TEST(ScriptControllerNoCamera, CommandsAreAbsentWithoutACaptureThread) {
  RecordingHost host;
  ScriptController controller(host, nullptr);
  EXPECT_FALSE(controller.HasCameraCommands());
  EXPECT_EQ(controller.Check(Lines("PRINT 1\nexposure(10)")), -2);
  EXPECT_EQ(controller.Status(), "Compiler error in line 2");
  EXPECT_EQ(controller.Execute(Lines("PRINT int(-2)")), ExecuteOutcome::Ended);
  EXPECT_EQ(host.Output, std::vector<std::string>{" -3 "});
}

TEST(ScriptControllerNoCamera, CommandsWithoutAConnectedCameraStopTheRun) {
  RecordingHost host;
  NullSink sink;
  // The capture thread exists, so the commands compile, but Camera() is null: Execute skips the
  // park wait and the mode setup, and exposure shows kNoCamera and stops the run after PRINT 1.
  TVideoCapture capture(sink, sink, sink);  // never started, no camera chosen
  ScriptController controller(host, &capture);
  EXPECT_EQ(controller.Execute(Lines("PRINT 1\nexposure(10)\nPRINT 2")), ExecuteOutcome::Stopped);
  EXPECT_EQ(host.Messages, std::vector<std::string>{std::string(kNoCamera)});
  EXPECT_EQ(host.Output, std::vector<std::string>{" 1 "});
}

TEST(ScriptEditorText, WordsComeFromTheLanguageTables) {
  const EditorWords& w = ScriptEditorWords();
  for (const char* k : {"PRINT", "FOR", "ENDWHILE", "LOCAL"})
    EXPECT_NE(std::find(w.Keywords.begin(), w.Keywords.end(), k), w.Keywords.end()) << k;
  for (const char* b : {"mid$", "abs", "int"})
    EXPECT_NE(std::find(w.Builtins.begin(), w.Builtins.end(), b), w.Builtins.end()) << b;
  // The same order as the command table, lower-cased.
  EXPECT_EQ(w.CameraKeywords,
            (std::vector<std::string>{"sleepms", "setgain", "setoffset", "setspeed", "setmode",
                                      "exposure", "savefit"}));
  const auto completions = CameraCompletions();
  // Six, since SetSpeed has no completion text.
  ASSERT_EQ(completions.size(), 6u);
  EXPECT_EQ(completions[5].Name, "SaveFit");
  EXPECT_EQ(completions[0].Display, "Procedure SleepMS ( DurationMS as integer  )");

  const struct {
    const char* Before;
    const char* Hint;
  } hints[] = {
      {"exposure(", "Exposure( int DurationMS )"},
      {"  SETGAIN (12", "SetGain( int Procent ) [default 50%]"},
      {"SetMode(abs(2) + ", "SetMode( int Value ) [see resolution menu, default:1]"},
      {"SaveFit(\"a(b", "SaveFit( String Filename)"},
      {"SetSpeed(1)", ""},
      {"PRINT abs(", ""},
  };
  for (const auto& h : hints) EXPECT_EQ(ParameterHintAt(h.Before), h.Hint) << h.Before;
}

}  // namespace
}  // namespace telvane::windows
