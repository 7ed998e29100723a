/*
 * Speaks the VAV6 protocol that both libraries share, over EZ-USB vendor requests on the control
 * pipe: identification, register block, start and guide pulses, plus a cancel made of bulk writes
 * and the byte-swapping clamped row copy used by frame assembly. Identify, WriteBlock and Cancel
 * block the calling thread for the firmware's pauses. Start and Cancel share the atomic start
 * counter, so Cancel can see whether an exposure began between its two writes.
 */
#include "vav6_family.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "telvane/usb/ezusb.h"

namespace telvane::vav6 {
namespace {
namespace ez = usb::ezusb;
namespace wire = usb::vav6;
}  // namespace

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

drivers::ExposureBlockFields BaseBlockFields(int gain, int exposureMs, int offset, int option) {
  drivers::ExposureBlockFields f;
  f.gain = gain;
  f.exposureMs = exposureMs;
  f.offset = offset;
  f.flags = drivers::kFlagAlways;
  // Only option 1 adds the high-speed flag; any other option value leaves just the always-set
  // flag.
  if (option == 1) f.flags |= drivers::kFlagHighSpeed;
  return f;
}

std::array<uint8_t, wire::kGuideLength> GuideData(const GuideBits& bits, int x, int y) {
  uint8_t directions = 0;
  if (x < 0) directions |= bits.xNegative;
  if (x > 0) directions |= bits.xPositive;
  if (y < 0) directions |= bits.yNegative;
  // A zero coordinate sets neither of its bits, so Guide(0, 0) sends directions 0.
  if (y > 0) directions |= bits.yPositive;
  // Unsigned arithmetic: the doubled length travels in 16 bits and wraps there, and no
  // argument (INT_MIN included) overflows on the way.
  const uint32_t length = 2u * (static_cast<uint32_t>(std::abs(int64_t{x})) +
                                static_cast<uint32_t>(std::abs(int64_t{y})));
  // Length goes high byte first: x = 3, y = 300 gives 2 x 303 = 606 = 0x025E, so the bytes are
  // 0x02, 0x5E.
  return {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), directions};
}

// Whether anything is sent depends on core.Device() yielding a transport; the request's result is
// not checked.
int SendGuide(drivers::DriverCore& core, const GuideBits& bits, int x, int y) {
  // Sent next to a running readout on the same handle: control and bulk pipes are separate.
  if (auto transport = core.Device()) {
    auto data = GuideData(bits, x, y);
    ez::VendorRequest(*transport, ez::kDirectionOut, wire::kRequestGuide, data.data(),
                      data.size());
  }
  return 1;
}

void CopyClamped(const uint16_t* wire, int64_t transferred, int64_t first, int width,
                 uint16_t* out) {
  // Example: first = -3, width 5, transferred 10 gives begin 3 and end clamp(13, 3, 5) = 5, so
  // outputs 0 to 2 are 0 and outputs 3 and 4 come from transfer positions 0 and 1.
  const int64_t begin = std::clamp<int64_t>(-first, 0, width);  // outputs before position 0
  // For a field's last row, first = 297 x 796 = 236,412 and transferred = 237,056, so end is 644
  // and the remaining 152 outputs are zero-filled.
  const int64_t end = std::clamp<int64_t>(transferred - first, begin, width);
  std::fill(out, out + begin, uint16_t{0});
  const uint16_t* from = wire + first;
  for (int64_t i = begin; i < end; ++i) {
    // Swaps the two bytes of each pixel, turning the camera's high-byte-first order into host
    // order.
    out[i] = static_cast<uint16_t>(from[i] >> 8 | from[i] << 8);
  }
  std::fill(out + end, out + width, uint16_t{0});
}

bool FamilyProtocol::Identify(usb::Transport& transport, int* rc) {
  uint8_t answer[wire::kIdentifyLength] = {};
  *rc = ez::VendorRequest(transport, ez::kDirectionIn, wire::kRequestIdentify, answer,
                          wire::kIdentifyLength);
  // The pause runs even when the request failed.
  Pause(kIdentifyPauseMs);
  // Success needs at least the full answer length and the identification bytes at their offset.
  return *rc >= wire::kIdentifyLength &&
         std::equal(wire::kIdentification.begin(), wire::kIdentification.end(),
                    answer + wire::kIdentificationOffset);
}

bool FamilyProtocol::WriteBlock(usb::Transport& transport, const drivers::ExposureBlock& block,
                                int* rc) {
  drivers::ExposureBlock data = block;
  *rc = ez::VendorRequest(transport, ez::kDirectionOut, wire::kRequestRegisters, data.data(),
                          data.size());
  // The result is judged only after the firmware pause.
  Pause(kBlockPauseMs);
  // A block the camera did not take would expose with the previous one's settings.
  return *rc == static_cast<int>(data.size());
}

bool FamilyProtocol::Start(usb::Transport& transport, const drivers::ExposureRequest&, int* rc) {
  uint8_t data = 0;
  // Counted before the request and whether or not it succeeds, so a concurrent Cancel sees any
  // attempt to start.
  starts_.fetch_add(1);
  *rc = ez::VendorRequest(transport, ez::kDirectionOut, wire::kRequestStart, &data, 1);
  return *rc == 1;
}

void FamilyProtocol::Cancel(usb::Transport& transport) {
  const uint8_t data = 0;
  const uint8_t endpoint = ez::PipeEndpoint(transport, kCancelPipe, ez::kBulkOutEndpoint);
  // Sampled before the first write; a Start during the pause below changes it.
  const unsigned startsBefore = starts_.load();
  transport.BulkWrite(endpoint, &data, 1, kCancelTimeoutMs);
  Pause(kCancelRepeatMs);
  if (starts_.load() == startsBefore) transport.BulkWrite(endpoint, &data, 1, kCancelTimeoutMs);
}

int FamilyProtocol::ReadTransfer(usb::Transport& transport, const drivers::ExposureRequest& r,
                                 uint8_t* data, int length) {
  // Timeout is the exposure time's low 24 bits plus the margin: 200 ms gives 15,200 ms, and a
  // negative exposure becomes at most 0xFFFFFF plus the margin.
  const unsigned timeout = (static_cast<uint32_t>(r.exposureMs) & 0xFFFFFF) + kReadoutMarginMs;
  return ez::ReadExactly(transport, ez::PipeEndpoint(transport, kFramePipe, ez::kBulkInEndpoint),
                         data, length, timeout);
}

}  // namespace telvane::vav6
