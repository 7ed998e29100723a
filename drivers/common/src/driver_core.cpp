#include "telvane/drivers/driver_core.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace telvane::drivers {

namespace {
constexpr int kOpened = 0;
constexpr int kNotOpened = 1;
constexpr int kResetGain = 50, kResetOffset = 50, kResetExposureMode = 1;
}  // namespace

DriverCore::DriverCore(const LibraryTraits& traits, Protocol& protocol, std::span<uint16_t> image)
    : traits_(traits),
      protocol_(protocol),
      image_(image),
      frameWidth_(traits.geometry.trimmedWidth),
      frameHeight_(traits.geometry.trimmedHeight),
      xOffset_(traits.geometry.trimmedXOffset),
      yOffset_(traits.geometry.trimmedYOffset),
      roiWidth_(traits.geometry.trimmedWidth),
      roiHeight_(traits.geometry.trimmedHeight),
      name_(traits.nameBeforeCheck) {}

DriverCore::~DriverCore() {
  // Process exit or library unload with a readout running: stop the camera and wait for the
  // worker (its transfers have finite timeouts) rather than let it run on freed state.
  std::lock_guard lock(workerMutex_);
  if (worker_.joinable()) {
    if (exposing_.load()) CancelExposure();
    worker_.join();
  }
}

std::vector<usb::UsbId> DriverCore::Ids() const {
  std::vector<usb::UsbId> ids = usb::IdsFor(traits_.library, traits_.defaultIds);
  if (usb::SimulatorActive()) ids.push_back(traits_.simulatedId);
  return ids;
}

std::shared_ptr<usb::Transport> DriverCore::Device() const {
  std::lock_guard lock(deviceMutex_);
  return device_;
}

void DriverCore::CancelExposure() {
  std::shared_ptr<usb::Transport> transport = Device();
  if (!transport || !exposing_.load()) return;
  {
    std::lock_guard lock(startMutex_);
    cancelRequested_ = true;
    if (!started_) return;  // the readout sees the request and never starts the camera
  }
  protocol_.Cancel(*transport);
}

bool DriverCore::SendBlock(usb::Transport& transport, const ExposureRequest& request, int* rc) {
  const std::optional<ExposureBlock> block = protocol_.BuildBlock(request);
  if (!block) return true;
  std::lock_guard lock(blockMutex_);
  if (lastBlock_ == block) return true;
  // Remember the block only once the camera took it, or a failed write would never be
  // repeated.
  if (!protocol_.WriteBlock(transport, *block, rc)) return false;
  lastBlock_ = block;
  return true;
}

bool DriverCore::StartLocked(usb::Transport& transport, const ExposureRequest& request, int* rc) {
  std::lock_guard lock(startMutex_);
  if (cancelRequested_) return false;
  if (!protocol_.Start(transport, request, rc)) return false;
  started_ = true;
  return true;
}

ReadoutResult DriverCore::Transfer(usb::Transport& transport, const ExposureRequest& request,
                                   int* rc) {
  if (!traits_.startOnCaller) {
    if (!protocol_.BeforeBlock(transport, request, rc)) return ReadoutResult::kControlFailed;
    if (!SendBlock(transport, request, rc)) return ReadoutResult::kControlFailed;
    if (!StartLocked(transport, request, rc)) {
      std::lock_guard lock(startMutex_);
      return cancelRequested_ && !started_ ? ReadoutResult::kCancelledEarly
                                           : ReadoutResult::kStartFailed;
    }
  }
  return protocol_.ReadFrame(transport, request, image_.data(), rc);
}

void DriverCore::Finish(const ExposureRequest& r, ReadoutResult result, int error) {
  if (result != ReadoutResult::kNotOpen) {
    // A failed readout leaves zeros in the region, so the previous frame cannot pass for a
    // new one and no mix of two frames is handed out.
    if (result != ReadoutResult::kComplete) {
      std::fill_n(image_.data(), static_cast<size_t>(r.width) * r.height, uint16_t{0});
    }
    imageWidth_.store(r.width);
    imageHeight_.store(r.height);
  }
  lastResult_.store(result);
  lastError_.store(error);
  exposing_.store(0);
}

ReadoutResult DriverCore::Readout(ExposureRequest r) {
  ReadoutResult result = ReadoutResult::kNotOpen;
  int rc = 0;
  if (std::shared_ptr<usb::Transport> transport = Device()) {
    result = Transfer(*transport, r, &rc);
    if (result == ReadoutResult::kComplete || result == ReadoutResult::kCancelledEarly) rc = 0;
  }
  Finish(r, result, rc);
  return result;
}

bool DriverCore::AcceptsRegion(int xStart, int yStart, int width, int height, int binning,
                               int verticalBinning) const {
  const auto has = [](std::span<const int> list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  const std::span<const int> vertical =
      traits_.verticalBinnings.empty() ? traits_.binnings : traits_.verticalBinnings;
  if (!has(traits_.binnings, binning) || !has(vertical, verticalBinning)) return false;
  // Negative positions or sizes would index outside the raw frame; 64-bit products so huge
  // arguments cannot wrap into range.
  if (xStart < 0 || yStart < 0 || width < 0 || height < 0) return false;
  return int64_t{binning} * (int64_t{xStart} + width) <= frameWidth_.load() &&
         int64_t{verticalBinning} * (int64_t{yStart} + height) <= frameHeight_.load();
}

int DriverCore::Expose(bool threaded, int exposureMs, int xStart, int yStart, int width,
                       int height, int binning, int verticalBinning, int option) {
  const ExposureResults& results = traits_.results;
  if (verticalBinning == 0) verticalBinning = binning;
  if (!AcceptsRegion(xStart, yStart, width, height, binning, verticalBinning)) {
    return results.refused;
  }
  std::shared_ptr<usb::Transport> transport = Device();
  if (!transport) return results.refused;
  int idle = 0;
  if (!exposing_.compare_exchange_strong(idle, 1)) return results.refused;

  ExposureRequest r;
  r.exposureMs = exposureMs;
  r.xStart = xStart;
  r.yStart = yStart;
  r.width = width;
  r.height = height;
  r.binning = binning;
  r.verticalBinning = verticalBinning;
  r.option = option;
  r.gain = gain_.load();
  r.offset = offset_.load();
  r.exposureMode = exposureMode_.load();
  r.xOffset = xOffset_.load();
  r.yOffset = yOffset_.load();
  {
    std::lock_guard lock(startMutex_);
    cancelRequested_ = false;
    started_ = false;
  }

  if (traits_.startOnCaller) {
    // A camera that does not take the start refuses the call: no thread, no flag, the image
    // buffer untouched.
    int rc = 0;
    const bool ok = protocol_.BeforeBlock(*transport, r, &rc) && SendBlock(*transport, r, &rc) &&
                    StartLocked(*transport, r, &rc);
    if (!ok) {
      lastResult_.store(ReadoutResult::kStartFailed);
      lastError_.store(rc);
      exposing_.store(0);
      return results.refused;
    }
  }
  roiX_.store(xStart);
  roiY_.store(yStart);
  roiWidth_.store(width);
  roiHeight_.store(height);

  if (!threaded) {
    return Readout(r) == ReadoutResult::kComplete ? results.done : results.refused;
  }
  std::lock_guard lock(workerMutex_);
  // The previous worker has cleared the flag, so it is finishing or finished.
  if (worker_.joinable()) worker_.join();
  try {
    worker_ = std::thread(&DriverCore::Readout, this, r);
  } catch (const std::system_error&) {
    exposing_.store(0);
    return results.refused;
  }
  return results.started;
}

void DriverCore::StopReadout() {
  if (exposing_.load()) CancelExposure();
  while (exposing_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(workerMutex_);
  if (worker_.joinable()) worker_.join();
}

void DriverCore::ForgetDevice() {
  {
    std::lock_guard lock(deviceMutex_);
    device_.reset();
    openIndex_ = -1;
  }
  // A camera opened next (perhaps re-plugged) has not seen any block yet.
  std::lock_guard lock(blockMutex_);
  lastBlock_.reset();
}

void DriverCore::Close() {
  StopReadout();
  ForgetDevice();
}

int DriverCore::Open(int index) {
  StopReadout();
  ForgetDevice();
  ShowOB(0);
  exposing_.store(0);
  if (traits_.resetSettingsOnOpen) {
    gain_.store(kResetGain);
    offset_.store(kResetOffset);
    exposureMode_.store(kResetExposureMode);
  }
  if (CheckDevice(index) != 1) return kNotOpened;
  std::unique_ptr<usb::Transport> transport = usb::OpenDevice(Ids(), index);
  if (!transport) return kNotOpened;
  std::lock_guard lock(deviceMutex_);
  device_ = std::move(transport);
  openIndex_ = index;
  return kOpened;
}

int DriverCore::CheckDevice(int index) {
  std::shared_ptr<usb::Transport> open;
  {
    std::lock_guard lock(deviceMutex_);
    if (index == openIndex_) open = device_;
  }
  int rc = 0;
  if (open) {
    // The open camera holds the interface, so a second handle could not be used; ask through
    // the open one. A readout in progress proves the camera is there.
    name_.store(traits_.nameAfterCheck);
    if (exposing_.load()) return 1;
    const bool match = protocol_.Identify(*open, &rc);
    if (rc != usb::kErrorNoDevice) return match;
    // Unplugged since it was opened: whatever is at this index now gets a fresh look.
  }
  std::unique_ptr<usb::Transport> transport = usb::OpenDevice(Ids(), index);
  if (!transport) return 0;
  name_.store(traits_.nameAfterCheck);
  return protocol_.Identify(*transport, &rc);
}

void DriverCore::PixSize(int bin, double* width, double* height) const {
  if (width) *width = traits_.geometry.pixelWidthUm * bin;
  if (height) *height = traits_.geometry.pixelHeightUm * bin;
}

void DriverCore::FrameSize(int mode, int* width, int* height) const {
  int w = -1, h = -1;
  for (const FrameSizeCode& code : traits_.geometry.frameSizes) {
    if (code.code != mode) continue;
    w = frameWidth_.load() / code.widthDivisor;
    h = frameHeight_.load() / code.heightDivisor;
  }
  if (width) *width = w;
  if (height) *height = h;
}

void DriverCore::ShowOB(int on) {
  const SensorGeometry& g = traits_.geometry;
  const bool full = on != 0;
  const int width = full ? g.fullWidth : g.trimmedWidth;
  const int height = full ? g.fullHeight : g.trimmedHeight;
  frameWidth_.store(width);
  frameHeight_.store(height);
  xOffset_.store(full ? 0 : g.trimmedXOffset);
  yOffset_.store(full ? 0 : g.trimmedYOffset);
  roiX_.store(0);
  roiY_.store(0);
  roiWidth_.store(width);
  roiHeight_.store(height);
}

void DriverCore::SetBufferMode(int mode) {
  bufferMode_.store(ClampBufferMode(mode, traits_.highestBufferMode));
}

void DriverCore::GetBuffer(void* destination, int count) const {
  if (!destination || count <= 0) return;
  const size_t pixels = std::min<size_t>(static_cast<size_t>(count), image_.size());
  auto* out = static_cast<uint8_t*>(destination);
  const int mode = bufferMode_.load();
  if (mode == kBufferColour24) {
    ReconstructColour(colourMode_.load(), traits_.colourVariant, image_.data(),
                      imageWidth_.load(), imageHeight_.load(), out, pixels);
  } else {
    ConvertPixels(mode, image_.data(), pixels, out);
  }
}

}  // namespace telvane::drivers
