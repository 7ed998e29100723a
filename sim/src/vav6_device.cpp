/*
 * Simulates two cameras of one family over USB. Control requests latch a register block, and a
 * start request hands the latched block's exposure time to the base class's BeginExposure. When
 * the base class asks for a frame, each subclass renders sky or a test pattern and packs it into
 * big-endian wire bytes in its own layout. The family class holds the shared state under mutex_:
 * the options, the last latched block, the block of the running exposure and a frame counter that
 * TakeExposure advances. VAV6 splits unbinned frames into two interlaced fields, while DAV6 sends
 * one field whose rows start at offsets from a row layout table.
 */
#include "telvane/sim/vav6_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvane::sim {
namespace {

namespace block = drivers;
namespace wire = usb::vav6;
namespace dav6 = usb::dav6;

// VAV6 bins only when both bits are set; either bit alone leaves the frame unbinned there.
constexpr uint8_t kFlagsBin2 = block::kFlagHorizontalBin2 | block::kFlagVerticalBin2;
// The wire sizes are in bytes and each pixel takes two, so these are pixel counts.
constexpr int kFieldPixels = wire::kFieldBytes / 2;
constexpr int kBinnedPixels = wire::kBinnedBytes / 2;

// Replaces the sensor size in a copy of the sky parameters so the renderer draws this camera's
// full sensor.
SkyParams WithSensor(SkyParams sky, int width, int height) {
  sky.sensorWidth = width;
  sky.sensorHeight = height;
  return sky;
}

// Exposure time is a 24-bit big-endian value in three bytes; for example 0x00, 0x01, 0xF4 gives
// 500 ms.
uint32_t ExposureMs(const block::ExposureBlock& b) {
  return uint32_t(b[block::kBlockExposureMs]) << 16 |
         uint32_t(b[block::kBlockExposureMs + 1]) << 8 | b[block::kBlockExposureMs + 2];
}

// No bounds check: callers keep index below half the buffer size.
void Put(uint8_t* wireBytes, int index, uint16_t v) {
  wireBytes[2 * index] = uint8_t(v >> 8);  // high byte first
  wireBytes[2 * index + 1] = uint8_t(v);
}

// Fills the whole buffer by wire pixel index, including any lead pixels, so the pattern ignores
// the frame layout.
void PutTestPattern(std::vector<uint8_t>& wireBytes) {
  const int pixels = int(wireBytes.size() / 2);
  for (int i = 0; i < pixels; ++i) Put(wireBytes.data(), i, Vav6FamilyDevice::TestPattern(i));
}

}  // namespace

// ---- the family ---------------------------------------------------------------------------

Vav6FamilyDevice::Vav6FamilyDevice(Options options, int sensorWidth, int sensorHeight)
    : SimulatedDevice(usb::kEzusbBulkIn, usb::kEzusbBulkOut, options.timeScale),
      options_(std::move(options)),
      sky_(std::make_unique<SkyRenderer>(WithSensor(options_.sky, sensorWidth, sensorHeight))) {}

Vav6FamilyDevice::~Vav6FamilyDevice() = default;

// Wraps modulo 65536, and the index >> 16 term shifts the sequence each 65536 pixels; for example
// index 0 gives 0x0101 and index 1 gives 0x0104.
uint16_t Vav6FamilyDevice::TestPattern(int index) {
  return uint16_t(uint32_t(index) * 3u + (uint32_t(index) >> 16) + 0x0101u);
}

// Returns the number of bytes of the data stage, or a negative usb error code.
int Vav6FamilyDevice::HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) {
  const bool in = (record.requestType & usb::kRequestDirectionIn) != 0;
  // The firmware stalls control requests it does not know or whose data stage is wrong.
  int result = usb::kErrorPipe;
  switch (record.request) {
    case wire::kRequestIdentify:
      if (in && data) {
        // Apart from the two leading bytes and the copied identification, the answer is zero.
        uint8_t answer[wire::kIdentifyLength] = {0x00, 0x0A};
        std::copy(wire::kIdentification.begin(), wire::kIdentification.end(),
                  answer + wire::kIdentificationOffset);
        // A shorter IN stage truncates the answer, and the bytes sent are also kept in
        // record.data.
        result = std::min<int>(length, wire::kIdentifyLength);
        std::memcpy(data, answer, size_t(result));
        record.data.assign(data, data + result);
      }
      break;
    case wire::kRequestRegisters:
      // Only an OUT stage of exactly the block length is latched; any other length stalls and
      // keeps the previous block.
      if (!in && data && length == wire::kRegisterBlockLength) {
        block::ExposureBlock b;
        std::memcpy(b.data(), data, b.size());
        block_ = b;
        result = length;
      }
      break;
    case wire::kRequestGuide:
      // The guide request is accepted at its exact length but changes no state.
      if (!in && data && length == wire::kGuideLength) result = length;
      break;
    case wire::kRequestStart:
      if (!in) {
        // A start with no block latched yet uses a value-initialised block.
        const block::ExposureBlock b = block_.value_or(block::ExposureBlock{});
        // The block is copied into exposureBlock_ only when the exposure begins, so register
        // writes during an exposure do not change the frame being taken.
        if (BeginExposure(ExposureMs(b), 1) == 0) {
          exposureBlock_ = b;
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

// Post-increments the counter, so each rendered frame gets its own frame number for the renderer.
Vav6FamilyDevice::Exposure Vav6FamilyDevice::TakeExposure() {
  return {exposureBlock_, options_.source, frames_++};
}

// The caller holds lock on entry; it is released while rendering and held again on return, so
// state read before the call may have changed after it.
std::vector<uint16_t> Vav6FamilyDevice::RenderSky(std::unique_lock<std::mutex>& lock,
                                                  double integratedMs, int binning,
                                                  uint64_t frameNumber) {
  const SkyParams& p = sky_->Params();
  std::vector<uint16_t> image(size_t(p.sensorWidth / binning) * (p.sensorHeight / binning));
  // Rendering takes milliseconds: unlocked, so a cancel or a fault injection is not held up.
  lock.unlock();
  sky_->Render(integratedMs / 1000.0, binning, frameNumber, image.data());
  lock.lock();
  return image;
}

void Vav6FamilyDevice::SetSource(Source source) {
  std::lock_guard lock(mutex_);
  options_.source = source;
}

std::optional<drivers::ExposureBlock> Vav6FamilyDevice::LastRegisterBlock() const {
  std::lock_guard lock(mutex_);
  return block_;
}

// ---- VAV6 ---------------------------------------------------------------------------------

Vav6Device::Vav6Device(Options options)
    : Vav6FamilyDevice(std::move(options), wire::kSensorWidth, wire::kSensorHeight) {}

SimulatedDevice::Frame Vav6Device::RenderFrame(std::unique_lock<std::mutex>& lock,
                                               double integratedMs) {
  // Read while the lock is still held, before RenderSky releases it.
  const Exposure e = TakeExposure();
  const bool binned = (e.block[block::kBlockFlags] & kFlagsBin2) == kFlagsBin2;
  const int binning = binned ? 2 : 1;
  const int width = wire::kSensorWidth / binning;
  const int height = wire::kSensorHeight / binning;

  Frame frame;
  // Binned frames are one field of kBinnedBytes, and unbinned frames are two fields of kFieldBytes
  // each; the zero fill leaves every pixel not written at zero.
  frame.fields = binned ? 1 : 2;
  frame.fieldBytes = binned ? wire::kBinnedBytes : wire::kFieldBytes;
  frame.wire.assign(frame.fieldBytes * frame.fields, 0);
  if (e.source == Source::kTestPattern) {
    PutTestPattern(frame.wire);
    return frame;
  }
  const std::vector<uint16_t> image = RenderSky(lock, integratedMs, binning, e.frameNumber);
  uint8_t* out = frame.wire.data();
  if (binned) {
    // Binned pixels start after kBinnedLeadPixels zero lead pixels and are cut to what fits in the
    // field.
    const int pixels = std::min(width * height, kBinnedPixels - wire::kBinnedLeadPixels);
    for (int i = 0; i < pixels; ++i) Put(out, wire::kBinnedLeadPixels + i, image[size_t(i)]);
    return frame;
  }
  // Field A (first) carries the odd sensor rows, field B the even ones; each stops after
  // kFieldPixels pixels, inside its last row.
  for (int f = 0; f < 2; ++f) {
    // Field 0 takes sensor rows 1, 3, 5 and so on, field 1 takes rows 0, 2, 4; k counts rows
    // within the field.
    const int firstRow = f == 0 ? 1 : 0;
    const int base = f * kFieldPixels;
    for (int k = 0; k < height / 2; ++k) {
      const int row = 2 * k + firstRow;
      for (int c = 0; c < width; ++c) {
        const int at = k * width + c;
        // Once the field is full, this row and every later row stop at once, because at only
        // grows.
        if (at >= kFieldPixels) break;
        Put(out, base + at, image[size_t(row) * width + c]);
      }
    }
  }
  return frame;
}

// ---- DAV6/255 -----------------------------------------------------------------------------

Dav6Device::Dav6Device(Options options)
    : Vav6FamilyDevice(std::move(options), dav6::kSensorWidth, dav6::kSensorHeight) {}

SimulatedDevice::Frame Dav6Device::RenderFrame(std::unique_lock<std::mutex>& lock,
                                               double integratedMs) {
  const Exposure e = TakeExposure();
  // Each bin flag acts on its own axis: horizontal alone halves lineLength and keeps every row.
  const int hbin = (e.block[block::kBlockFlags] & block::kFlagHorizontalBin2) ? 2 : 1;
  const int vbin = (e.block[block::kBlockFlags] & block::kFlagVerticalBin2) ? 2 : 1;
  const int lineLength = dav6::kSensorWidth / hbin;
  const int rows = dav6::kSensorHeight / vbin;
  const int pixels = lineLength * rows;

  Frame frame;
  frame.fields = 1;
  frame.fieldBytes = size_t(pixels) * 2;
  frame.wire.assign(frame.fieldBytes, 0);
  if (e.source == Source::kTestPattern) {
    PutTestPattern(frame.wire);
    return frame;
  }
  // Rendered at full resolution; binning happens below by summing sensor pixels.
  const std::vector<uint16_t> sensor = RenderSky(lock, integratedMs, 1, e.frameNumber);
  // Binned pixels sum their sensor pixels, saturating like the converter.
  const auto binned = [&](int row, int col) {
    uint32_t sum = 0;
    for (int dy = 0; dy < vbin; ++dy)
      for (int dx = 0; dx < hbin; ++dx)
        sum += sensor[size_t(row * vbin + dy) * dav6::kSensorWidth + col * hbin + dx];
    return uint16_t(std::min<uint32_t>(sum, 0xFFFF));
  };
  // Row start offsets for this binning come from the layout table.
  const dav6::RowLayout* layout = dav6::FindRowLayout(vbin, hbin);
  uint8_t* out = frame.wire.data();
  for (int row = 0; row < rows; ++row) {
    // Vertically binned rows follow one another from evenRows; unbinned even rows go from evenRows
    // and odd rows from oddRows. For example, unbinned row 4 starts at evenRows + 2 * lineLength
    // and row 3 at oddRows + lineLength.
    const int start = vbin == 2 || row % 2 == 0
                          ? layout->evenRows + (vbin == 2 ? row : row / 2) * lineLength
                          : layout->oddRows + row / 2 * lineLength;
    for (int c = 0; c < lineLength; ++c) {
      const int at = start + c;
      // Pixels whose offset falls outside the frame are dropped, so a layout offset may be
      // negative or reach past the end.
      if (at >= 0 && at < pixels) Put(out, at, binned(row, c));
    }
  }
  return frame;
}

}  // namespace telvane::sim
