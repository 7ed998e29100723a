// The VER2 driver: its EZ-USB protocol under the common driver core, which holds the state,
// the threads and the exports' generic behaviour.
//
// Threading: as DriverCore. The protocol object keeps no state of its own beyond the raw
// transfer buffer, which only the readout (one at a time) writes.
#include "camdrv2.h"

#include <algorithm>
#include <cstring>

#include "camdrv2_internal.h"
#include "telvane/drivers/frame_assembly.h"
#include "telvane/usb/ezusb.h"
#include "telvane/usb/model_ids.h"

namespace telvane::camdrv2 {
namespace {

namespace ez = usb::ezusb;
using drivers::ExposureBlock;
using drivers::ExposureRequest;

constexpr int kFramePixels = kFullWidth * kFullHeight;
// The firmware's pipes: the frame is read from pipe index 1, the cancel written to pipe 0.
constexpr int kFramePipe = 1;
constexpr int kCancelPipe = 0;

// Both buffers hold one full unbinned frame; static so no exposure allocates.
uint16_t gRawBuffer[kFramePixels];
uint16_t gImageBuffer[kFramePixels];

constexpr drivers::FrameSizeCode kFrameSizes[] = {{1, 1, 1}, {2, 2, 2}};
constexpr int kBinnings[] = {1, 2};

constexpr drivers::LibraryTraits kTraits{
    .library = "camdrv2",
    .defaultIds = {},
    .simulatedId = usb::kVer2SimulatedId,
    .nameBeforeCheck = kNameBeforeCheck,
    .nameAfterCheck = kNameAfterCheck,
    .copyright = "Telvane VER2 camera driver (libcamdrv2). Copyright (c) 2026 the Telvane authors.",
    .geometry = {kFullWidth, kFullHeight, kTrimmedWidth, kTrimmedHeight, kTrimmedXOffset,
                 kTrimmedYOffset, kPixelSizeUm, kPixelSizeUm, kFrameSizes},
    .results = drivers::kResultsZeroOrOne,
    .highestBufferMode = drivers::kBufferFits16,
    .colourVariant = {},
    .binnings = kBinnings,
    .verticalBinnings = {},
    .resetSettingsOnOpen = true,
    // The camera writes happen at the beginning of the readout routine.
    .startOnCaller = false,
};

ExposureSettings Settings(const ExposureRequest& r) {
  return {r.exposureMs, r.binning, r.option, r.gain, r.offset, r.exposureMode};
}

int SendDelays(usb::Transport& transport, int first, int second) {
  uint8_t data[4] = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                     static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
  return ez::VendorRequest(transport, ez::kDirectionOut, kRequestDelays, data, sizeof data);
}

void Assemble(const ExposureRequest& r, uint16_t* image) {
  if (r.binning == 1) {
    const uint16_t* fieldA = gRawBuffer;
    const uint16_t* fieldB = gRawBuffer + static_cast<size_t>(kFieldRows) * kFullWidth;
    const int firstRow = (r.yStart >> 1) + r.yOffset;
    const int column = r.xStart + r.xOffset;
    drivers::AssembleFieldsFromBigEndian(fieldA, fieldB, kFullWidth, firstRow, column, r.width,
                                         r.height, image);
    if (r.height & 1) {
      // The pair loop leaves an odd last row; it is the next field-A row, which always lies
      // inside the field for a region that fits the frame.
      const size_t last = static_cast<size_t>(r.height - 1) * r.width;
      const uint16_t* row = fieldA + static_cast<size_t>(firstRow + r.height / 2) * kFullWidth;
      drivers::SwapCopy16(row + column, static_cast<size_t>(r.width), image + last);
    }
  } else {
    const drivers::RawFrame raw{gRawBuffer, kFullWidth / 2, kFieldRows};
    const int firstRow = 2 * ((r.yOffset >> 1) + (r.yStart >> 1));
    drivers::AssembleRowsFromBigEndian(raw, firstRow, r.xStart + (r.xOffset >> 1), r.width,
                                       r.height, image);
  }
}

class Ver2Protocol final : public drivers::Protocol {
 public:
  bool Identify(usb::Transport& transport, int* rc) override {
    uint8_t answer[kIdentifyLength] = {};
    *rc = ez::VendorRequest(transport, ez::kDirectionIn, kRequestIdentify, answer,
                            kIdentifyLength);
    return *rc >= kIdentifyLength &&
           std::equal(kIdentification.begin(), kIdentification.end(),
                      answer + kIdentificationOffset) &&
           answer[kIdentifyTerminatorOffset] == 0;
  }

  bool BeforeBlock(usb::Transport& transport, const ExposureRequest&, int* rc) override {
    *rc = SendDelays(transport, kDelayFirst, kDelaySecond);
    return *rc >= 0;
  }

  std::optional<ExposureBlock> BuildBlock(const ExposureRequest& r) override {
    return BuildRegisterBlock(Settings(r));
  }

  bool WriteBlock(usb::Transport& transport, const ExposureBlock& block, int* rc) override {
    ExposureBlock data = block;
    *rc = ez::VendorRequest(transport, ez::kDirectionOut, kRequestRegisters, data.data(),
                            data.size());
    return *rc == static_cast<int>(data.size());
  }

  bool Start(usb::Transport& transport, const ExposureRequest&, int* rc) override {
    uint8_t data = 0;
    *rc = ez::VendorRequest(transport, ez::kDirectionOut, kRequestStart, &data, 1);
    return *rc == 1;
  }

  drivers::ReadoutResult ReadFrame(usb::Transport& transport, const ExposureRequest& r,
                                   uint16_t* image, int* rc) override {
    // The camera was given the time modulo 2^24. In the VBE mode a frame takes two exposures
    // of that length, and which field waits for which is the camera's business: allow both
    // before the first field and one more before the second, each plus the readout margin.
    const unsigned exposureMs = static_cast<uint32_t>(r.exposureMs) & 0xFFFFFF;
    const bool binned = r.binning == 2;
    const int lineLength = binned ? kFullWidth / 2 : kFullWidth;
    const int rows = binned ? kFieldRows : kFullHeight;
    const int count = lineLength * rows;
    auto* raw = reinterpret_cast<uint8_t*>(gRawBuffer);
    const uint8_t frameEndpoint = ez::PipeEndpoint(transport, kFramePipe, ez::kBulkInEndpoint);
    const int reads = binned ? 1 : 2;
    const int readBytes = binned ? 2 * count : count;
    for (int n = 0; n < reads; ++n) {
      const unsigned timeout = (n == 0 ? 2 : 1) * exposureMs + kReadoutMarginMs;
      *rc = ez::ReadExactly(transport, frameEndpoint, raw + n * readBytes, readBytes, timeout);
      if (*rc != readBytes) return drivers::ReadoutResult::kTransferFailed;
    }
    Assemble(r, image);  // swaps the camera's big-endian words while it copies the region
    return drivers::ReadoutResult::kComplete;
  }

  void Cancel(usb::Transport& transport) override {
    // The camera ends the exposure on any write to its bulk OUT endpoint and sends the frame;
    // the worker's pending read then returns. libusb allows this next to the read in progress.
    const uint8_t data = 0;
    transport.BulkWrite(ez::PipeEndpoint(transport, kCancelPipe, ez::kBulkOutEndpoint), &data, 1,
                        kCancelTimeoutMs);
  }
};

}  // namespace

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& e) {
  drivers::ExposureBlockFields f;
  f.gain = e.gain;
  f.exposureMs = e.exposureMs;
  f.offset = e.offset;
  f.flags = drivers::kFlagAlways;
  if (e.option == 1) f.flags |= drivers::kFlagHighSpeed;
  if (e.binning == 2) f.flags |= drivers::kFlagHorizontalBin2 | drivers::kFlagVerticalBin2;
  f.readoutMode = static_cast<uint8_t>(e.binning == 2 ? kBinned2ReadoutMode : e.exposureMode);
  // The long-exposure rule knows options 0 and 1 only; any other option keeps its mode.
  if (e.exposureMode == 1 && (e.option == 0 || e.option == 1)) {
    const int longLimit = e.option == 1 ? kLongExposureLimitHighSpeedMs : kLongExposureLimitMs;
    if (e.exposureMs > longLimit) f.readoutMode = kLongExposureReadoutMode;
  }
  const int lineLength = e.binning == 2 ? kFullWidth / 2 : kFullWidth;
  f.bytesPerRow = static_cast<uint16_t>(2 * lineLength);
  f.rows = static_cast<uint16_t>(e.binning == 2 ? kFieldRows : kFullHeight);
  return drivers::BuildExposureBlock(f);
}

ReadoutResult LastReadoutResult() { return drivers::LibraryCore().LastReadoutResult(); }
int LastReadoutError() { return drivers::LibraryCore().LastReadoutError(); }

}  // namespace telvane::camdrv2

namespace telvane::drivers {

DriverCore& LibraryCore() {
  // The protocol outlives the core, whose destructor may still cancel through it.
  static camdrv2::Ver2Protocol protocol;
  static DriverCore core(camdrv2::kTraits, protocol, camdrv2::gImageBuffer);
  return core;
}

}  // namespace telvane::drivers

// ---- VER2's own export --------------------------------------------------------------------

extern "C" void SetDelayParameters(int first, int second) {
  if (auto transport = telvane::drivers::LibraryCore().Device()) {
    telvane::camdrv2::SendDelays(*transport, first, second);
  }
}
