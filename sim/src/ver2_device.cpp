/*
 * Simulates the VER2 camera over USB. Control requests latch a register block and two delay
 * parameters. A start begins an exposure with the latched block, passing 2 to BeginExposure for
 * the VBE and long-exposure readout modes and 1 otherwise. RenderFrame sizes the frame from the
 * block's bytes-per-row and row count and fills it with either a test pattern or sky rendered with
 * a bias and gain taken from the block. Unbinned frames are split into two interlaced fields.
 * State read by other threads is guarded by mutex_, and rendering runs with the lock released.
 */
#include "telvane/sim/ver2_device.h"

#include <algorithm>
#include <cstring>

#include "telvane/drivers/register_block_layout.h"

namespace telvane::sim {
namespace {

namespace block = drivers;
namespace wire = usb::ver2;

// Binning 2 needs both flags; either one alone gives binning 1.
constexpr uint8_t kFlagsBin2 = block::kFlagHorizontalBin2 | block::kFlagVerticalBin2;

// Offset byte and gain byte of the driver's defaults (offset 50 + 60, gain 50 * 63 / 100):
// the sky's own bias and conversion gain apply there.
constexpr int kNominalOffsetByte = 110;
// Each offset byte step away from 110 moves the bias by 8 ADU; for example, offset byte 112 adds
// 16 ADU.
constexpr double kAduPerOffsetStep = 8.0;
// ePerAdu scales by 63 / (gain + 31.5): gain byte 0 doubles it and gain byte 94.5 would halve it.
constexpr double kGainMidpoint = 31.5;

// The sensor size is always the camera's own; the colour option replaces the mosaic, and otherwise
// the sky's mosaic is kept.
SkyParams ForVer2(SkyParams sky, bool colour) {
  sky.sensorWidth = Ver2Device::kSensorWidth;
  sky.sensorHeight = Ver2Device::kSensorHeight;
  if (colour) sky.mosaic = kCmygMosaic;
  return sky;
}

// A 24-bit big-endian millisecond count in three bytes.
uint32_t ExposureMs(const Ver2Device::Block& b) {
  return uint32_t(b[block::kBlockExposureMs]) << 16 |
         uint32_t(b[block::kBlockExposureMs + 1]) << 8 | b[block::kBlockExposureMs + 2];
}

}  // namespace

Ver2Device::Ver2Device() : Ver2Device(Options{}) {}

Ver2Device::Ver2Device(Options options)
    : SimulatedDevice(kEndpointFrame, kEndpointCancel, options.timeScale),
      options_(std::move(options)),
      sky_(std::make_unique<SkyRenderer>(ForVer2(options_.sky, options_.colour))) {}

Ver2Device::~Ver2Device() = default;

// Wraps modulo 65536; for example row 1, column 0 gives 2141 + 0x0101 = 0x095E.
uint16_t Ver2Device::TestPattern(int row, int column) {
  return uint16_t(uint32_t(row) * 2141u + uint32_t(column) + 0x0101u);
}

int Ver2Device::HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) {
  const bool in = (record.requestType & usb::kRequestDirectionIn) != 0;
  // The firmware stalls control requests it does not know or whose data stage is wrong.
  int result = usb::kErrorPipe;
  switch (record.request) {
    case kRequestIdentify:
      if (in && data) {
        uint8_t answer[kIdentifyLength] = {0x00, 0x0A};
        std::copy(wire::kIdentification.begin(), wire::kIdentification.end(),
                  answer + wire::kIdentificationOffset);
        // Forces a zero at the terminator offset even if the copied identification reaches it.
        answer[wire::kIdentifyTerminatorOffset] = 0;
        result = std::min<int>(length, kIdentifyLength);
        std::memcpy(data, answer, size_t(result));
        record.data.assign(data, data + result);
      }
      break;
    case kRequestRegisterBlock:
      if (!in && data && length == kRegisterBlockLength) {
        Block b;
        std::memcpy(b.data(), data, b.size());
        block_ = b;
        result = length;
      }
      break;
    case kRequestDelay:
      if (!in && data && length == wire::kDelayParametersLength) {
        // Two little-endian 16-bit values; for example bytes 0x10, 0x27, 0, 0 give {10000, 0}.
        delay_ = {uint16_t(data[0] | data[1] << 8), uint16_t(data[2] | data[3] << 8)};
        result = length;
      }
      break;
    case kRequestStart:
      if (!in) {
        const Block latched = block_.value_or(Block{});
        // The readout mode of the latched block decides the second argument to BeginExposure.
        const uint8_t mode = latched[block::kBlockReadoutMode];
        const bool vbe = mode == wire::kReadoutModeVbe || mode == wire::kReadoutModeLongExposure;
        if (BeginExposure(ExposureMs(latched), vbe ? 2 : 1) == 0) {
          // Copied only on success, so later register writes leave the running exposure alone.
          exposureBlock_ = latched;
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

SimulatedDevice::Frame Ver2Device::RenderFrame(std::unique_lock<std::mutex>& lock,
                                               double integratedMs) {
  // Exposure state is copied while the lock is held, before rendering releases it.
  const Block b = exposureBlock_;
  const Source source = options_.source;
  const uint64_t frameNumber = frames_++;

  const int binning = (b[block::kBlockFlags] & kFlagsBin2) == kFlagsBin2 ? 2 : 1;
  // The camera sends what the block asks for, but never more than its sensor holds.
  const int width =
      std::min<int>((b[block::kBlockBytesPerRow] << 8 | b[block::kBlockBytesPerRow + 1]) / 2,
                    kSensorWidth / binning);
  // Width is half the big-endian bytes-per-row and rows is the big-endian row count; a zero in
  // either gives an empty frame below.
  const int rows = std::min<int>(b[block::kBlockRows] << 8 | b[block::kBlockRows + 1],
                                 kSensorHeight);
  const int fields = binning == 1 ? 2 : 1;
  // With two fields an odd row count drops the last row: 781 rows send 390 per field.
  const int rowsPerField = rows / fields;

  Frame frame;
  frame.wire.resize(size_t(width) * 2 * rowsPerField * fields);
  frame.fieldBytes = size_t(width) * 2 * rowsPerField;
  frame.fields = size_t(fields);
  // An empty frame skips rendering altogether.
  if (frame.wire.empty()) return frame;

  const int imageWidth = kSensorWidth / binning;
  const int imageHeight = kSensorHeight / binning;
  std::vector<uint16_t> image;
  // For the test pattern, image stays empty and only TestPattern is read below.
  if (source == Source::kSky) {
    image.resize(size_t(imageWidth) * imageHeight);
    // The bias is clamped at zero, so a low offset byte cannot make it negative.
    const double bias =
        std::max(0.0, options_.sky.bias +
                          (b[block::kBlockOffset] - kNominalOffsetByte) * kAduPerOffsetStep);
    const double ePerAdu = options_.sky.electronsPerAdu * 2.0 * kGainMidpoint /
                           (b[block::kBlockGain] + kGainMidpoint);
    // Rendering takes tens of milliseconds: do it unlocked so a cancel or a fault injection
    // from another thread is not held up.
    lock.unlock();
    sky_->SetConversion(bias, ePerAdu);
    sky_->Render(integratedMs / 1000.0, binning, frameNumber, image.data());
    lock.lock();
  }
  uint8_t* out = frame.wire.data();
  for (int f = 0; f < fields; ++f) {
    for (int k = 0; k < rowsPerField; ++k) {
      // Unbinned, field 0 carries rows 0, 2, 4 and field 1 rows 1, 3, 5; binned, the one field
      // carries every row in order.
      const int row = k * fields + f;
      for (int c = 0; c < width; ++c) {
        // Indexing with imageWidth as the stride crops the right side when the block asks for
        // fewer columns.
        const uint16_t v = source == Source::kTestPattern ? TestPattern(row, c)
                                                          : image[size_t(row) * imageWidth + c];
        *out++ = uint8_t(v >> 8);  // high byte first
        *out++ = uint8_t(v);
      }
    }
  }
  return frame;
}

void Ver2Device::SetSource(Source source) {
  std::lock_guard lock(mutex_);
  options_.source = source;
}

std::optional<Ver2Device::Block> Ver2Device::LastRegisterBlock() const {
  std::lock_guard lock(mutex_);
  return block_;
}

std::array<uint16_t, 2> Ver2Device::DelayParameters() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

}  // namespace telvane::sim
