#include "telvane/windows/script_camera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "telvane/fits.h"
#include "telvane/video_capture.h"

namespace telvane::windows {
namespace {

using namespace std::chrono_literals;

constexpr double kMaxGain = 100;
constexpr double kMaxOffset = 255;
constexpr double kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr double kMinInt32 = std::numeric_limits<int32_t>::min();
// The offset the camera adds in its register block, recorded in the OFFSET card.
constexpr int32_t kOffsetCardBias = 60;
// 16 cards + END + 19 blank cards: one 2880-byte record.
constexpr int kSaveFitBlankCards = 19;
constexpr int32_t kFitsBufferMode = 5;
// How often a waiting command lets the window breathe, and how often a stopped run's
// exposure is cancelled again (a cancel just before the driver starts is lost).
constexpr auto kKeepAliveSlice = 10ms;
constexpr auto kCancelRetry = 100ms;

// Halves to even (the default rounding mode), after clamping, so the cast is always defined.
int32_t RoundClamped(double value, double lo, double hi) {
  if (std::isnan(value)) value = 0;
  return static_cast<int32_t>(std::nearbyint(std::clamp(value, lo, hi)));
}

ScriptCameraCommands& Self(script::CallContext& c) {
  return *static_cast<ScriptCameraCommands*>(c.Data);
}

template <void (ScriptCameraCommands::*Command)(double)>
void NumberCommand(script::CallContext& c) {
  (Self(c).*Command)(c.Num(0));
  c.Number = 0;
}

void SaveFitCommand(script::CallContext& c) {
  Self(c).SaveFit(std::string(c.Str(0)));
  c.Number = 0;
}

constexpr CameraCommandText kCommands[] = {
    {"SleepMS@n", "Procedure SleepMS ( DurationMS as integer  )", "SleepMS( int DurationMS )",
     &NumberCommand<&ScriptCameraCommands::SleepMS>},
    {"SetGain@n", "Procedure SetGain ( Percent as integer )",
     "SetGain( int Procent ) [default 50%]", &NumberCommand<&ScriptCameraCommands::SetGain>},
    {"SetOffset@n", "Procedure SetOffset (Value as Integer )",
     "SetOffset(int Value )  [default 110]", &NumberCommand<&ScriptCameraCommands::SetOffset>},
    {"SetSpeed@n", "", "SetSpeed(int Speed) [0=low, 1=high]",
     &NumberCommand<&ScriptCameraCommands::SetSpeed>},
    {"SetMode@n", "Procedure SetMode( Value as integer )",
     "SetMode( int Value ) [see resolution menu, default:1]",
     &NumberCommand<&ScriptCameraCommands::SetMode>},
    {"exposure@n", "Procedure Exposure ( DurationMS as integer ) ", "Exposure( int DurationMS )",
     &NumberCommand<&ScriptCameraCommands::Exposure>},
    {"SaveFit@$", "Procedure SaveFit( fname as String )", "SaveFit( String Filename)",
     &SaveFitCommand},
};

}  // namespace

std::span<const CameraCommandText> CameraCommandTexts() { return kCommands; }

std::string FitsUtcDateText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];  // room for any int the compiler thinks a field might hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.0", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

ScriptCameraCommands::ScriptCameraCommands(ScriptCommandContext& context) : context_(context) {
  for (const CameraCommandText& c : kCommands) table_.push_back({std::string(c.Entry), c.Fn, this});
}

TCamera* ScriptCameraCommands::CameraOrStop() {
  TCamera* cam = context_.Camera();
  if (cam == nullptr) {
    context_.ShowMessage(kNoCamera);
    context_.RequestStop();
  }
  return cam;
}

void ScriptCameraCommands::SleepMS(double ms) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(RoundClamped(ms, 0, kMaxInt32));
  while (!context_.StopRequested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    context_.KeepAlive();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kKeepAliveSlice, end - now));
  }
}

void ScriptCameraCommands::SetGain(double percent) {
  TCamera* cam = CameraOrStop();
  if (cam == nullptr) return;
  state_.ScriptGain = RoundClamped(percent, 0, kMaxGain);
  cam->SetGain(state_.ScriptGain);
}

void ScriptCameraCommands::SetOffset(double offset) {
  TCamera* cam = CameraOrStop();
  if (cam == nullptr) return;
  state_.ScriptOffset = RoundClamped(offset, 0, kMaxOffset);
  cam->SetOffset(state_.ScriptOffset);
}

void ScriptCameraCommands::SetSpeed(double speed) {
  state_.ScriptSpeed = RoundClamped(speed, kMinInt32, kMaxInt32);
}

void ScriptCameraCommands::SetMode(double mode) {
  TCamera* cam = CameraOrStop();
  if (cam == nullptr) return;
  const double m = std::isnan(mode) ? 0 : std::nearbyint(mode);
  // An out-of-range mode never reaches the camera: the run ends here.
  if (m < 1 || m > cam->ModeCount()) {
    context_.ShowMessage(kSetModeOutOfBounds);
    context_.RequestStop();
    return;
  }
  const int32_t mi = static_cast<int32_t>(m);
  cam->SetExposureMode(mi);
  std::string name;
  bool colour = false;
  cam->SelectMode(mi, name, state_.ModeWidth, state_.ModeHeight, state_.ModeBinning, colour);
}

void ScriptCameraCommands::Exposure(double ms) {
  TCamera* cam = CameraOrStop();
  if (cam == nullptr) return;
  const int32_t duration = RoundClamped(ms, 0, kMaxInt32);
  const int32_t width = state_.ModeWidth, height = state_.ModeHeight, binning = state_.ModeBinning;
  const int32_t speed = state_.ScriptSpeed;
  const auto start = std::chrono::system_clock::now();

  // The exposure blocks until the frame is read out; it runs beside this thread so the
  // window stays live and its Stop can cancel it.
  std::atomic<bool> done{false};
  std::thread exposer([&done, cam, duration, width, height, binning, speed] {
    try {
      cam->Expose(duration, 0, 0, width, height, binning, speed);
    } catch (const std::exception&) {
      // A binding never throws; should one, the frame is simply whatever the driver holds.
    }
    done.store(true, std::memory_order_release);
  });
  auto lastCancel = std::chrono::steady_clock::time_point{};
  while (!done.load(std::memory_order_acquire)) {
    context_.KeepAlive();
    const auto now = std::chrono::steady_clock::now();
    if (context_.StopRequested() && now - lastCancel >= kCancelRetry) {
      cam->CancelExposure();
      lastCancel = now;
    }
    std::this_thread::sleep_for(kKeepAliveSlice / 2);
  }
  exposer.join();

  state_.LastExposureMs = duration;
  state_.ExposureTaken = true;
  state_.ExposureWidth = width;
  state_.ExposureHeight = height;
  state_.ExposureStart = start;
}

void ScriptCameraCommands::SaveFit(const std::string& name) {
  if (!state_.ExposureTaken) {
    context_.ShowMessage(kSaveFitNoExposure);
    context_.RequestStop();
    return;
  }
  TCamera* cam = CameraOrStop();
  if (cam == nullptr) return;
  // The geometry of the frame the last exposure delivered, which a later SetMode does not
  // change: the header must describe the data that follows it.
  const int32_t width = state_.ExposureWidth, height = state_.ExposureHeight;
  const int64_t pixels = int64_t{width} * height;
  FitsWriter w;
  if (pixels <= 0 || pixels > kMaxFramePixels || !w.Create(name)) {
    context_.ShowMessage(std::string(kSaveFitCannotCreate) + name);
    return;
  }
  w.WriteValueCard("SIMPLE", "T");
  w.WriteValueCard("BITPIX", "16");
  w.WriteValueCard("NAXIS", "2");
  w.WriteValueCard("NAXIS1", std::to_string(width));
  w.WriteValueCard("NAXIS2", std::to_string(height));
  w.WriteValueCard("BZERO", "32768");
  w.WriteValueCard("BSCALE", "1");
  w.WriteStringCard("CAMERA", cam->CameraName());
  w.WriteValueCard("EXPTIME", FitsExposureText(state_.LastExposureMs));
  w.WriteStringCard("GAIN", std::to_string(state_.ScriptGain) + "%");
  w.WriteValueCard("OFFSET", std::to_string(int64_t{state_.ScriptOffset} + kOffsetCardBias));
  w.WriteStringCard("TIMESYS", "UTC");
  w.WriteStringCard("DATE-OBS", FitsUtcDateText(state_.ExposureStart));
  w.WriteValueCard("PIXXSIZE", FitsFixed2Text(cam->PixelWidth.load()));
  w.WriteValueCard("PIXYSIZE", FitsFixed2Text(cam->PixelHeight.load()));
  w.WriteStringCard("TEMP", cam->TemperatureText());
  w.WriteEndCard();
  w.WriteBlankCards(kSaveFitBlankCards);

  std::vector<uint8_t> data(static_cast<std::size_t>(pixels) * 2);
  cam->SetBufferMode(kFitsBufferMode);
  cam->ReadBuffer(data.data(), static_cast<int32_t>(pixels));
  w.WriteData(data.data(), data.size());
  w.PadRecord();
  if (!w.Close()) {
    // Nothing half-written may look like a saved frame.
    std::remove(name.c_str());
    context_.ShowMessage(std::string(kSaveFitCannotWrite) + name + ": " + w.ErrorText());
  }
}

}  // namespace telvane::windows
