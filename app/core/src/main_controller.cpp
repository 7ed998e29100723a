/*
 * Drives the main window: user actions and capture-thread messages become changes to a display
 * state and to a TVideoCapture that runs the camera loop on another thread, after which the view
 * is refreshed. FormCreate builds the camera registry that ConnectCamera needs, applies the stored
 * language and settings and selects mode 1. A camera is connected once per run, from the scan menu
 * or through the auxiliary ASCOM or INDI choosers; the capture loop then starts, and frames, timer
 * ticks and thread messages update progress, pixel readouts and warnings. Most values to keep are
 * collected in set* strings and written once by Shutdown, which also stops the capture thread.
 */
#include "telvane/app/main_controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace telvane::app {
namespace {

constexpr const char* kFitFilter = "FIT File|*.FIT";
constexpr const char* kBmpFilter = "BMP File|*.BMP";
// The save dialog of "Snapshot (FITS)" adds this to a name typed without an extension; such
// a name is then refused by the ".FIT" rule.
constexpr const char* kFitDialogSuffix = "AVI";
constexpr const char* kBmpSaveError = "File could not be saved!";
// The Resolution menu has this many entries; camera modes above it are not listed and ChooseMode
// rejects them.
constexpr int kMaxModes = 5;
constexpr int kMaxSliderPosition = 100;

// A whole number from a stored setting; the default when it is not one or is out of range.
int ParseSetting(const std::string& text, int fallback, int lo, int hi) {
  // from_chars must consume the whole text, so "12x", "" or " 5" give the fallback, as does a
  // value outside lo..hi, e.g. "4000" when hi is 3600.
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return fallback;
  return v;
}

// SelectMode makes the mode current and reports its name.
std::string SelectModeName(TCamera& camera, int mode) {
  // The size, binning and colour outputs are discarded; only the caption is wanted.
  std::string name;
  int32_t w = 0, h = 0, bin = 0;
  bool colour = false;
  camera.SelectMode(mode, name, w, h, bin, colour);
  return name;
}

}  // namespace

MainController::MainController(MainView& view, SettingsStore& settings, MessageSink& messages,
                               DisplayHost& display, MessageBoxHost& boxes,
                               ControllerOptions options)
    : view_(view),
      settings_(settings),
      options_(std::move(options)),
      capture_(std::make_shared<TVideoCapture>(messages, display, boxes)) {
  // English captions are in place before any language file is loaded.
  for (size_t k = 0; k < kLanguageKeys.size(); ++k) state_.Texts.text[k] = kLanguageKeys[k].english;
}

MainController::~MainController() { Shutdown(); }

void MainController::SetAuxiliaryWindows(AuxiliaryWindows* windows) {
  // A null argument switches back to the built-in defaultAux_, so aux_ is not null after this
  // call.
  aux_ = windows ? windows : &defaultAux_;
  Refresh();
}

void MainController::FormCreate() {
  // 1.
  EnableCameraControls(false);
  state_.Caption = kProductName;
  // 3, 4. One object per binding, then the scan.
  registry_ = std::make_unique<CameraRegistry>(options_.diagnostics, options_.families);
  ScanCameras();
  // 5.
  fitFileName_.clear();
  // 8. Thread requests.
  TVideoCapture& vc = *capture_;
  vc.AutoLevels = false;
  vc.HotColdRemoval = false;
  vc.FocusMode = false;
  vc.StretchHistogram = false;
  vc.PreviewExposure = 100;
  vc.HighSpeed = 1;
  vc.Zoom = 100;
  // 9. English first, then the language chosen last time (the design always starts in
  // English; a user who chose French should get French at the next start).
  const std::string stored = ReadSetting(settings_, kSettingLanguage, "E");
  ApplyLanguage('E');
  if (!stored.empty() && stored[0] != 'E') ApplyLanguage(LanguageByCode(stored[0]).code);
  // 10. Settings.
  const int range = ParseSetting(ReadSetting(settings_, kSettingExpoRange, kDefaultExpoRange), 5,
                                 1, 3600);
  setExpoRange_ = std::to_string(range);
  state_.ExposureMax = range * 1000;
  state_.ExposureTickStep = state_.ExposureMax / 20;
  ExposureChanged(ParseSetting(ReadSetting(settings_, kSettingExposure, kDefaultExposure), 100, 0,
                               state_.ExposureMax));
  GainChanged(ParseSetting(ReadSetting(settings_, kSettingGain, kDefaultGain), 50, 0,
                           kMaxSliderPosition));
  OffsetChanged(ParseSetting(ReadSetting(settings_, kSettingOffset, kDefaultOffset), 50, 0,
                             kMaxSliderPosition));
  fitFileName_ = ReadSetting(settings_, kSettingFitFile, "");
  // A non-empty stored name counts as chosen, so Fit starts without asking for a file.
  fitFileChosen_ = !fitFileName_.empty();
  SetOption(Option::kStandardKeywords, ReadSetting(settings_, kSettingStandardKeywords, "0") == "1");
  // 11.
  ChooseMode(1);
  // 12.
  setFitFile_ = fitFileName_;
  // 14.
  state_.WarningIcon = true;
  Refresh();
}

void MainController::ScanCameras() {
  state_.CameraEntries.clear();
  if (registry_) {
    // Captions are kept in scan order; ConnectCamera's menuIndex is the 1-based position in this
    // list.
    for (const CameraMenuEntry& e : registry_->Scan()) state_.CameraEntries.push_back(e.caption);
  }
  // Rescan is offered only when no camera was found.
  state_.RescanVisible = state_.CameraEntries.empty();
  Refresh();
}

bool MainController::ConnectCamera(int menuIndex) {
  // Refused once a camera is connected or the registry is gone, which is the case after any
  // attempt that reached Take, even a failed one.
  if (!registry_ || camera_ || menuIndex < 1 ||
      menuIndex > int(registry_->Entries().size()))
    return false;
  // Copied, not referenced, because the entry list belongs to the registry that is destroyed two
  // steps later.
  const CameraMenuEntry entry = registry_->Entries()[size_t(menuIndex - 1)];
  state_.Status = kStatusIdlePlain;
  std::unique_ptr<TCamera> camera = registry_->Take(entry);
  // Take released every other object; a camera is chosen once per run.
  registry_.reset();
  if (!camera) {
    state_.Status = kStatusOpenFailed;
    Refresh();
    return false;
  }
  // The colour-mode option is offered only for kVER2 cameras.
  state_.CmygVisible = entry.Family() == CameraFamily::kVER2;
  capture_->DeviceIndex = entry.DeviceIndex();
  return ConnectChosenCamera(std::move(camera), false);
}

bool MainController::ConnectChosenCamera(std::unique_ptr<TCamera> camera, bool ascom) {
  if (camera_ || !camera) return false;
  registry_.reset();
  state_.Status = kStatusIdlePlain;
  state_.ControlsMenuVisible = true;
  camera_ = std::move(camera);
  usingAscom_ = ascom;
  if (ascom) {
    capture_->DeviceIndex = 0;
    state_.GainOffsetCaption = "Cam setup";
  }
  TVideoCapture& vc = *capture_;
  vc.Camera = camera_.get();
  // 6.
  OffsetChanged(state_.Offset);
  GainChanged(state_.Gain);
  state_.WarningPanelWidth = 0;
  state_.WarningIcon = false;
  state_.MakeDarksVisible = camera_->HasShutter();
  // 7.
  if (!vc.OpenCamera()) {
    state_.CameraMenuVisible = false;
    state_.Status = kStatusOpenFailed;
    Refresh();
    return false;
  }
  // 8.
  EnableCameraControls(true);
  // A null or empty firmware date leaves the caption unchanged.
  const char* firmware = camera_->FirmwareDate();
  if (firmware && *firmware) state_.Caption += std::string(" ") + firmware;
  state_.TemperatureVisible = camera_->HasCooler();
  vc.ApplyGainOffset();
  // 9. The Resolution menu.
  modeNames_.clear();
  const int32_t count = camera_->ModeCount();
  // Each listed mode is made current to read its name, so the camera ends on the last one; the
  // call after the loop puts mode 1 back before the loop starts.
  for (int k = 1; k <= kMaxModes; ++k) {
    state_.ModeVisible[size_t(k - 1)] = k <= count;
    if (k > count) continue;
    const std::string name = SelectModeName(*camera_, k);
    state_.ModeCaptions[size_t(k - 1)] = name;
    modeNames_.push_back(name);
  }
  // 11. Mode 1 current, then the loop runs.
  SelectModeName(*camera_, 1);
  EnableCameraControls(true);
  vc.Start();
  started_ = true;
  // Start() puts the display requests to their loop-start values; the window's own choices
  // (a mode picked before the camera, the levels) win.
  vc.RequestMode(state_.CheckedMode);
  vc.BlackLevel = state_.Black;
  vc.WhiteLevel = state_.White;
  state_.ContPreviewChecked = true;
  Refresh();
  return true;
}

void MainController::ChooseAscomCamera() {
  if (camera_) return;
  // A null result from the chooser, e.g. a cancelled dialog, leaves the window without a camera.
  if (auto cam = aux_->ChooseAscomCamera(settings_)) ConnectChosenCamera(std::move(cam), true);
}

void MainController::ChooseIndiCamera() {
  if (camera_) return;
  if (auto cam = aux_->ChooseIndiCamera(settings_)) ConnectChosenCamera(std::move(cam), false);
}

void MainController::EnableCaptureControls(bool v) {
  state_.CaptureControls = v;
  // The gain/offset panel stays open only if it was open and controls stay enabled; its button
  // follows the panel.
  state_.GainOffsetPanelVisible = state_.GainOffsetPanelVisible && v;
  state_.GainOffsetPressed = state_.GainOffsetPanelVisible;
  state_.FitEnabled = v;
  state_.SequenceEnabled = v;
}

void MainController::EnableCameraControls(bool v) {
  EnableCaptureControls(v);
  state_.CameraControls = v;
  // The camera menu is shown only while controls are disabled and no camera is connected.
  state_.CameraMenuVisible = !v && !camera_;
}

void MainController::ExposureChanged(int position) {
  // The value is clamped to the current slider range, sent to the capture thread as the preview
  // exposure and kept for the EXPOSURE setting.
  position = std::clamp(position, 0, state_.ExposureMax);
  state_.ExposurePosition = position;
  state_.ExposureText = std::to_string(position) + " ms";
  capture_->PreviewExposure = position;
  setExposure_ = std::to_string(position);
  Refresh();
}

void MainController::ChoosePreviewRange(int seconds) {
  const int max = seconds * 1000;
  // A position above the new maximum is pulled down, e.g. 8000 ms with a 5-second range becomes
  // 5000.
  const int position = std::min(state_.ExposurePosition, max);
  state_.ExposureMax = max;
  state_.ExposureTickStep = max / 20;
  setExpoRange_ = std::to_string(seconds);
  ExposureChanged(position);
}

void MainController::SetLongExposure(const std::string& digits, bool seconds) {
  std::string kept;
  // Only digits are kept, at most five, so "1a2345678" keeps "12345".
  for (char c : digits)
    if (c >= '0' && c <= '9' && kept.size() < 5) kept.push_back(c);
  state_.LongExposureDigits = kept;
  state_.LongExposureSeconds = seconds;
  Refresh();
}

void MainController::ChooseLongExposure(const std::string& caption) {
  std::string text = caption;
  // Only the first '&' is removed, so "1&0" gives "10"; the seconds/milliseconds unit stays as
  // set.
  if (const size_t amp = text.find('&'); amp != std::string::npos) text.erase(amp, 1);
  SetLongExposure(text, state_.LongExposureSeconds);
}

void MainController::Snapshot() {
  SaveDialogRequest r;
  r.title = state_.Texts[Lk::MsgCapImage];
  r.filter = kFitFilter;
  r.defaultSuffix = kFitDialogSuffix;
  r.startName = fitFileName_;
  // No answer, as from a cancelled dialog, keeps the previous name.
  const std::optional<std::string> chosen = view_.AskSaveFile(r);
  if (!chosen) return;
  fitFileName_ = *chosen;
  if (fitFileName_.empty()) return;
  // The name must end in ".FIT" in any letter case; a wrong one is cleared and nothing is marked
  // chosen.
  if (!HasExtension(fitFileName_, ".FIT")) {
    view_.ShowMessage(state_.Texts[Lk::MsgFitNameError]);
    fitFileName_.clear();
    return;
  }
  setFitFile_ = fitFileName_;
  state_.FitEnabled = true;
  fitFileChosen_ = true;
  Refresh();
}

bool MainController::ParseLongExposure(int32_t& ms) {
  int64_t v = 0;
  // At most five digits, so the value is at most 99999, or 99,999,000 ms in seconds; int64_t holds
  // it before the range test.
  for (char c : state_.LongExposureDigits) v = v * 10 + (c - '0');
  if (state_.LongExposureSeconds) v *= 1000;
  if (v > kMaxExposureMs) {
    // The camera's register block would silently cut a longer time to its low 24 bits.
    view_.ShowMessage("Exposures can be at most " + std::to_string(kMaxExposureMs) +
                      " ms (" + std::to_string(kMaxExposureMs / 1000) + " s) long.");
    return false;
  }
  ms = int32_t(v);
  return true;
}

void MainController::Fit() {
  if (!started_) return;
  capture_->CaptureAborted = false;
  // With no file yet the save dialog is shown first; the second test returns when it was cancelled
  // or the name refused.
  if (!fitFileChosen_) Snapshot();
  if (!fitFileChosen_) return;
  int32_t ms = 0;
  if (!ParseLongExposure(ms)) return;
  state_.CancelVisible = true;
  state_.Progress = 0;
  state_.ProgressTextVisible = true;
  state_.ScriptEnabled = false;
  state_.SequenceEnabled = false;
  // One frame of ms milliseconds is captured into fitFileName_; completion arrives as
  // MSG_CAPTURE_SAVED.
  capture_->StartCapture(fitFileName_, ms, 1);
  state_.Status = kStatusSingle;
  Refresh();
}

void MainController::CancelExposures() {
  // Any running sequence is stopped too, so the cancel does not lead into its next exposure.
  capture_->AbortCapture();
  state_.CancelVisible = false;
  aux_->StopSequence();
  Refresh();
}

void MainController::ContPreview(bool pressed) {
  // Releasing the button idles the loop; pressing it clears the camera-gone flag so a later
  // all-black frame can be detected again, and Wake lets the thread see the change without
  // waiting.
  capture_->Idle = !pressed;
  state_.ContPreviewChecked = pressed;
  if (pressed) cameraGone_ = false;
  capture_->Wake();
  Refresh();
}

void MainController::GainChanged(int position) {
  position = std::clamp(position, 0, kMaxSliderPosition);
  state_.Gain = position;
  capture_->SetGain(position);
  setGain_ = std::to_string(position);
  state_.GainText = "GAIN: " + std::to_string(position) + "%";
  Refresh();
}

void MainController::OffsetChanged(int position) {
  position = std::clamp(position, 0, kMaxSliderPosition);
  state_.Offset = position;
  capture_->SetOffset(position);
  setOffset_ = std::to_string(position);
  // The text shows the slider position plus 60, e.g. position 50 reads "OFFSET: 110", while the
  // capture gets the raw position.
  state_.OffsetText = "OFFSET: " + std::to_string(position + 60);
  Refresh();
}

void MainController::GainOffsetClicked(bool pressed) {
  // With an ASCOM camera the button opens the driver's setup dialog and springs back instead of
  // toggling the panel.
  if (usingAscom_ && camera_) {
    camera_->ShowSetupDialog();
    state_.GainOffsetPressed = false;
  } else {
    state_.GainOffsetPressed = pressed;
    state_.GainOffsetPanelVisible = pressed;
  }
  Refresh();
}

void MainController::ChooseMode(int mode) {
  if (mode < 1 || mode > kMaxModes) return;
  state_.CheckedMode = mode;
  setResolution_ = std::to_string(mode);
  capture_->RequestMode(mode);
  // Hot/cold removal is enabled only while the capture reports a monochrome frame, read from the
  // atomic at the time of the choice.
  state_.HotColdEnabled = !capture_->ColourFrame.load();
  if (camera_) {
    std::string text;
    camera_->ModeStatusText(mode, text);
    // An empty status text from the camera keeps the current status.
    if (!text.empty()) state_.Status = text;
  }
  Refresh();
}

void MainController::SetOption(Option option, bool checked) {
  TVideoCapture& vc = *capture_;
  switch (option) {
    case Option::kHighSpeed:
      state_.HighSpeed = checked;
      vc.HighSpeed = checked ? 1 : 0;
      break;
    case Option::kAutoResume:
      state_.AutoResume = checked;
      vc.AutoResume = checked;
      break;
    case Option::kCmyg:
      state_.Cmyg = checked;
      // Checked sends colour mode 2, unchecked 1; without a camera only the checkbox changes.
      if (camera_) camera_->SetColourMode(checked ? 2 : 1);
      break;
    case Option::kHotCold:
      state_.HotCold = checked;
      vc.HotColdRemoval = checked;
      break;
    case Option::kHFlip:
      state_.HFlip = checked;
      vc.FlipHorizontal = checked;
      break;
    case Option::kInvert:
      state_.Invert = checked;
      vc.InvertImage = checked;
      break;
    case Option::kAutoLevels:
      state_.AutoLevels = checked;
      state_.LevelsVisible = !checked;
      vc.AutoLevels = checked;
      break;
    case Option::kStretch:
      state_.Stretch = checked;
      vc.StretchHistogram = checked;
      break;
    case Option::kMakeDarks:
      state_.MakeDarks = checked;
      if (camera_) camera_->SetDarkFrame(checked);
      break;
    case Option::kStandardKeywords:
      state_.StandardKeywords = checked;
      vc.StandardKeywords = checked;
      break;
  }
  // Every option wakes the capture thread so the change is seen at once.
  vc.Wake();
  Refresh();
}

void MainController::AspectClicked(bool pressed) {
  state_.Aspect = pressed;
  capture_->AspectCorrection = pressed;
  Refresh();
}

void MainController::StatisticsClicked() {
  state_.Statistics = !state_.Statistics;
  capture_->ShowStatistics = state_.Statistics;
  Refresh();
}

void MainController::TemperatureClicked(bool pressed) {
  // Without a camera the click is ignored.
  if (!camera_) return;
  camera_->ShowTemperatureWindow(pressed);
  aux_->ShowTemperatureWindow(*camera_, pressed);
}

void MainController::FocusClicked(bool pressed) { aux_->ToggleFocusWindow(*capture_, pressed); }

void MainController::ScriptClicked() {
  // Refused while a capture runs: the script would take the camera from it.
  if (capture_->CaptureCount.load() > 0) return;
  aux_->ShowScriptWindow(*capture_);
}

void MainController::SequenceClicked(bool pressed) {
  aux_->ShowSequenceConfigurator(*capture_, pressed);
}

void MainController::ChooseZoom(int choice) {
  state_.ZoomChoice = choice;
  int zoom = choice;
  // Auto picks the zoom that fits the frame into the outer preview area; with no frame yet
  // FittingZoom gives 0 and the current zoom stays.
  if (choice == kZoomAuto) {
    const PreviewGeometry g = view_.Geometry();
    const FrameInfo info = capture_->GetFrameInfo();
    zoom = FittingZoom(g.outerWidth, g.outerHeight, info.FrameWidth, info.FrameHeight);
    if (zoom == 0) zoom = state_.Zoom;
  }
  state_.Zoom = zoom;
  capture_->Zoom = zoom;
  view_.ResetPreviewScroll();
  Refresh();
}

void MainController::WindowResized() {
  // Only the auto zoom follows the window; it uses the client area, and an unchanged zoom causes
  // no scroll reset or refresh.
  if (state_.ZoomChoice != kZoomAuto) return;
  const PreviewGeometry g = view_.Geometry();
  const FrameInfo info = capture_->GetFrameInfo();
  const int zoom = FittingZoom(g.clientWidth, g.clientHeight, info.FrameWidth, info.FrameHeight);
  if (zoom == 0 || zoom == state_.Zoom) return;
  state_.Zoom = zoom;
  capture_->Zoom = zoom;
  view_.ResetPreviewScroll();
  Refresh();
}

void MainController::PreviewMouseMove(int x, int y) {
  // The point is kept so OnFrameDrawn can redo the readout when a new frame arrives under a still
  // mouse.
  mouse_ = std::make_pair(x, y);
  const auto p = PixelReadout(x, y, frameZoom_, state_.HFlip, frameWidth_, frameHeight_);
  // Outside the frame, or before any frame was copied, the previous readout stays.
  if (!p || p->index >= framePixels_.size()) return;
  state_.Readout = ReadoutText(*p, framePixels_[p->index]);
  view_.RefreshReadout(state_);
}

void MainController::PreviewMouseLeave() {
  mouse_.reset();
  state_.Readout.clear();
  view_.RefreshReadout(state_);
}

void MainController::PreviewMouseDown(int x, int y) { capture_->SetStarBox(x, y); }

void MainController::BlackLevelChanged(int position) {
  // Black is limited to 0..99 and white to 1..100; moving black to 60 while white is 40 drags
  // white up to 60.
  int black = std::clamp(position, 0, 99), white = state_.White;
  PullForBlack(black, white);
  ApplyLevels(black, white);
}

void MainController::WhiteLevelChanged(int position) {
  // Moving white to 30 while black is 60 pushes black down to 29.
  int black = state_.Black, white = std::clamp(position, 1, 100);
  PullForWhite(black, white);
  ApplyLevels(black, white);
}

void MainController::ApplyLevels(int black, int white) {
  state_.Black = black;
  state_.White = white;
  capture_->BlackLevel = black;
  capture_->WhiteLevel = white;
  capture_->Wake();  // re-rendered at once, not after the next exposure
  Refresh();
}

void MainController::OverlayClicked(bool crosshair, bool pressed) {
  // The two are exclusive: pressing one releases the other.
  if (crosshair) {
    state_.Crosshair = pressed;
    if (pressed) state_.FramingBox = false;
  } else {
    state_.FramingBox = pressed;
    if (pressed) state_.Crosshair = false;
  }
  LayoutOverlay();
}

void MainController::LayoutOverlay() {
  const PreviewGeometry g = view_.Geometry();
  // Positions come from the image rectangle the view reports, which is why this reruns on
  // MSG_PREVIEW_RESIZED.
  state_.Overlay = app::LayoutOverlay(g.imageWidth, g.imageHeight, g.imageLeft, g.imageTop,
                                      state_.Crosshair, state_.FramingBox);
  Refresh();
}

void MainController::SaveAsBmp() {
  SaveDialogRequest r;
  r.title = state_.Texts[Lk::MsgCapImage];
  r.filter = kBmpFilter;
  const std::optional<std::string> chosen = view_.AskSaveFile(r);
  // A cancelled dialog or an empty name saves nothing.
  if (!chosen || chosen->empty()) return;
  if (!HasExtension(*chosen, ".BMP")) {
    view_.ShowMessage(state_.Texts[Lk::MsgBmpNameError]);
    return;
  }
  if (!view_.SavePreviewBitmap(*chosen)) view_.ShowMessage(kBmpSaveError);
}

void MainController::ApplyLanguage(char code) {
  const LanguageChoice& l = LanguageByCode(code);
  // The load result is not checked here; missing keys are reported by SetInterface, and their
  // texts read "UNDEF:".
  language_.LoadLanguage(FindLanguageFile(options_.programDir, options_.dataDir, l.file));
  SetInterface(l.code);
}

bool MainController::ChooseLanguage(char code) {
  const LanguageChoice& l = LanguageByCode(code);
  const std::string path = FindLanguageFile(options_.programDir, options_.dataDir, l.file);
  // A separate table replaces language_ only after Opened() succeeds, so a failed load leaves the
  // current language and its setting in place.
  LanguageTable table;
  table.LoadLanguage(path);
  if (!table.Opened()) {
    // Keep the texts shown now rather than replace every caption by "UNDEF:".
    view_.ShowMessage("Cannot open the language file " + path);
    return false;
  }
  language_ = std::move(table);
  SetInterface(l.code);
  return true;
}

void MainController::SetInterface(char code) {
  // One message for all missing keys: a missing file would otherwise mean 46 boxes.
  std::string missing;
  for (size_t k = 0; k < kLanguageKeys.size(); ++k) {
    bool found = false;
    const std::string text = language_.Translate(kLanguageKeys[k].key, &found);
    if (!found) missing += std::string(missing.empty() ? "" : "\n") + "Key not found " +
                           kLanguageKeys[k].key;
    // Texts from the file are converted from Latin-1 for the UI; a missing key shows "UNDEF:" plus
    // the key.
    state_.Texts.text[k] = Latin1ToUtf8(text);
  }
  state_.Language = code;
  // The chosen language is stored at once, not at exit, so it is kept even if WriteSettingsAtExit
  // never runs.
  WriteSetting(settings_, kSettingLanguage, std::string(1, code));
  Refresh();
  if (!missing.empty()) view_.ShowMessage(missing);
}

void MainController::OnThreadMessage(int message) {
  switch (message) {
    case MSG_CAPTURE_SAVED:
      // While a sequence runs and takes its next step, the end-of-capture reset below is skipped.
      if (aux_->SequenceRunning() && aux_->ContinueSequence(*capture_)) return;
      // 1. (the sequence progress panel belongs to the sequence window) 2.
      view_.PlayCaptureSound();
      // 3.
      state_.CancelVisible = false;
      state_.ProgressTextVisible = false;
      state_.Progress = 0;
      // 4.
      state_.ScriptEnabled = true;
      state_.FitEnabled = fitFileChosen_;
      // 5.
      if (!offsetWarning_.empty()) {
        state_.Status = offsetWarning_;
        state_.WarningIcon = true;
      } else {
        state_.WarningIcon = false;
        state_.Status = kStatusIdle;
      }
      // 6.
      EnableCaptureControls(true);
      Refresh();
      break;
    case MSG_PREVIEW_RESIZED:
      LayoutOverlay();
      break;
    case MSG_TEMPERATURE_UPDATED:
      if (camera_) aux_->TemperatureUpdated(*camera_);
      break;
    default:
      break;
  }
}

void MainController::OnFrameDrawn(const DisplayInputs& in, const DisplayFrame& frame) {
  ++framesDrawn_;
  // Negative sizes count as zero; pixels are copied only when there are some, otherwise readouts
  // keep using the last frame copied.
  const size_t n = size_t(std::max(0, in.Width)) * size_t(std::max(0, in.Height));
  if (in.Pixels && n > 0) {
    framePixels_.resize(n);
    // n 16-bit values are copied so readouts between frames read from framePixels_ alone.
    std::memcpy(framePixels_.data(), in.Pixels, n * sizeof(uint16_t));
    frameWidth_ = in.Width;
    frameHeight_ = in.Height;
    frameZoom_ = in.Zoom;
  }
  offsetWarning_ = frame.OffsetWarning;
  // Replays the last mouse point so the readout follows the new frame.
  if (mouse_) PreviewMouseMove(mouse_->first, mouse_->second);
  // An all-black frame is what a driver leaves when its camera stopped answering. The
  // capture thread waits for us, so asking the camera now cannot cross an exposure.
  if (camera_ && frame.HistogramValid && frame.PixelMax == 0 && !cameraGone_ &&
      camera_->DeviceAvailable(capture_->DeviceIndex.load()) == 0) {
    MarkCameraGone();
  }
}

void MainController::MarkCameraGone() {
  cameraGone_ = true;
  capture_->Idle = true;  // no point spinning on a camera that is gone
  state_.ContPreviewChecked = false;
  state_.Status = kStatusCameraGone;
  state_.WarningIcon = true;
  Refresh();
}

void MainController::OnTimer() {
  TVideoCapture& vc = *capture_;
  // The capture thread stops delivering frames once readouts keep failing; it says so here.
  if (camera_ && vc.CameraLost.load() && !cameraGone_) MarkCameraGone();
  if (!camera_ || !vc.CameraOpen.load()) return;
  const uint32_t end = vc.ExposureEndTick.load();
  const int32_t duration = vc.ExposureDuration.load();
  // Progress is shown only for exposures over one second; elapsed is unsigned, so the difference
  // stays right across a tick counter wrap. With factor 1, 2500 ticks into a 5000 duration gives
  // 50, and the result is capped at 100.
  if (end != kNoExposureTick && duration > 1000) {
    const int32_t factor = std::max(1, camera_->ExposureTimeFactor());
    const uint32_t elapsed = TickCount() - vc.ExposureStartTick.load();
    state_.Progress = std::min(
        100, int(std::nearbyint((100.0 / factor) * double(elapsed) / double(duration))));
  }
  // The button follows the capture's Idle flag, so it also shows idling set elsewhere, as by
  // MarkCameraGone.
  state_.ContPreviewChecked = !vc.Idle.load();
  view_.RefreshReadout(state_);
}

bool MainController::Shutdown() {
  // Settings are written before the thread is stopped; both steps run at most once, so the
  // destructor's call after an explicit Shutdown repeats nothing.
  WriteSettingsAtExit();
  return StopCapture();
}

void MainController::WriteSettingsAtExit() {
  if (settingsWritten_) return;
  settingsWritten_ = true;
  WriteSetting(settings_, kSettingFitFile, setFitFile_);
  WriteSetting(settings_, kSettingOffset, setOffset_);
  WriteSetting(settings_, kSettingGain, setGain_);
  WriteSetting(settings_, kSettingResolution, setResolution_);
  WriteSetting(settings_, kSettingExposure, setExposure_);
  WriteSetting(settings_, kSettingExpoRange, setExpoRange_);
  WriteSetting(settings_, kSettingStandardKeywords, state_.StandardKeywords ? "1" : "0");
}

bool MainController::StopCapture() {
  // exchange lets only the first call stop the thread; later calls return that call's result.
  if (shutDown_.exchange(true)) return stopped_;
  // Waits up to options_.shutdownWait; false means the thread did not end in time.
  const bool stopped = capture_->Shutdown(options_.shutdownWait);
  if (!stopped) {
    // The thread still runs in the camera's Expose and keeps itself alive; the camera object
    // must outlive it.
    (void)camera_.release();
  }
  stopped_ = stopped;
  return stopped;
}

}  // namespace telvane::app
