// What libcamdrv6 and libcamdrv6b share: the VAV6 family's identification, register block
// write, start, double cancel write and guide request, and the clamped row copy of their
// frame assembly. Each library adds its geometry, block values and readout.
//
// Threading: as drivers::Protocol. The start counter is an atomic shared by the start
// (the exposure caller's thread) and Cancel (the CancelExposure caller's).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "telvane/drivers/driver_core.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/usb/vav6_wire.h"

namespace telvane::vav6 {

// Pauses the firmware needs: after the identification request before its answer is valid,
// after a register block, and between the two cancel writes.
inline constexpr int kIdentifyPauseMs = 250;
inline constexpr int kBlockPauseMs = 100;
inline constexpr int kCancelRepeatMs = 1000;
inline constexpr unsigned kCancelTimeoutMs = 1000;
inline constexpr unsigned kReadoutMarginMs = 15000;
inline constexpr int kFramePipe = 1;
inline constexpr int kCancelPipe = 0;

void Pause(int ms);

// The register block fields both models fill alike: gain, time, offset, the flag that is
// always set and that of the high-speed option 1. The model adds binning, mode and geometry.
drivers::ExposureBlockFields BaseBlockFields(int gain, int exposureMs, int offset, int option);

// Guide relay bits of one model, by the sign of x and y.
struct GuideBits {
  uint8_t xNegative, xPositive, yNegative, yPositive;
};
// The data of the guide request for Guide(x, y): 2d as 16 bits (wrapping), then the bits.
std::array<uint8_t, usb::vav6::kGuideLength> GuideData(const GuideBits& bits, int x, int y);
// Sends it when a camera is open; the result of Guide is always 1.
int SendGuide(drivers::DriverCore& core, const GuideBits& bits, int x, int y);

// Copies `width` pixels from position `first` of the transfer as the camera sent it (high
// byte first) into host order; positions before 0 or at or beyond `transferred` (what the
// camera sent) come out as 0. Swapping while copying keeps the assembly to one pass over the
// frame.
void CopyClamped(const uint16_t* wire, int64_t transferred, int64_t first, int width,
                 uint16_t* out);

// The camera protocol both libraries speak; ReadFrame is the model's.
class FamilyProtocol : public drivers::Protocol {
 public:
  bool Identify(usb::Transport& transport, int* rc) override;
  bool WriteBlock(usb::Transport& transport, const drivers::ExposureBlock& block,
                  int* rc) override;
  bool Start(usb::Transport& transport, const drivers::ExposureRequest& request,
             int* rc) override;
  // The camera ends the exposure on a write to its bulk OUT endpoint; the firmware wants it
  // twice, a second apart. The second is left out once another exposure has started, which
  // it would cut short.
  void Cancel(usb::Transport& transport) override;

 protected:
  // One bulk read of exactly `length` bytes on the frame pipe.
  static int ReadTransfer(usb::Transport& transport, const drivers::ExposureRequest& request,
                          uint8_t* data, int length);

 private:
  std::atomic<unsigned> starts_{0};
};

}  // namespace telvane::vav6
