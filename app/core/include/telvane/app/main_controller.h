// MainController: the main window's logic without a widget. It owns the capture thread and
// the camera registry, keeps everything the window shows in a MainState, and reacts to the
// user's actions and to the capture thread's messages. The Qt window (MainWindow) implements
// MainView: it draws the state and forwards the user's actions here; tests drive the
// controller with a recording view.
//
// Threading: every method is for the UI thread. The capture thread reaches the window only
// through the hosts given to the constructor: MessageSink::post (the host queues the message
// and calls OnThreadMessage on the UI thread), DisplayHost::UpdateDisplay (the host blocks
// the capture thread, draws on the UI thread and calls OnFrameDrawn there), and
// MessageBoxHost::showMessage. OnFrameDrawn is the one place where the capture thread's
// Pixels may be read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telvane/app/language.h"
#include "telvane/app/preview_rules.h"
#include "telvane/app/settings.h"
#include "telvane/camera_registry.h"
#include "telvane/display_frame.h"
#include "telvane/video_capture.h"

namespace telvane::app {

inline constexpr const char* kProductName = "Telvane";
inline constexpr const char* kVersionText = " V2.7";
inline constexpr int kMinWindowWidth = 919;
inline constexpr int kMinWindowHeight = 680;
inline constexpr int kProgressTimerMs = 250;
inline constexpr const char* kEndOfCaptureSound = "Doggie.wav";

// Status texts of panel 1.
inline constexpr const char* kStatusSelectCamera = "<b>Select Camera From Menu</b>";
inline constexpr const char* kStatusIdlePlain = "Idle";
inline constexpr const char* kStatusIdle = "<em><font color=#00ff00>Idle</font></em>";
inline constexpr const char* kStatusSingle = "<em><font color=#00ff00>Single Exposure</font></em>";
inline constexpr const char* kStatusSequence = "<em><font color=#00ff00>Sequence</font></em>";
inline constexpr const char* kStatusCameraGone =
    "<b><font color=#ff0000>The camera does not answer: unplugged?</font></b>";
inline constexpr const char* kStatusOpenFailed =
    "<b><font color=#ff0000>The camera could not be opened</font></b>";

// Long-exposure popup entries and preview range popup (seconds).
inline constexpr std::array<const char*, 10> kLongExposureChoices{
    "1", "10", "30", "60", "120", "240", "300", "500", "600", "1000"};
inline constexpr std::array<int, 4> kPreviewRanges{1, 5, 10, 60};
// The exposure register block holds 24 bits of milliseconds.
inline constexpr int64_t kMaxExposureMs = 16'777'215;

// Captions the language file sets (UTF-8).
struct InterfaceTexts {
  std::array<std::string, kLanguageKeys.size()> text;
  const std::string& operator[](Lk k) const { return text[size_t(k)]; }
  std::string& operator[](Lk k) { return text[size_t(k)]; }
};

// Everything the main window shows. The view draws it as it stands after each change.
struct MainState {
  std::string Caption = kProductName;

  // Status bar: 0 warning icon, 1 status (rich text), 2 progress or readout, 3 gain, 4 offset.
  bool WarningIcon = false;
  int WarningPanelWidth = 20;
  std::string Status = kStatusSelectCamera;
  int Progress = 0;
  bool ProgressTextVisible = false;
  std::string Readout;  // shown over the progress bar while the mouse is on the preview
  std::string GainText, OffsetText;

  // Menus that a camera unlocks.
  bool CameraMenuVisible = true;
  std::vector<std::string> CameraEntries;
  bool RescanVisible = false;
  bool ControlsMenuVisible = false;
  bool CameraControls = false;  // Options, Zoom, Capture Files, Resolution, Save as BMP
  bool CaptureControls = false;
  std::array<std::string, 5> ModeCaptions{"mode1", "mode2", "mode3", "mode 4", "mode5"};
  std::array<bool, 5> ModeVisible{true, true, true, true, true};
  int CheckedMode = 1;

  // Exposure controls.
  int ExposureMax = 5000;
  int ExposurePosition = 100;
  int ExposureTickStep = 250;
  std::string ExposureText = "100 ms";
  std::string LongExposureDigits = "120";
  bool LongExposureSeconds = true;  // unit " s", else " ms"
  bool FitEnabled = false;
  bool CancelVisible = false;
  bool ScriptEnabled = true;
  bool SequenceEnabled = false;
  bool ContPreviewChecked = false;

  // Gain and offset panel.
  std::string GainOffsetCaption = "Offset/Gain";
  bool GainOffsetPressed = false;
  bool GainOffsetPanelVisible = false;
  int Gain = 50, Offset = 50;

  // Options menu.
  bool HighSpeed = true, AutoResume = false, Cmyg = false, CmygVisible = false;
  bool HotCold = false, HotColdEnabled = true, HFlip = false, Invert = false;
  bool AutoLevels = false, Stretch = false;
  bool MakeDarks = false, MakeDarksVisible = false;
  bool StandardKeywords = false;
  bool TemperatureVisible = false;

  // Preview.
  int ZoomChoice = 100;  // entry of kZoomChoices (kZoomAuto for AUTO)
  int Zoom = 100;
  int Black = 0, White = 100;
  bool LevelsVisible = true;
  bool Aspect = false, Statistics = false;
  bool Crosshair = false, FramingBox = false;
  OverlayLayout Overlay;

  char Language = 'E';
  InterfaceTexts Texts;
};

struct SaveDialogRequest {
  std::string title;
  std::string filter;         // "FIT File|*.FIT"
  std::string defaultSuffix;  // added to a name typed without one
  std::string startName;
};

// Geometry of the preview as laid out in the window.
struct PreviewGeometry {
  int outerWidth = 0, outerHeight = 0;    // the scroll area with its frame and bars
  int clientWidth = 0, clientHeight = 0;  // its viewport
  int imageLeft = 0, imageTop = 0, imageWidth = 0, imageHeight = 0;
};

class MainView {
 public:
  virtual ~MainView() = default;
  virtual void Refresh(const MainState& state) = 0;
  // Cheap partial updates (mouse moves, the 250 ms timer).
  virtual void RefreshReadout(const MainState& state) { Refresh(state); }
  virtual void ShowMessage(const std::string& text) = 0;
  // The chosen path, or nothing when the dialog was cancelled.
  virtual std::optional<std::string> AskSaveFile(const SaveDialogRequest& request) = 0;
  virtual void PlayCaptureSound() = 0;
  virtual void ResetPreviewScroll() = 0;
  virtual PreviewGeometry Geometry() = 0;
  // Writes the shown preview bitmap; false when it could not be written.
  virtual bool SavePreviewBitmap(const std::string& path) = 0;
};

// The windows other parts of the program add: their buttons and menu entries call these.
// The default does nothing; HasX() tells the window whether to enable the entry.
class AuxiliaryWindows {
 public:
  virtual ~AuxiliaryWindows() = default;
  virtual bool HasScriptWindow() const { return false; }
  // The capture thread is parked by the script window itself (pause protocol).
  virtual void ShowScriptWindow(TVideoCapture& /*capture*/) {}
  virtual bool HasFocusWindow() const { return false; }
  virtual void ToggleFocusWindow(TVideoCapture& /*capture*/, bool /*shown*/) {}
  virtual bool HasTemperatureWindow() const { return false; }
  virtual void ShowTemperatureWindow(TCamera& /*camera*/, bool /*shown*/) {}
  virtual void TemperatureUpdated(TCamera& /*camera*/) {}
  virtual bool HasSequenceConfigurator() const { return false; }
  virtual void ShowSequenceConfigurator(TVideoCapture& /*capture*/, bool /*shown*/) {}
  // MSG_CAPTURE_SAVED while a sequence runs: true when the sequence took the next exposure.
  virtual bool ContinueSequence(TVideoCapture& /*capture*/) { return false; }
  virtual bool SequenceRunning() const { return false; }
  virtual void StopSequence() {}
  virtual bool HasFilterWheels() const { return false; }
  virtual void ShowFilterWheelControls() {}
  // A camera from a chooser (ASCOM / Alpaca, INDI); nullptr when the user chose none.
  virtual bool HasAscomChooser() const { return false; }
  virtual std::unique_ptr<TCamera> ChooseAscomCamera(SettingsStore& /*settings*/) {
    return nullptr;
  }
  virtual bool HasIndiChooser() const { return false; }
  virtual std::unique_ptr<TCamera> ChooseIndiCamera(SettingsStore& /*settings*/) {
    return nullptr;
  }
};

struct ControllerOptions {
  std::string programDir;  // language files are looked for here first
  std::string dataDir;     // then here (<prefix>/share/telvane/lang)
  std::vector<CameraFamilyEntry> families = DriverLibraryFamilies();
  DiagnosticSink diagnostics = StderrDiagnostics();
  std::chrono::milliseconds shutdownWait{3000};
};

class MainController {
 public:
  MainController(MainView& view, SettingsStore& settings, MessageSink& messages,
                 DisplayHost& display, MessageBoxHost& boxes, ControllerOptions options = {});
  ~MainController();

  void SetAuxiliaryWindows(AuxiliaryWindows* windows);  // nullptr: the do-nothing default
  AuxiliaryWindows& Aux() { return *aux_; }

  // Start-up: scan, settings, language, mode 1.
  void FormCreate();
  const MainState& State() const { return state_; }
  TVideoCapture& Capture() { return *capture_; }
  TCamera* Camera() { return camera_.get(); }
  const std::vector<std::string>& ModeNames() const { return modeNames_; }
  LanguageTable& Language() { return language_; }

  // Camera menu.
  void ScanCameras();
  void RescanCameras() { ScanCameras(); }
  bool ConnectCamera(int menuIndex);  // 1..4
  bool ConnectChosenCamera(std::unique_ptr<TCamera> camera, bool ascom);
  void ChooseAscomCamera();
  void ChooseIndiCamera();

  // Exposure controls.
  void ExposureChanged(int position);
  void ChoosePreviewRange(int seconds);
  void SetLongExposure(const std::string& digits, bool seconds);
  void ChooseLongExposure(const std::string& caption);  // popup entry, "&" removed
  void Snapshot();                                       // "Snapshot (FITS)"
  void Fit();
  void CancelExposures();
  void ContPreview(bool pressed);
  void GainChanged(int position);
  void OffsetChanged(int position);
  void GainOffsetClicked(bool pressed);
  void ChooseMode(int mode);

  // Options menu and buttons.
  enum class Option {
    kHighSpeed, kAutoResume, kCmyg, kHotCold, kHFlip, kInvert, kAutoLevels, kStretch,
    kMakeDarks, kStandardKeywords,
  };
  void SetOption(Option option, bool checked);
  void AspectClicked(bool pressed);
  void StatisticsClicked();
  void TemperatureClicked(bool pressed);
  void FocusClicked(bool pressed);
  void ScriptClicked();
  void SequenceClicked(bool pressed);

  // Preview.
  void ChooseZoom(int choice);  // an entry of kZoomChoices
  void WindowResized();
  void PreviewMouseMove(int x, int y);
  void PreviewMouseLeave();
  void PreviewMouseDown(int x, int y);
  void BlackLevelChanged(int position);
  void WhiteLevelChanged(int position);
  void OverlayClicked(bool crosshair, bool pressed);
  void SaveAsBmp();

  // Languages.
  bool ChooseLanguage(char code);

  // Capture thread messages (UI thread, queued by the host) and drawn frames.
  void OnThreadMessage(int message);
  void OnFrameDrawn(const DisplayInputs& in, const DisplayFrame& frame);
  void OnTimer();
  uint64_t FramesDrawn() const { return framesDrawn_; }

  // File, Exit: writes the settings and stops the thread. False when the camera did not
  // return from its exposure in time (the thread was left behind; the caller should end the
  // process without running destructors that the thread may still use).
  bool Shutdown();
  // The two halves of Shutdown, for a window that must keep serving the capture thread's
  // display calls while the thread stops: the settings on the UI thread, then StopCapture
  // on any one thread.
  void WriteSettingsAtExit();
  bool StopCapture();

 private:
  // Status, preview switch and warning once the camera has gone away.
  void MarkCameraGone();
  void Refresh() { view_.Refresh(state_); }
  void EnableCaptureControls(bool v);
  void EnableCameraControls(bool v);
  void ApplyLanguage(char code);
  void SetInterface(char code);
  void LayoutOverlay();
  void ApplyLevels(int black, int white);
  bool ParseLongExposure(int32_t& ms);

  MainView& view_;
  SettingsStore& settings_;
  ControllerOptions options_;
  AuxiliaryWindows defaultAux_;
  AuxiliaryWindows* aux_ = &defaultAux_;
  MainState state_;
  LanguageTable language_;

  std::unique_ptr<CameraRegistry> registry_;
  std::unique_ptr<TCamera> camera_;
  std::shared_ptr<TVideoCapture> capture_;
  bool started_ = false;
  bool usingAscom_ = false;
  bool cameraGone_ = false;
  bool settingsWritten_ = false;
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> stopped_{true};

  std::string fitFileName_;
  bool fitFileChosen_ = false;
  std::vector<std::string> modeNames_;
  std::string offsetWarning_;
  // Remembered setting strings, written at exit.
  std::string setExpoRange_, setExposure_, setGain_, setOffset_, setFitFile_, setResolution_;

  // The last drawn frame (copied in OnFrameDrawn) for the pixel readout.
  std::vector<uint16_t> framePixels_;
  int32_t frameWidth_ = 0, frameHeight_ = 0, frameZoom_ = 100;
  uint64_t framesDrawn_ = 0;
  std::optional<std::pair<int, int>> mouse_;
};

}  // namespace telvane::app
