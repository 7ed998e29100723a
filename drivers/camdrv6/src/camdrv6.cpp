// The VAV6 driver: its EZ-USB protocol under the common driver core, which holds the state,
// the threads and the exports' generic behaviour.
//
// Threading: as DriverCore. The raw transfer buffer is written only by the readout (one at a
// time); the start counter is an atomic shared by the start (caller's thread) and Cancel.
#include "camdrv6.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camdrv6_internal.h"
#include "telvane/drivers/frame_assembly.h"
#include "telvane/usb/ezusb.h"

namespace telvane::camdrv6 {
namespace {

namespace ez = usb::ezusb;
namespace wire = usb::vav6;
using drivers::ExposureBlock;
using drivers::ExposureRequest;

constexpr int kFramePixels = kFullWidth * kFullHeight;
constexpr int kFramePipe = 1;
constexpr int kCancelPipe = 0;

// Both buffers hold one full unbinned frame (more than the two transferred fields); static
// so no exposure allocates.
uint16_t gRawBuffer[kFramePixels];
uint16_t gImageBuffer[kFramePixels];
static_assert(2 * kFieldPixels <= kFramePixels && kBinnedPixels <= kFramePixels);

constexpr drivers::FrameSizeCode kFrameSizes[] = {{1, 1, 1}, {2, 2, 2}};
constexpr int kBinnings[] = {1, 2};

constexpr drivers::LibraryTraits kTraits{
    .library = "camdrv6",
    .defaultIds = {},
    .simulatedId = wire::kSimulatedId,
    .nameBeforeCheck = kNameBeforeCheck,
    .nameAfterCheck = kNameAfterCheck,
    .copyright = "Telvane VAV6 camera driver (libcamdrv6). Copyright (c) 2026 the Telvane authors.",
    .geometry = {kFullWidth, kFullHeight, kTrimmedWidth, kTrimmedHeight, kTrimmedXOffset,
                 kTrimmedYOffset, kPixelWidthUm, kPixelHeightUm, kFrameSizes},
    .results = drivers::kResultsOneOrNine,
    .highestBufferMode = drivers::kBufferFits16,
    .colourVariant = {.columnParityReversed = true},
    .binnings = kBinnings,
    .verticalBinnings = {},
    .resetSettingsOnOpen = true,
    // Register block and start go out from the exposure call: a camera that does not take
    // the start refuses the call.
    .startOnCaller = true,
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Copies `width` pixels of field row `row` from `column`, zero where the row lies beyond the
// `fieldPixels` the camera transferred for that field.
void CopyFieldRow(const uint16_t* field, int fieldPixels, int lineLength, int row, int column,
                  int width, uint16_t* out) {
  const int64_t first = int64_t{row} * lineLength + column;
  const int64_t available = std::clamp<int64_t>(fieldPixels - first, 0, width);
  if (available > 0) std::memcpy(out, field + first, size_t(available) * sizeof(uint16_t));
  std::fill(out + available, out + width, uint16_t{0});
}

class Vav6Protocol final : public drivers::Protocol {
 public:
  bool Identify(usb::Transport& transport, int* rc) override {
    uint8_t answer[wire::kIdentifyLength] = {};
    *rc = ez::VendorRequest(transport, ez::kDirectionIn, wire::kRequestIdentify, answer,
                            wire::kIdentifyLength);
    // The firmware needs this long before its answer may be relied on.
    Pause(kIdentifyPauseMs);
    return *rc >= wire::kIdentifyLength &&
           std::equal(wire::kIdentification.begin(), wire::kIdentification.end(),
                      answer + wire::kIdentificationOffset);
  }

  std::optional<ExposureBlock> BuildBlock(const ExposureRequest& r) override {
    return BuildRegisterBlock({r.exposureMs, r.binning, r.option, r.gain, r.offset,
                               r.exposureMode});
  }

  bool WriteBlock(usb::Transport& transport, const ExposureBlock& block, int* rc) override {
    ExposureBlock data = block;
    *rc = ez::VendorRequest(transport, ez::kDirectionOut, wire::kRequestRegisters, data.data(),
                            data.size());
    Pause(kBlockPauseMs);
    // A block the camera did not take would expose with the previous one's settings.
    return *rc == static_cast<int>(data.size());
  }

  bool Start(usb::Transport& transport, const ExposureRequest&, int* rc) override {
    uint8_t data = 0;
    starts_.fetch_add(1);
    *rc = ez::VendorRequest(transport, ez::kDirectionOut, wire::kRequestStart, &data, 1);
    return *rc == 1;
  }

  drivers::ReadoutResult ReadFrame(usb::Transport& transport, const ExposureRequest& r,
                                   uint16_t* image, int* rc) override {
    const unsigned timeout = (static_cast<uint32_t>(r.exposureMs) & 0xFFFFFF) + kReadoutMarginMs;
    auto* raw = reinterpret_cast<uint8_t*>(gRawBuffer);
    const uint8_t endpoint = ez::PipeEndpoint(transport, kFramePipe, ez::kBulkInEndpoint);
    if (r.binning == 2) {
      Pause(kBinnedReadPauseMs);
      *rc = ez::ReadExactly(transport, endpoint, raw, wire::kBinnedBytes, timeout);
      if (*rc != wire::kBinnedBytes) return drivers::ReadoutResult::kTransferFailed;
      drivers::SwapBytes16(gRawBuffer, kBinnedPixels);
    } else {
      for (int field = 0; field < 2; ++field) {
        *rc = ez::ReadExactly(transport, endpoint, raw + field * wire::kFieldBytes,
                              wire::kFieldBytes, timeout);
        if (*rc != wire::kFieldBytes) return drivers::ReadoutResult::kTransferFailed;
      }
      drivers::SwapBytes16(gRawBuffer, 2 * kFieldPixels);
    }
    Assemble(r, gRawBuffer, image);
    return drivers::ReadoutResult::kComplete;
  }

  void Cancel(usb::Transport& transport) override {
    // The camera ends the exposure on a write to its bulk OUT endpoint; the firmware wants
    // it twice, a second apart. The second is left out once another exposure has started,
    // which it would cut short.
    const uint8_t data = 0;
    const uint8_t endpoint = ez::PipeEndpoint(transport, kCancelPipe, ez::kBulkOutEndpoint);
    const unsigned startsBefore = starts_.load();
    transport.BulkWrite(endpoint, &data, 1, kCancelTimeoutMs);
    Pause(kCancelRepeatMs);
    if (starts_.load() == startsBefore) transport.BulkWrite(endpoint, &data, 1, kCancelTimeoutMs);
  }

 private:
  std::atomic<unsigned> starts_{0};
};

}  // namespace

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& e) {
  drivers::ExposureBlockFields f;
  f.gain = e.gain;
  f.exposureMs = e.exposureMs;
  f.offset = e.offset;
  f.flags = drivers::kFlagAlways;
  if (e.option == 1) f.flags |= drivers::kFlagHighSpeed;
  if (e.binning == 2) f.flags |= kFlagsBinned2;
  f.readoutMode = static_cast<uint8_t>(e.binning == 2 ? kBinned2ReadoutMode : e.exposureMode);
  const int shift = e.binning == 2 ? 1 : 0;
  f.bytesPerRow = static_cast<uint16_t>((2 * kFullWidth) >> shift);
  f.rows = static_cast<uint16_t>(kFullHeight >> shift);
  return drivers::BuildExposureBlock(f);
}

std::array<uint8_t, wire::kGuideLength> GuideData(int x, int y) {
  uint8_t directions = 0;
  if (x < 0) directions |= wire::kGuideXNegative;
  if (x > 0) directions |= wire::kGuideXPositive;
  if (y < 0) directions |= wire::kGuideYNegative;
  if (y > 0) directions |= wire::kGuideYPositive;
  // Unsigned arithmetic: the doubled length travels in 16 bits and wraps there, and no
  // argument (INT_MIN included) overflows on the way.
  const uint32_t length = 2u * (static_cast<uint32_t>(std::abs(int64_t{x})) +
                                static_cast<uint32_t>(std::abs(int64_t{y})));
  return {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), directions};
}

void Assemble(const ExposureRequest& r, const uint16_t* raw, uint16_t* image) {
  if (r.binning == 2) {
    // Binned rows of 398 pixels after the camera's lead pixels; every row of a region that
    // fits the frame lies inside the transfer.
    const drivers::RawFrame rows{raw + wire::kBinnedLeadPixels, kFullWidth / 2,
                                 (kBinnedPixels - wire::kBinnedLeadPixels) / (kFullWidth / 2)};
    const int firstRow = 2 * ((r.yOffset >> 1) + (r.yStart >> 1));
    drivers::AssembleRows(rows, firstRow, r.xStart + (r.xOffset >> 1), r.width, r.height, image);
    return;
  }
  // Field B (the second transfer) gives the even output rows, field A the odd ones. A field
  // ends inside its last row, so at full height that row is partly (field B: the end of the
  // transfer) or wholly beyond the data: those pixels are 0, never another field's or a
  // previous frame's.
  const uint16_t* fieldA = raw;
  const uint16_t* fieldB = raw + kFieldPixels;
  const int firstRow = (r.yStart >> 1) + r.yOffset;
  const int column = r.xStart + r.xOffset;
  for (int k = 0; k < r.height; ++k) {
    // An odd height's last row continues the pattern (the next field-B row) instead of
    // keeping stale data.
    const uint16_t* field = (k & 1) ? fieldA : fieldB;
    CopyFieldRow(field, kFieldPixels, kFullWidth, firstRow + k / 2, column, r.width,
                 image + size_t(k) * r.width);
  }
}

}  // namespace telvane::camdrv6

namespace telvane::drivers {

DriverCore& LibraryCore() {
  // The protocol outlives the core, whose destructor may still cancel through it.
  static camdrv6::Vav6Protocol protocol;
  static DriverCore core(camdrv6::kTraits, protocol, camdrv6::gImageBuffer);
  return core;
}

}  // namespace telvane::drivers

// ---- VAV6's own export --------------------------------------------------------------------

extern "C" int Guide(int x, int y) {
  // Sent next to a running readout on the same handle: control and bulk pipes are separate.
  if (auto transport = telvane::drivers::LibraryCore().Device()) {
    auto data = telvane::camdrv6::GuideData(x, y);
    telvane::usb::ezusb::VendorRequest(*transport, telvane::usb::ezusb::kDirectionOut,
                                       telvane::usb::vav6::kRequestGuide, data.data(),
                                       data.size());
  }
  return 1;
}
