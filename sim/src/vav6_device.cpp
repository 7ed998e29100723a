#include "telvane/sim/vav6_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvane::sim {
namespace {

namespace block = drivers;
namespace wire = usb::vav6;

constexpr uint8_t kFlagsBin2 = block::kFlagHorizontalBin2 | block::kFlagVerticalBin2;
constexpr int kFieldPixels = wire::kFieldBytes / 2;
constexpr int kBinnedPixels = wire::kBinnedBytes / 2;

SkyParams WithSensor(SkyParams sky, int width, int height) {
  sky.sensorWidth = width;
  sky.sensorHeight = height;
  return sky;
}

uint32_t ExposureMs(const block::ExposureBlock& b) {
  return uint32_t(b[block::kBlockExposureMs]) << 16 |
         uint32_t(b[block::kBlockExposureMs + 1]) << 8 | b[block::kBlockExposureMs + 2];
}

void Put(uint8_t* wireBytes, int index, uint16_t v) {
  wireBytes[2 * index] = uint8_t(v >> 8);  // high byte first
  wireBytes[2 * index + 1] = uint8_t(v);
}

// The requests both models answer; begin(ms) starts the exposure (0, or -1 for a failed
// start).
template <typename Begin>
int FamilyControl(SimulatedDevice::ControlRecord& record, uint8_t* data, uint16_t length,
                  std::optional<block::ExposureBlock>& stored, block::ExposureBlock& latched,
                  Begin begin) {
  const bool in = (record.requestType & usb::kRequestDirectionIn) != 0;
  int result = usb::kErrorPipe;
  switch (record.request) {
    case wire::kRequestIdentify:
      if (in && data) {
        uint8_t answer[wire::kIdentifyLength] = {0x00, 0x0A};
        std::copy(wire::kIdentification.begin(), wire::kIdentification.end(),
                  answer + wire::kIdentificationOffset);
        result = std::min<int>(length, wire::kIdentifyLength);
        std::memcpy(data, answer, size_t(result));
        record.data.assign(data, data + result);
      }
      break;
    case wire::kRequestRegisters:
      if (!in && data && length == wire::kRegisterBlockLength) {
        block::ExposureBlock b;
        std::memcpy(b.data(), data, b.size());
        stored = b;
        result = length;
      }
      break;
    case wire::kRequestGuide:
      if (!in && data && length == wire::kGuideLength) result = length;
      break;
    case wire::kRequestStart:
      if (!in) {
        const block::ExposureBlock b = stored.value_or(block::ExposureBlock{});
        if (begin(ExposureMs(b)) == 0) {
          latched = b;
          result = length;
        } else {
          result = usb::kErrorIo;
        }
      }
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

Vav6Device::Vav6Device() : Vav6Device(Options{}) {}

Vav6Device::Vav6Device(Options options)
    : SimulatedDevice(usb::kEzusbBulkIn, usb::kEzusbBulkOut, options.timeScale),
      options_(std::move(options)),
      sky_(std::make_unique<SkyRenderer>(
          WithSensor(options_.sky, wire::kSensorWidth, wire::kSensorHeight))) {}

Vav6Device::~Vav6Device() = default;

uint16_t Vav6Device::TestPattern(int index) {
  return uint16_t(uint32_t(index) * 3u + (uint32_t(index) >> 16) + 0x0101u);
}

int Vav6Device::HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) {
  return FamilyControl(record, data, length, block_, exposureBlock_,
                       [this](uint32_t ms) { return BeginExposure(ms, 1); });
}

SimulatedDevice::Frame Vav6Device::RenderFrame(std::unique_lock<std::mutex>& lock,
                                               double integratedMs) {
  const block::ExposureBlock b = exposureBlock_;
  const Source source = options_.source;
  const uint64_t frameNumber = frames_++;
  const bool binned = (b[block::kBlockFlags] & kFlagsBin2) == kFlagsBin2;
  const int binning = binned ? 2 : 1;
  const int width = wire::kSensorWidth / binning;
  const int height = wire::kSensorHeight / binning;

  Frame frame;
  frame.fields = binned ? 1 : 2;
  frame.fieldBytes = binned ? wire::kBinnedBytes : wire::kFieldBytes;
  frame.wire.assign(frame.fieldBytes * frame.fields, 0);
  uint8_t* out = frame.wire.data();

  if (source == Source::kTestPattern) {
    const int pixels = int(frame.wire.size() / 2);
    for (int i = 0; i < pixels; ++i) Put(out, i, TestPattern(i));
    return frame;
  }
  std::vector<uint16_t> image(size_t(width) * height);
  lock.unlock();
  sky_->Render(integratedMs / 1000.0, binning, frameNumber, image.data());
  lock.lock();
  if (binned) {
    const int pixels = std::min(width * height, kBinnedPixels - wire::kBinnedLeadPixels);
    for (int i = 0; i < pixels; ++i) Put(out, wire::kBinnedLeadPixels + i, image[size_t(i)]);
    return frame;
  }
  // Field A (first) carries the odd sensor rows, field B the even ones; each stops after
  // kFieldPixels pixels, inside its last row.
  for (int f = 0; f < 2; ++f) {
    const int firstRow = f == 0 ? 1 : 0;
    const int base = f * kFieldPixels;
    for (int k = 0; k < height / 2; ++k) {
      const int row = 2 * k + firstRow;
      for (int c = 0; c < width; ++c) {
        const int at = k * width + c;
        if (at >= kFieldPixels) break;
        Put(out, base + at, image[size_t(row) * width + c]);
      }
    }
  }
  return frame;
}

void Vav6Device::SetSource(Source source) {
  std::lock_guard lock(mutex_);
  options_.source = source;
}

std::optional<drivers::ExposureBlock> Vav6Device::LastRegisterBlock() const {
  std::lock_guard lock(mutex_);
  return block_;
}

}  // namespace telvane::sim

namespace telvane::sim {

namespace dav6 = usb::dav6;

Dav6Device::Dav6Device() : Dav6Device(Options{}) {}

Dav6Device::Dav6Device(Options options)
    : SimulatedDevice(usb::kEzusbBulkIn, usb::kEzusbBulkOut, options.timeScale),
      options_(std::move(options)),
      sky_(std::make_unique<SkyRenderer>(
          WithSensor(options_.sky, dav6::kSensorWidth, dav6::kSensorHeight))) {}

Dav6Device::~Dav6Device() = default;

int Dav6Device::HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) {
  return FamilyControl(record, data, length, block_, exposureBlock_,
                       [this](uint32_t ms) { return BeginExposure(ms, 1); });
}

SimulatedDevice::Frame Dav6Device::RenderFrame(std::unique_lock<std::mutex>& lock,
                                               double integratedMs) {
  const block::ExposureBlock b = exposureBlock_;
  const Source source = options_.source;
  const uint64_t frameNumber = frames_++;
  const int hbin = (b[block::kBlockFlags] & block::kFlagHorizontalBin2) ? 2 : 1;
  const int vbin = (b[block::kBlockFlags] & block::kFlagVerticalBin2) ? 2 : 1;
  const int lineLength = dav6::kSensorWidth / hbin;
  const int rows = dav6::kSensorHeight / vbin;
  const int pixels = lineLength * rows;

  Frame frame;
  frame.fields = 1;
  frame.fieldBytes = size_t(pixels) * 2;
  frame.wire.assign(frame.fieldBytes, 0);
  uint8_t* out = frame.wire.data();
  if (source == Source::kTestPattern) {
    for (int i = 0; i < pixels; ++i) Put(out, i, TestPattern(i));
    return frame;
  }
  std::vector<uint16_t> sensor(size_t(dav6::kSensorWidth) * dav6::kSensorHeight);
  lock.unlock();
  sky_->Render(integratedMs / 1000.0, 1, frameNumber, sensor.data());
  lock.lock();
  // Binned pixels sum their sensor pixels, saturating like the converter.
  const auto binned = [&](int row, int col) {
    uint32_t sum = 0;
    for (int dy = 0; dy < vbin; ++dy)
      for (int dx = 0; dx < hbin; ++dx)
        sum += sensor[size_t(row * vbin + dy) * dav6::kSensorWidth + col * hbin + dx];
    return uint16_t(std::min<uint32_t>(sum, 0xFFFF));
  };
  const dav6::RowLayout* layout = dav6::FindRowLayout(vbin, hbin);
  for (int row = 0; row < rows; ++row) {
    const int start = vbin == 2 || row % 2 == 0
                          ? layout->evenRows + (vbin == 2 ? row : row / 2) * lineLength
                          : layout->oddRows + row / 2 * lineLength;
    for (int c = 0; c < lineLength; ++c) {
      const int at = start + c;
      if (at >= 0 && at < pixels) Put(out, at, binned(row, c));
    }
  }
  return frame;
}

void Dav6Device::SetSource(Source source) {
  std::lock_guard lock(mutex_);
  options_.source = source;
}

std::optional<drivers::ExposureBlock> Dav6Device::LastRegisterBlock() const {
  std::lock_guard lock(mutex_);
  return block_;
}

}  // namespace telvane::sim
