/*
 * Adapts an Alpaca camera Device to the ASCOM camera interface. Create connects, reads the sensor
 * size and builds the bin modes. Open reads MaxADU to choose a pixel shift. Exposures run through
 * StartExposure or the blocking Expose, which polls CameraState. A finished exposure only marks
 * the image pending: the next ReadBuffer or BufferPointer downloads it into one full-sensor buffer
 * through Device::ImageArray. CancelExposure may run on another thread; it sets cancelled_ under
 * wakeMutex_ and wakes Expose's wait. Alpaca errors are caught and turned into return codes or
 * default values.
 */
#include "telvane/alpaca/ascom_camera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "telvane/video_capture.h"

namespace telvane::alpaca {
namespace {

// How long after its nominal end an exposure may still be read out, and how long after a
// cancel a camera may keep reporting that it exposes, before Expose gives up.
constexpr int64_t kReadoutGraceMs = 120'000;
constexpr int64_t kCancelGraceMs = 10'000;
// CameraState values the loops test; every other state counts as still busy.
constexpr int32_t kCameraIdle = 0;
constexpr int32_t kCameraError = 5;

// One attempt of an Alpaca call whose failure the operation turns into its default.
template <typename F, typename T>
T Or(T fallback, F&& call) {
  // Runs the call once; only an AlpacaError yields the fallback, and any other exception still
  // propagates.
  try {
    return call();
  } catch (const AlpacaError&) {
    return fallback;
  }
}

}  // namespace

ASCOM::ASCOM(std::shared_ptr<Device> device, AscomCameraHost host)
    : device_(std::move(device)), host_(std::move(host)) {
  ExposeDone = 1;
}

void ASCOM::Create() {
  // State is reset first, so a Create that fails part way leaves created_ false and Open returns
  // 1.
  created_ = false;
  modeTotal_ = 1;
  XOffset = 0;
  YOffset = 0;
  lightFrame_ = true;
  imagePending_ = false;
  try {
    device_->PutBool("Connected", "Connected", true);
  } catch (const AlpacaError&) {
    // A device that answers its sizes while disconnected still works.
  }
  try {
    const int32_t w = device_->GetInt("CameraXSize");
    const int32_t h = device_->GetInt("CameraYSize");
    // The product is taken in 64 bits so that, for example, 50000 x 50000 cannot overflow int32.
    // Rejected sizes leave Width and Height as they were and created_ false.
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxSensorPixels) return;
    Width = w;
    Height = h;
  } catch (const AlpacaError&) {
    Width = 0;
    Height = 0;
    return;
  }
  // Modes are built once the sizes are known; the pixel buffer below is sized from Width and
  // Height only.
  EnumerateBinModes();
  // Every mode is at most the full sensor: one buffer for all of them.
  image_.assign(size_t(Width.load()) * size_t(Height.load()), 0);
  imageSize_ = {};
  imageValid_ = false;
  created_ = true;
}

void ASCOM::EnumerateBinModes() {
  // The smaller of MaxBinX and MaxBinY bounds the loop, and only square bins b x b are tried.
  int32_t maxBin = 0;
  try {
    maxBin = device_->GetInt("MaxBinX");
    maxBin = std::min(maxBin, device_->GetInt("MaxBinY"));
  } catch (const AlpacaError&) {
    maxBin = 0;  // no binning known: no modes
  }
  // Slot 0 of modes_ is never filled: modes are numbered from 1, so modeTotal_ is one more than
  // the number stored.
  modeTotal_ = 1;
  // The loop stops once kMaxModes modes are stored. The device is left at the last bin tried, and
  // StartExposure sets BinX/BinY again anyway.
  for (int32_t b = 1; b <= maxBin && modeTotal_ < kMaxModes + 1; ++b) {
    try {
      device_->PutInt("BinX", "BinX", b);
      device_->PutInt("BinY", "BinY", b);
      Mode m;
      m.width = device_->GetInt("CameraXSize") / b;
      // Width and height are rounded down to a multiple of 4, e.g. 4096 / 3 = 1365 becomes 1364.
      m.width -= m.width % 4;
      m.height = device_->GetInt("CameraYSize") / b;
      m.height -= m.height % 4;
      // The effective pixel grows with the bin, e.g. 3.8 um at bin 2 gives 7.6 um.
      m.pixelWidth = device_->GetDouble("PixelSizeX") * b;
      m.pixelHeight = device_->GetDouble("PixelSizeY") * b;
      m.binning = b;
      char name[32];
      std::snprintf(name, sizeof name, "%dx%d", b, b);
      m.name = name;
      modes_[size_t(modeTotal_++)] = std::move(m);
    } catch (const AlpacaError&) {
      // This bin is skipped; the following ones move up a number.
    }
  }
}

void ASCOM::SelectMode(int32_t mode, std::string& name, int32_t& width, int32_t& height,
                       int32_t& binning, bool& colour) {
  colour = false;
  // Only 1..modeTotal_-1 are valid; 0 or anything outside gives the INVALID MODE entry with zero
  // sizes and pixel size. colour is always false.
  if (mode >= 1 && mode < modeTotal_) {
    const Mode& m = modes_[size_t(mode)];
    name = m.name;
    width = m.width;
    height = m.height;
    binning = m.binning;
    PixelWidth = m.pixelWidth;
    PixelHeight = m.pixelHeight;
    return;
  }
  name = "INVALID MODE";
  width = height = binning = 0;
  PixelWidth = 0.0;
  PixelHeight = 0.0;
}

int32_t ASCOM::Open(int32_t) {
  // Returns 0 on success and 1 when Create failed, the device does not report Connected, or MaxADU
  // cannot be read.
  if (!created_) return 1;
  try {
    device_->PutBool("Connected", "Connected", true);
  } catch (const AlpacaError&) {
  }
  adcShift_ = 0;
  try {
    if (!device_->GetBool("Connected")) return 1;
    const int32_t maxAdu = device_->GetInt("MaxADU");
    // 255 gives 8 and 1023 gives 6 (8+8 and 10+6 bits both make 16); every other MaxADU gives 0.
    adcShift_ = maxAdu == 255 ? 8 : maxAdu == 1023 ? 6 : 0;
  } catch (const AlpacaError&) {
    return 1;
  }
  return 0;
}

int32_t ASCOM::IsExposing() {
  // Any state other than idle, error included, counts as exposing; a failed query counts as not
  // exposing.
  return Or(0, [&] { return device_->GetInt("CameraState") != kCameraIdle ? 1 : 0; });
}

int32_t ASCOM::StartExposure(int32_t ms, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t bin, int32_t) {
  // The sub-frame origin, size and bin are set before StartExposure. The first failing call makes
  // this return 0, and the last argument is ignored.
  try {
    device_->PutInt("StartX", "StartX", x);
    device_->PutInt("StartY", "StartY", y);
    device_->PutInt("NumX", "NumX", w);
    device_->PutInt("NumY", "NumY", h);
    device_->PutInt("BinX", "BinX", bin);
    device_->PutInt("BinY", "BinY", bin);
    // Duration is sent in seconds, e.g. 1500 ms becomes "1.5".
    device_->Put("StartExposure", {{"Duration", FormatNumber(ms / 1000.0)},
                                   {"Light", lightFrame_ ? "true" : "false"}});
  } catch (const AlpacaError&) {
    return 0;
  }
  imagePending_ = true;
  return 1;
}

int32_t ASCOM::Expose(int32_t ms, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bin,
                      int32_t opt) {
  cancelled_ = false;
  if (StartExposure(ms, x, y, w, h, bin, opt) != 1) return 0;
  using Clock = std::chrono::steady_clock;
  // A negative ms counts as 0, so the deadline is never earlier than now plus kReadoutGraceMs.
  auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(std::max(ms, 0)) + kReadoutGraceMs);
  bool cancelSeen = false;
  try {
    for (;;) {
      const int32_t state = device_->GetInt("CameraState");
      if (state == kCameraIdle) break;
      // An error state ends the wait at once with 0 and no image pending.
      if (state == kCameraError) return 0;
      // The first cancel seen pulls the deadline in to kCancelGraceMs from now, unless it is
      // already sooner.
      if (cancelled_ && !cancelSeen) {
        cancelSeen = true;
        deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kCancelGraceMs));
      }
      if (Clock::now() > deadline) return 0;
      // Waits kStatePollMs between polls. The predicate ends the wait early only for a cancel not
      // yet seen, so CancelExposure's notify shortens the deadline at once.
      std::unique_lock lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kStatePollMs),
                     [&] { return cancelled_.load() && !cancelSeen; });
    }
  } catch (const AlpacaError&) {
    return 0;
  }
  // Marks the image pending again, even if a FetchImage during the wait used up the mark.
  imagePending_ = true;
  return 1;
}

bool ASCOM::FetchImage() {
  // exchange clears the pending flag, so each exposure is downloaded at most once; later calls
  // just return the last result.
  if (!imagePending_.exchange(false)) return imageValid_;
  try {
    // adcShift_ comes from Open, and at most image_.size() pixels are written.
    imageSize_ = device_->ImageArray(imageBytes_, adcShift_, image_.data(), image_.size());
    imageValid_ = true;
  } catch (const AlpacaError&) {
    // A lost frame reads as black rather than as the previous frame's pixels.
    std::fill(image_.begin(), image_.end(), uint16_t(0));
    imageSize_ = {};
    imageValid_ = false;
  }
  return imageValid_;
}

int32_t ASCOM::ReadBuffer(void* dest, int32_t count) {
  const bool ok = FetchImage();
  // count is in pixels, clamped to 0..image_.size(); dest must hold n pixels in the chosen layout.
  // An unknown bufferMode_ leaves dest untouched. Returns 1 only while a valid image is held.
  const size_t n = std::min(size_t(std::max(count, 0)), image_.size());
  const uint16_t* src = image_.data();
  switch (bufferMode_.load()) {
    case 0:
      std::memcpy(dest, src, n * sizeof(uint16_t));
      break;
    case 2: {
      auto* out = static_cast<uint8_t*>(dest);
      // Grey RGB from the high byte, e.g. 0xABCD gives three bytes 0xAB.
      for (size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = uint8_t(src[i] >> 8);
      break;
    }
    case 5: {
      auto* out = static_cast<uint8_t*>(dest);
      for (size_t i = 0; i < n; ++i) {
        // Big-endian signed output, e.g. 40000 (0x9C40) becomes 0x1C40 = 7232 = 40000 - 32768, and
        // 0 becomes 0x8000.
        const uint16_t v = uint16_t(src[i] ^ 0x8000u);  // pixel - 32768 as a signed 16-bit value
        out[2 * i] = uint8_t(v >> 8);
        out[2 * i + 1] = uint8_t(v);
      }
      break;
    }
    default:
      break;
  }
  return ok ? 1 : 0;
}

uint16_t* ASCOM::BufferPointer() {
  // The pointer stays valid until Create assigns image_ again.
  FetchImage();
  return image_.data();
}

void ASCOM::CancelExposure() {
  {
    // cancelled_ is set under wakeMutex_ so Expose cannot miss it between testing its predicate
    // and going to sleep. A failing StopExposure is ignored.
    std::lock_guard lock(wakeMutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  try {
    device_->Put("StopExposure");
  } catch (const AlpacaError&) {
  }
}

void ASCOM::ShowSetupDialog() { OpenInBrowser(device_->Address().SetupUrl()); }

bool ASCOM::HasShutter() { return Or(false, [&] { return device_->GetBool("HasShutter"); }); }

bool ASCOM::HasCooler() {
  // Reports a cooler when the set point can be written; a failed query reads as none.
  return Or(false, [&] { return device_->GetBool("CanSetCCDTemperature"); });
}

std::string ASCOM::TemperatureText() {
  try {
    char text[32];
    // One decimal with a degree sign, e.g. -9.87 gives "-9.9°C".
    std::snprintf(text, sizeof text, "%3.1f\u00B0C", device_->GetDouble("CCDTemperature"));
    return text;
  } catch (const AlpacaError&) {
    return kNoTemperatureText;
  }
}

void ASCOM::Poll() {
  const uint32_t now = TickCount();
  // Polls at most once per kPollIntervalMs. The signed difference survives TickCount wraparound: a
  // deadline of 0xFFFFFFF0 with now 0x10 gives +32, so it polls.
  if (polled_ && int32_t(now - pollDeadline_) < 0) return;
  polled_ = true;
  pollDeadline_ = now + kPollIntervalMs;
  Temperature = Or(kNoTemperature, [&] { return device_->GetDouble("CCDTemperature"); });
  CoolerPower = Or(0.0, [&] { return device_->GetDouble("CoolerPower"); });
  SupplyVoltage = 0.0;
  // A set point from the host is written on every poll. SetPoint records it even when the PUT
  // failed.
  if (host_.temperatureSetPoint) {
    if (const std::optional<int32_t> setPoint = host_.temperatureSetPoint()) {
      try {
        device_->PutDouble("SetCCDTemperature", "SetCCDTemperature", *setPoint);
      } catch (const AlpacaError&) {
      }
      SetPoint = *setPoint;
    }
  }
  if (host_.messages) host_.messages->post(MSG_TEMPERATURE_UPDATED);
}

void ASCOM::ShowTemperatureWindow(bool visible) {
  if (host_.showTemperatureWindow) host_.showTemperatureWindow(visible);
}

bool TestConnection(Device& device) {
  try {
    // Success means the connect PUT worked; a failed disconnect afterwards is ignored.
    device.PutBool("Connected", "Connected", true);
  } catch (const AlpacaError&) {
    return false;
  }
  try {
    device.PutBool("Connected", "Connected", false);
  } catch (const AlpacaError&) {
  }
  return true;
}

}  // namespace telvane::alpaca
