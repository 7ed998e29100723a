// The VAV6 driver: its EZ-USB protocol under the common driver core, which holds the state,
// the threads and the exports' generic behaviour.
//
// Threading: as DriverCore and vav6::FamilyProtocol. The raw transfer buffer is written only
// by the readout (one at a time).
#include "camdrv6.h"

#include <algorithm>
#include <cstring>

#include "camdrv6_internal.h"

namespace telvane::camdrv6 {
namespace {

namespace wire = usb::vav6;
using drivers::ExposureBlock;
using drivers::ExposureRequest;

constexpr int kFramePixels = kFullWidth * kFullHeight;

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

class Vav6Protocol final : public vav6::FamilyProtocol {
 public:
  std::optional<ExposureBlock> BuildBlock(const ExposureRequest& r) override {
    return BuildRegisterBlock({r.exposureMs, r.binning, r.option, r.gain, r.offset,
                               r.exposureMode});
  }

  drivers::ReadoutResult ReadFrame(usb::Transport& transport, const ExposureRequest& r,
                                   uint16_t* image, int* rc) override {
    auto* raw = reinterpret_cast<uint8_t*>(gRawBuffer);
    if (r.binning == 2) {
      vav6::Pause(kBinnedReadPauseMs);
      *rc = ReadTransfer(transport, r, raw, wire::kBinnedBytes);
      if (*rc != wire::kBinnedBytes) return drivers::ReadoutResult::kTransferFailed;
    } else {
      for (int field = 0; field < 2; ++field) {
        *rc = ReadTransfer(transport, r, raw + field * wire::kFieldBytes, wire::kFieldBytes);
        if (*rc != wire::kFieldBytes) return drivers::ReadoutResult::kTransferFailed;
      }
    }
    Assemble(r, gRawBuffer, image);
    return drivers::ReadoutResult::kComplete;
  }
};

}  // namespace

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& e) {
  drivers::ExposureBlockFields f = vav6::BaseBlockFields(e.gain, e.exposureMs, e.offset, e.option);
  if (e.binning == 2) f.flags |= kFlagsBinned2;
  f.readoutMode = static_cast<uint8_t>(e.binning == 2 ? kBinned2ReadoutMode : e.exposureMode);
  const int shift = e.binning == 2 ? 1 : 0;
  f.bytesPerRow = static_cast<uint16_t>((2 * kFullWidth) >> shift);
  f.rows = static_cast<uint16_t>(kFullHeight >> shift);
  return drivers::BuildExposureBlock(f);
}

void Assemble(const ExposureRequest& r, const uint16_t* raw, uint16_t* image) {
  if (r.binning == 2) {
    // Binned rows of 398 pixels after the camera's lead pixels; every row of a region that
    // fits the frame lies inside the transfer, and the copy is clamped to it regardless.
    const int lineLength = kFullWidth / 2;
    const int firstRow = 2 * ((r.yOffset >> 1) + (r.yStart >> 1));
    const int column = r.xStart + (r.xOffset >> 1);
    for (int k = 0; k < r.height; ++k) {
      vav6::CopyClamped(raw, kBinnedPixels,
                        wire::kBinnedLeadPixels + int64_t{firstRow + k} * lineLength + column,
                        r.width, image + size_t(k) * r.width);
    }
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
    vav6::CopyClamped(field, kFieldPixels, int64_t{firstRow + k / 2} * kFullWidth + column,
                      r.width, image + size_t(k) * r.width);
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
  return telvane::vav6::SendGuide(telvane::drivers::LibraryCore(), telvane::camdrv6::kGuideBits,
                                  x, y);
}
