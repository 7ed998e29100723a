// The main window's logic end to end without Qt: a recording view, hosts that hand the
// capture thread's calls to the test thread the way the Qt window does, and in-memory or
// simulated cameras.
#include "telvane/app/main_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"
#include "telvane/sim/ver2_device.h"
#include "test_camera.h"

namespace telvane::app {
namespace {

using namespace std::chrono_literals;
using telvane::testing::TestCamera;
using telvane::testing::TestMode;

// Hands the capture thread's calls to the test thread: posts are queued, the display call
// blocks until the test thread has run it (as BlockingQueuedConnection does).
class PumpedHosts : public MessageSink, public DisplayHost, public MessageBoxHost {
 public:
  // Set by the fixture after the controller exists; a call arriving while one is empty is dropped.
  std::function<void(int)> onMessage;
  std::function<void(const DisplayInputs&, const DisplayFrame&)> onFrame;

  // Posts never block the capture thread; the message is copied into the queued task.
  void post(int message) override { Queue([this, message] { if (onMessage) onMessage(message); }, false); }
  void UpdateDisplay(const DisplayInputs& in, const DisplayFrame& frame) override {
    // Captures in and frame by reference and passes wait true, so the capture thread stays inside
    // this call while the test thread draws, as with a blocking queued connection.
    Queue([&] { if (onFrame) onFrame(in, frame); }, true);
  }
  void showMessage(const std::string& text) override {
    // Boxes are only recorded, on the test thread, so tests can inspect them.
    Queue([this, text] { boxes.push_back(text); }, false);
  }

  // Runs queued calls until pred holds or the timeout passes.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // The deadline applies only to waiting for work: a task already running is not interrupted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      std::unique_lock lock(mu_);
      // The wait ends false only when the deadline passes with nothing queued; the predicate then
      // decides the result.
      if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return pred();
      Task t = std::move(tasks_.front());
      tasks_.pop_front();
      // Runs without the lock, because the task calls into the controller, which may post or show
      // a box and so take mu_ again.
      lock.unlock();
      t.run();
      // Only display tasks carry done; setting it under mu_ and notifying wakes the capture thread
      // blocked in Queue.
      if (t.done) {
        std::lock_guard g(mu_);
        *t.done = true;
        cv_.notify_all();
      }
    }
    return true;
  }
  // Serves the display call until the capture thread has ended (used around Shutdown).
  std::vector<std::string> boxes;

 private:
  struct Task {
    std::function<void()> run;
    // Points at the waiting caller's flag; nullptr for calls that return at once.
    bool* done = nullptr;
  };
  void Queue(std::function<void()> f, bool wait) {
    std::unique_lock lock(mu_);
    bool done = false;
    tasks_.push_back({std::move(f), wait ? &done : nullptr});
    // The same condition variable wakes both PumpUntil waiting for work and Queue callers waiting
    // for done.
    cv_.notify_all();
    if (wait) cv_.wait(lock, [&] { return done || abandon_; });
  }

 public:
  // Lets blocked display calls return without being run (shutdown of a test).
  void Abandon() {
    // abandon_ is never reset, so from here on each display call returns as soon as it is queued.
    std::lock_guard lock(mu_);
    abandon_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool abandon_ = false;
};

// Records every call for assertions; AskSaveFile returns answer, and an empty answer behaves as a
// cancelled dialog.
class RecordingView : public MainView {
 public:
  void Refresh(const MainState&) override { ++refreshes; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::optional<std::string> AskSaveFile(const SaveDialogRequest& r) override {
    requests.push_back(r);
    return answer;
  }
  void PlayCaptureSound() override { ++sounds; }
  void ResetPreviewScroll() override { ++scrollResets; }
  PreviewGeometry Geometry() override { return geometry; }
  bool SavePreviewBitmap(const std::string& path) override {
    savedBitmaps.push_back(path);
    // No file is written; only the path is kept.
    return true;
  }

  int refreshes = 0, sounds = 0, scrollResets = 0;
  std::vector<std::string> messages, savedBitmaps;
  std::vector<SaveDialogRequest> requests;
  std::optional<std::string> answer;
  PreviewGeometry geometry;
};

// One family of in-memory cameras (each Create builds a fresh one with these modes).
std::vector<CameraFamilyEntry> TestFamilies(std::vector<TestMode> modes, TestCamera** made) {
  // The factory copies modes each time, so every Create gets the full list, and stores the new
  // camera's address in *made so the fixture's pointer follows the latest connection; that pointer
  // only observes, the unique_ptr goes to the caller.
  return {{CameraFamily::kVER2, "VER2", [=](const DiagnosticSink&) -> std::unique_ptr<TCamera> {
             auto cam = std::make_unique<TestCamera>(modes, "Test Camera");
             *made = cam.get();
             return cam;
           }}};
}

// Returns the 20-character value field of the first card in the first 2880-byte FITS header block
// whose name starts with keyword and whose column 9 holds '=', or an empty string.
std::string FitsCard(const std::string& path, const std::string& keyword) {
  std::ifstream in(path, std::ios::binary);
  std::string header(2880, '\0');
  // A shorter file leaves the rest of the buffer as zero bytes, which match no keyword.
  in.read(header.data(), 2880);
  for (size_t pos = 0; pos + 80 <= header.size(); pos += 80) {
    if (header.compare(pos, keyword.size(), keyword) == 0 && header[pos + 8] == '=')
      return header.substr(pos + 10, 20);
  }
  return "";
}

// Strips spaces at both ends only, since FITS values are padded: '    1.0000' becomes '1.0000',
// and an all-space string becomes empty.
std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class ControllerTest : public ::testing::Test {
 protected:
  void Build(std::vector<TestMode> modes = telvane::testing::DefaultTestModes()) {
    // Language files come from TELVANE_LANG_DIR, cameras from TestFamilies, and Shutdown may wait
    // 1500 ms for the capture thread, which ShutdownLeavesAHangingCameraBehind counts on.
    ControllerOptions o;
    o.programDir = TELVANE_LANG_DIR;
    o.families = TestFamilies(std::move(modes), &camera);
    o.diagnostics = nullptr;
    o.shutdownWait = 1500ms;
    // hosts serves as message sink, display host and message-box host at once.
    controller = std::make_unique<MainController>(view, settings, hosts, hosts, hosts, o);
    // The callbacks run only on the test thread, inside PumpUntil; saved counts finished captures
    // before the controller sees the message.
    hosts.onMessage = [this](int m) {
      if (m == MSG_CAPTURE_SAVED) ++saved;
      controller->OnThreadMessage(m);
    };
    hosts.onFrame = [this](const DisplayInputs& in, const DisplayFrame& f) {
      controller->OnFrameDrawn(in, f);
    };
  }
  void Connect() {
    // FormCreate lists the cameras first; the one family gives one entry, which ConnectCamera
    // takes as number 1.
    controller->FormCreate();
    ASSERT_EQ(controller->State().CameraEntries.size(), 1u);
    ASSERT_TRUE(controller->ConnectCamera(1));
    // A drawn frame shows the capture thread is running.
    ASSERT_TRUE(PumpFrames(1));
  }
  bool PumpFrames(uint64_t n) {
    // The target is taken before pumping, so frames drawn earlier do not count.
    const uint64_t target = controller->FramesDrawn() + n;
    return hosts.PumpUntil([&] { return controller->FramesDrawn() >= target; }, 10s);
  }
  // Shutdown from another thread while display calls are let go: the capture thread may be
  // waiting in one, and this thread is the one that serves them.
  bool ShutdownServing() {
    bool stopped = false;
    std::thread stopper([&] { stopped = controller->Shutdown(); });
    // Abandon may land before Shutdown starts; the flag stays set, so any later display call is
    // let go too.
    hosts.Abandon();
    stopper.join();
    return stopped;
  }
  void TearDown() override {
    // Tests that already shut down run Shutdown again here; its result is ignored.
    if (!controller) return;
    ShutdownServing();
    controller.reset();
  }
  std::string TempBase(const std::string& name) {
    // Process id and test name keep runs and tests apart; wiping the directory makes numbered
    // files start again at 00000.
    dir = ::testing::TempDir() + "/app_controller_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
  }

  RecordingView view;
  MemorySettings settings;
  PumpedHosts hosts;
  // The latest camera made by TestFamilies; the fixture does not own it.
  TestCamera* camera = nullptr;
  std::unique_ptr<MainController> controller;
  // Count of MSG_CAPTURE_SAVED messages the pump has delivered.
  int saved = 0;
  std::string dir;
};

TEST_F(ControllerTest, EmptyStoreGivesDefaultsAndExitWritesThem) {
  Build();
  controller->FormCreate();
  const MainState& s = controller->State();
  // In these tests ExposureMax is the stored EXPORANGE times 1000: 5 gives 5000, 1 gives 1000 and
  // 10 gives 10000.
  EXPECT_EQ(s.ExposureMax, 5000);
  EXPECT_EQ(s.ExposurePosition, 100);
  EXPECT_EQ(s.ExposureText, "100 ms");
  EXPECT_EQ(s.GainText, "GAIN: 50%");
  EXPECT_EQ(s.OffsetText, "OFFSET: 110");
  EXPECT_EQ(s.Status, kStatusSelectCamera);
  EXPECT_FALSE(s.CaptureControls);
  EXPECT_EQ(s.Texts[Lk::MenuFile], "File");
  EXPECT_EQ(settings.values.at("LANGUAGE"), "E");  // written when the language is applied
  EXPECT_EQ(settings.values.count("GAIN"), 0u);     // the rest only at exit
  EXPECT_TRUE(view.messages.empty());

  controller->GainChanged(70);
  controller->ChooseMode(2);
  // Shutdown writes all eight settings, including the gain and mode chosen with no camera
  // connected.
  EXPECT_TRUE(controller->Shutdown());
  // OFFSET is stored as the slider position 50, although its caption shows 110.
  const std::map<std::string, std::string> want = {
      {"FITFILE", ""}, {"OFFSET", "50"}, {"GAIN", "70"}, {"RESOLUTION", "2"},
      {"EXPOSURE", "100"}, {"EXPORANGE", "5"}, {"LANGUAGE", "E"}, {"STANDARDKEYWORDS", "0"}};
  EXPECT_EQ(settings.values, want);
}

TEST_F(ControllerTest, StoredSettingsAndLanguageApplyAtStart) {
  settings.values = {{"EXPORANGE", "10"}, {"EXPOSURE", "7000"}, {"GAIN", "20"},
                     {"OFFSET", "bogus"}, {"FITFILE", "/tmp/m42.FIT"}, {"LANGUAGE", "F"},
                     {"STANDARDKEYWORDS", "1"}};
  Build();
  controller->FormCreate();
  const MainState& s = controller->State();
  EXPECT_EQ(s.ExposureMax, 10000);
  EXPECT_EQ(s.ExposurePosition, 7000);
  EXPECT_EQ(s.GainText, "GAIN: 20%");
  EXPECT_EQ(s.OffsetText, "OFFSET: 110");  // an unreadable value gives the default
  EXPECT_EQ(s.Language, 'F');
  EXPECT_EQ(s.Texts[Lk::MenuExit], "Quitter");
  EXPECT_EQ(s.Texts[Lk::MenuCamera], "Cam\u00e9ra");  // Latin-1 file, UTF-8 caption
  EXPECT_TRUE(s.StandardKeywords);
  // The flag reaches the capture state as well as the window state.
  EXPECT_TRUE(controller->Capture().StandardKeywords.load());
}

TEST_F(ControllerTest, LanguageMenuKeepsTextsWhenAFileIsMissing) {
  Build();
  controller->FormCreate();
  // A language switch is applied and stored at once, not at exit.
  EXPECT_TRUE(controller->ChooseLanguage('G'));
  EXPECT_EQ(controller->State().Texts[Lk::MenuFile], "Datei");
  EXPECT_EQ(settings.values.at("LANGUAGE"), "G");

  ControllerOptions o;
  o.programDir = ::testing::TempDir() + "/no_languages_here";
  o.families = {};
  MemorySettings empty;
  // A second controller with no language directory and no camera families, sharing the fixture's
  // view.
  MainController bare(view, empty, hosts, hosts, hosts, o);
  bare.FormCreate();
  // No english.lng: one message naming the missing keys, captions "UNDEF:".
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("Key not found _MSG_OVERWRITE"), std::string::npos);
  EXPECT_NE(view.messages[0].find("Key not found _HISTO_BW"), std::string::npos);
  EXPECT_EQ(bare.State().Texts[Lk::MenuFile], "UNDEF:_MENU_FILE");
  EXPECT_TRUE(bare.State().RescanVisible);  // no camera: "Rescan for camera"
  // A failed switch adds one message and leaves the captions as they were.
  EXPECT_FALSE(bare.ChooseLanguage('F'));
  EXPECT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(bare.State().Texts[Lk::MenuFile], "UNDEF:_MENU_FILE");
}

TEST_F(ControllerTest, ConnectListsModesAndReceivesPreviews) {
  Build({{"1x1", 200, 100, 1, false}, {"2x2", 100, 50, 2, false}, {"3x3", 66, 33, 3, false}});
  Connect();
  const MainState& s = controller->State();
  EXPECT_FALSE(s.CameraMenuVisible);
  EXPECT_TRUE(s.CameraControls);
  EXPECT_TRUE(s.CaptureControls);
  EXPECT_EQ(s.Status, kStatusIdlePlain);
  const std::array<bool, 5> visible{true, true, true, false, false};
  EXPECT_EQ(s.ModeVisible, visible);  // a three-mode camera hides "mode 4" and "mode5"
  EXPECT_EQ(s.ModeCaptions[2], "3x3");
  EXPECT_EQ(controller->ModeNames(), (std::vector<std::string>{"1x1", "2x2", "3x3"}));
  // Offset then gain reached the camera: the raw position, not the shown number.
  ASSERT_FALSE(camera->CallsNamed("SetOffset").empty());
  EXPECT_EQ(camera->CallsNamed("SetOffset").back().Args, std::vector<int32_t>{50});
  EXPECT_TRUE(PumpFrames(3));

  // Modes count from 1, so 2 picks 2x2; the capture thread applies it, so the test pumps until its
  // reported width is 100.
  controller->ChooseMode(2);
  EXPECT_TRUE(hosts.PumpUntil([&] { return controller->Capture().Width.load() == 100; }, 5s));
}

TEST_F(ControllerTest, PreviewRangeClampsTheSliderAndIsStored) {
  Build();
  controller->FormCreate();
  controller->ExposureChanged(3000);
  // Range 1 lowers the maximum to 1000 and clamps the position of 3000 down to it, for the capture
  // thread too.
  controller->ChoosePreviewRange(1);
  EXPECT_EQ(controller->State().ExposureMax, 1000);
  EXPECT_EQ(controller->State().ExposurePosition, 1000);
  EXPECT_EQ(controller->State().ExposureTickStep, 50);
  EXPECT_EQ(controller->Capture().PreviewExposure.load(), 1000);
  controller->Shutdown();
  EXPECT_EQ(settings.values.at("EXPORANGE"), "1");
  EXPECT_EQ(settings.values.at("EXPOSURE"), "1000");
}

// digits is the typed exposure text, seconds its unit, ms the exposure the capture should use, and
// exposureCard the FITS EXPOSURE value in seconds: 2 ms gives 0.0020.
struct FitCase {
  const char* name;
  const char* digits;
  bool seconds;
  int32_t ms;
  const char* exposureCard;
};

class FitButton : public ControllerTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitButton, WritesTheExposureInTheChosenUnit) {
  Build();
  Connect();
  const std::string base = TempBase("m42.fit");
  view.answer = base;
  controller->SetLongExposure(GetParam().digits, GetParam().seconds);
  controller->Fit();  // no file yet: the dialog comes first
  ASSERT_EQ(view.requests.size(), 1u);
  EXPECT_EQ(view.requests[0].filter, "FIT File|*.FIT");
  EXPECT_EQ(view.requests[0].title, "Telvane - Capture to File");
  EXPECT_EQ(controller->State().Status, kStatusSingle);
  EXPECT_TRUE(controller->State().CancelVisible);
  // The exposure is set in milliseconds before the file is written: 1 s gives 1000.
  EXPECT_EQ(controller->Capture().CaptureExposure.load(), GetParam().ms);
  ASSERT_TRUE(hosts.PumpUntil([&] { return saved == 1; }, 10s));
  const std::string file = controller->Capture().LastSavedFile();
  // The chosen name gets a five-digit counter from 00000 and an upper-case .FIT, in the chosen
  // directory.
  EXPECT_EQ(file, dir + "/m42_00000.FIT");
  EXPECT_EQ(Trim(FitsCard(file, "EXPOSURE")), GetParam().exposureCard);
  // Back to idle: sound, controls, status.
  EXPECT_EQ(view.sounds, 1);
  EXPECT_FALSE(controller->State().CancelVisible);
  EXPECT_TRUE(controller->State().FitEnabled);
  // Either the idle text or the offset warning may follow the save.
  EXPECT_TRUE(controller->State().Status == kStatusIdle ||
              controller->State().Status == kOffsetWarningText);
  // FITFILE is written only at shutdown, and then as the name chosen in the dialog, not the
  // numbered file.
  EXPECT_EQ(settings.values.count("FITFILE"), 0u);
  EXPECT_TRUE(ShutdownServing());
  EXPECT_EQ(settings.values.at("FITFILE"), base);
}

INSTANTIATE_TEST_SUITE_P(Units, FitButton,
                         ::testing::Values(FitCase{"OneSecond", "1", true, 1000, "1.0000"},
                                           FitCase{"TwoMilliseconds", "2", false, 2, "0.0020"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, CancelSavesTheFrameWithExposureZero) {
  Build();
  Connect();
  view.answer = TempBase("dark.FIT");
  controller->SetLongExposure("60", true);
  controller->Fit();
  // Waits until the 60 s exposure is really running in the camera, so the cancel interrupts it.
  ASSERT_TRUE(hosts.PumpUntil([&] { return controller->Capture().IsCapture.load() && camera->InExpose(); }, 5s));
  controller->CancelExposures();
  // The Cancel button hides at once, before the cut-short frame is saved.
  EXPECT_FALSE(controller->State().CancelVisible);
  ASSERT_TRUE(hosts.PumpUntil([&] { return saved == 1; }, 10s));
  EXPECT_EQ(Trim(FitsCard(controller->Capture().LastSavedFile(), "EXPOSURE")), "0.0000");
}

TEST_F(ControllerTest, ExposureBeyondTheRegisterIsRefused) {
  Build();
  Connect();
  view.answer = TempBase("long.FIT");
  // Snapshot picks the file through the dialog, so the one message Fit raises is the refusal.
  controller->Snapshot();
  controller->SetLongExposure("99999", true);
  controller->Fit();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("16777 s"), std::string::npos);
  // Nothing is captured when the exposure is refused.
  EXPECT_EQ(controller->Capture().CaptureCount.load(), 0u);
}

struct NameCase {
  const char* name;
  const char* chosen;
  bool accepted;
};

class FitNameRule : public ControllerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FitNameRule, AcceptsOnlyDotFit) {
  Build();
  controller->FormCreate();
  view.answer = GetParam().chosen;
  controller->Snapshot();
  // Snapshot offers AVI as the default suffix, yet only .FIT names, in either case, are kept.
  EXPECT_EQ(view.requests.at(0).defaultSuffix, "AVI");
  if (GetParam().accepted) {
    EXPECT_TRUE(view.messages.empty());
  } else {
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0], "The file name must end in .FIT");
  }
  controller->Shutdown();
  // A refused name leaves FITFILE empty at shutdown.
  EXPECT_EQ(settings.values.at("FITFILE"), GetParam().accepted ? GetParam().chosen : "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, FitNameRule,
    ::testing::Values(NameCase{"LowerCaseFit", "/data/m42.fit", true},
                      NameCase{"UpperCaseFit", "/data/M42.FIT", true},
                      NameCase{"Fits", "/data/m42.fits", false},
                      NameCase{"DialogDefaultSuffix", "/data/m42.AVI", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, FitWithoutFileAndCancelledDialogStartsNothing) {
  Build();
  Connect();
  view.answer.reset();
  controller->Fit();
  // The cancelled dialog was shown once; nothing starts and Cancel stays hidden.
  EXPECT_EQ(view.requests.size(), 1u);
  EXPECT_EQ(controller->Capture().CaptureCount.load(), 0u);
  EXPECT_FALSE(controller->State().CancelVisible);
}

TEST_F(ControllerTest, SaveAsBmpNameRule) {
  Build();
  controller->FormCreate();
  view.answer = "/tmp/image.bmp";
  controller->SaveAsBmp();
  EXPECT_EQ(view.requests.at(0).filter, "BMP File|*.BMP");
  EXPECT_EQ(view.savedBitmaps, std::vector<std::string>{"/tmp/image.bmp"});
  view.answer = "/tmp/image.png";
  controller->SaveAsBmp();
  // A .png name is refused with a message and nothing is saved.
  EXPECT_EQ(view.savedBitmaps.size(), 1u);
  EXPECT_EQ(view.messages, std::vector<std::string>{"The file name must end in .BMP"});
}

TEST_F(ControllerTest, AutoZoomFitsTheFrameIntoThePreview) {
  Build();
  Connect();  // 200 x 100 frames
  view.geometry.outerWidth = 730;
  view.geometry.outerHeight = 600;
  view.geometry.clientWidth = 400;
  view.geometry.clientHeight = 300;
  // The menu fits the outer size: min(730/200, 600/100) = min(365%, 600%) = 365%.
  controller->ChooseZoom(kZoomAuto);
  EXPECT_EQ(controller->State().Zoom, 365);  // menu click: the outer size
  EXPECT_EQ(controller->Capture().Zoom.load(), 365);
  // A resize fits the client size: min(400/200, 300/100) gives 200%.
  controller->WindowResized();
  EXPECT_EQ(controller->State().Zoom, 200);  // resize: the client size
  controller->ChooseZoom(50);
  controller->WindowResized();
  EXPECT_EQ(controller->State().Zoom, 50);  // only AUTO follows the window
  EXPECT_GE(view.scrollResets, 3);
}

TEST_F(ControllerTest, ReadoutShowsTheFramePixelUnderTheMouse) {
  Build();
  camera = nullptr;
  Connect();
  // Each pixel holds y * 300 + x of its frame position, so the readout value shows which pixel was
  // read.
  camera->SetPixelFunction([](int32_t x, int32_t y, int32_t) { return uint16_t(y * 300 + x); });
  // Two more frames make sure one drawn with the new pixel values is on display.
  ASSERT_TRUE(PumpFrames(2));
  controller->ChooseZoom(200);
  // The zoom reaches the capture thread asynchronously; two further frames are then drawn at 200%.
  ASSERT_TRUE(hosts.PumpUntil([&] { return controller->Capture().Zoom.load() == 200; }, 1s));
  ASSERT_TRUE(PumpFrames(2));
  controller->PreviewMouseMove(100, 50);  // frame x 50, display row 25 = frame row 74
  // The value is 74 * 300 + 50 = 22250, while the shown y is the display row 25.
  EXPECT_EQ(controller->State().Readout, "(50,25) = 22250");
  controller->SetOption(MainController::Option::kHFlip, true);
  controller->PreviewMouseMove(100, 50);
  // Flipped, x is 199 - 50 = 149 and the value 74 * 300 + 149.
  EXPECT_EQ(controller->State().Readout, "(149,25) = 22349");
  controller->PreviewMouseMove(1000, 50);  // beyond the frame: unchanged
  EXPECT_EQ(controller->State().Readout, "(149,25) = 22349");
  controller->PreviewMouseLeave();
  EXPECT_EQ(controller->State().Readout, "");
}

TEST_F(ControllerTest, LevelSlidersPullEachOtherAndHideForAutoLevels) {
  Build();
  controller->FormCreate();
  // White 60 then black 70: black pushes white up to 70; white 20 then pulls black to 19, and both
  // reach the capture state.
  controller->WhiteLevelChanged(60);
  controller->BlackLevelChanged(70);
  EXPECT_EQ(controller->State().White, 70);
  controller->WhiteLevelChanged(20);
  EXPECT_EQ(controller->State().Black, 19);
  EXPECT_EQ(controller->Capture().BlackLevel.load(), 19);
  EXPECT_EQ(controller->Capture().WhiteLevel.load(), 20);
  controller->SetOption(MainController::Option::kAutoLevels, true);
  EXPECT_FALSE(controller->State().LevelsVisible);
  controller->SetOption(MainController::Option::kAutoLevels, false);
  EXPECT_TRUE(controller->State().LevelsVisible);
}

TEST_F(ControllerTest, OverlayButtonsAreExclusive) {
  Build();
  controller->FormCreate();
  view.geometry.imageWidth = 600;
  view.geometry.imageHeight = 400;
  // Crosshair on first; choosing the framing box then turns the crosshair off, so the buttons act
  // as one choice.
  controller->OverlayClicked(true, true);
  EXPECT_TRUE(controller->State().Overlay.h[0].visible);
  controller->OverlayClicked(false, true);
  EXPECT_FALSE(controller->State().Crosshair);
  EXPECT_FALSE(controller->State().Overlay.h[0].visible);  // crosshair centre lines off
  EXPECT_TRUE(controller->State().Overlay.h[4].visible);   // box and centre third on
  // The box's top line sits at 400 / 6 = 66.
  EXPECT_EQ(controller->State().Overlay.h[1].top, 66);
}

TEST_F(ControllerTest, ShutdownDuringALongExposureReturnsPromptly) {
  Build();
  Connect();
  view.answer = TempBase("long.FIT");
  controller->SetLongExposure("600", true);
  controller->Fit();
  // A 600 s exposure is running when shutdown begins.
  ASSERT_TRUE(hosts.PumpUntil([&] { return camera->InExpose() && controller->Capture().IsCapture.load(); }, 5s));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ShutdownServing());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // cancelled, not waited out
  // The chosen file is still stored although the capture never finished.
  EXPECT_EQ(settings.values.at("FITFILE"), dir + "/long.FIT");
}

TEST_F(ControllerTest, ShutdownLeavesAHangingCameraBehind) {
  Build();
  Connect();
  const uint64_t drawn = controller->FramesDrawn();
  // From now on Expose blocks until released and ignores cancel requests.
  camera->SetBlockInExpose(true);
  camera->SetIgnoreCancel(true);
  // An exposure already running ends as usual and its frame is drawn; the next one hangs.
  hosts.PumpUntil([&] { return controller->FramesDrawn() > drawn; }, 1s);
  ASSERT_TRUE(hosts.PumpUntil([&] { return camera->InExpose(); }, 5s));
  TestCamera* stuck = camera;
  const auto t0 = std::chrono::steady_clock::now();
  // Shutdown waits its 1500 ms and then returns false with the capture thread still inside Expose.
  EXPECT_FALSE(ShutdownServing());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // 1.5 s allowed, then it gives up
  // The controller is destroyed while that thread still runs.
  controller.reset();
  // The controller let go of the camera; the thread still holds it until Expose returns.
  stuck->ReleaseExpose();
  EXPECT_TRUE(stuck->WaitExposeReturned(5s));
  std::this_thread::sleep_for(200ms);  // the loop ends right after Expose returns
  delete stuck;
}

// The real binding and driver library on the simulated bus.
class SimulatedVer2 : public ControllerTest {
 protected:
  // Attaches the simulated device to the bus before each test builds its controller.
  void SetUp() override { sim::AttachFromOption("camdrv2"); }
  void TearDown() override {
    // The controller shuts down first, while the simulated device still exists, and only then is
    // the bus disabled.
    ControllerTest::TearDown();
    sim::Bus::Instance().Disable();
  }
  void BuildSimulated() {
    // families and shutdownWait keep their ControllerOptions defaults, so the controller finds the
    // camera through the real binding; saved is not counted here.
    ControllerOptions o;
    o.programDir = TELVANE_LANG_DIR;
    o.diagnostics = nullptr;
    controller = std::make_unique<MainController>(view, settings, hosts, hosts, hosts, o);
    hosts.onMessage = [this](int m) { controller->OnThreadMessage(m); };
    hosts.onFrame = [this](const DisplayInputs& in, const DisplayFrame& f) {
      controller->OnFrameDrawn(in, f);
    };
  }
};

TEST_F(SimulatedVer2, PreviewsThenReportsTheUnplug) {
  BuildSimulated();
  controller->FormCreate();
  ASSERT_FALSE(controller->State().CameraEntries.empty()) << "libcamdrv2.so not found?";
  EXPECT_EQ(controller->State().CameraEntries[0], "3.3 MPix Camera device 0");
  ASSERT_TRUE(controller->ConnectCamera(1));
  EXPECT_TRUE(controller->State().CmygVisible);
  // A 1 ms exposure makes preview frames arrive quickly.
  controller->ExposureChanged(1);
  ASSERT_TRUE(PumpFrames(2));
  EXPECT_GT(controller->Capture().Width.load(), 2000);

  // Unplugging makes the capture thread lose the camera during preview.
  sim::Bus::Instance().FindModel("VER2")->Unplug();
  // The window's 250 ms timer is what notices the capture thread's lost-camera flag.
  ASSERT_TRUE(hosts.PumpUntil(
      [&] {
        // PumpUntil evaluates this before each queued call and once more at its deadline, so
        // OnTimer runs at those points as the window's timer would.
        controller->OnTimer();
        return controller->State().Status == kStatusCameraGone;
      },
      10s));
  // Losing the camera unchecks continuous preview and leaves the capture thread idle.
  EXPECT_FALSE(controller->State().ContPreviewChecked);
  EXPECT_TRUE(controller->Capture().Idle.load());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ShutdownServing());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
}  // namespace telvane::app
