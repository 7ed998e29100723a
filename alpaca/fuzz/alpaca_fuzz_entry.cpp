/*
 * Runs one fuzz input through either an image decoder or every plain answer parser, and reports
 * the first broken promise as text. A decoded image goes into a buffer with guard words after it,
 * and both the returned size and the guards are checked. The answer parsers each run on the same
 * text, and only AlpacaError is swallowed. Any other std::exception ends the run with its message.
 */
#include "alpaca_fuzz_entry.h"

#include <string_view>
#include <vector>

#include "telvane/alpaca/client.h"
#include "telvane/alpaca/discovery.h"
#include "telvane/alpaca/image.h"

namespace telvane::alpaca::fuzz {
namespace {

constexpr size_t kCapacity = 4096;
constexpr uint16_t kGuard = 0xA5A5;

}  // namespace

std::string RunAlpacaInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const uint8_t which = data[0] % 3;
  // Both values come from the first byte. For example, 45 gives which = 45 % 3 = 0 (ImageBytes)
  // and shift = (45 >> 2) % 9 = 11 % 9 = 2; shift is always between 0 and 8.
  const int shift = (data[0] >> 2) % 9;
  const char* body = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  try {
    if (which < 2) {
      // The decoders are told the capacity is kCapacity, so any write past it overwrites one of
      // the 16 trailing kGuard words.
      std::vector<uint16_t> out(kCapacity + 16, kGuard);
      ImageDecoder decoder;
      const ImageSize s =
          which == 0 ? decoder.DecodeImageBytes(data + 1, n, shift, out.data(), kCapacity)
                     : decoder.DecodeJson(body, n, shift, out.data(), kCapacity);
      if (s.width < 1 || s.height < 1 || s.Pixels() > kCapacity) return "size outside the buffer";
      for (size_t k = kCapacity; k < out.size(); ++k)
        if (out[k] != kGuard) return "wrote past the buffer";
    } else {
      const std::string_view text(body, n);
      // Only AlpacaError is swallowed here. Any other exception reaches the outer handlers and is
      // reported.
      const auto swallow = [](auto&& f) {
        try {
          f();
        } catch (const AlpacaError&) {
        }
      };
      swallow([&] { answer::Bool(text); });
      swallow([&] { answer::Int(text); });
      swallow([&] { answer::Double(text); });
      swallow([&] { answer::String(text); });
      swallow([&] { answer::Strings(text); });
      swallow([&] { answer::Ints(text); });
      swallow([&] { answer::Description(text); });
      swallow([&] { answer::Devices(text); });
      swallow([&] { answer::Empty(text); });
      const int port = ParseDiscoveryAnswer(text);
      // ParseDiscoveryAnswer returns 0 for a datagram that is not an answer, so the accepted range
      // is 0 to 65535.
      if (port < 0 || port > 65535) return "discovery port out of range";
      DeviceAddress::Parse(text);
      ParseHostPort(text);
    }
  } catch (const AlpacaError&) {
  } catch (const std::exception& e) {
    return std::string("escaped exception: ") + e.what();
  }
  return "";
}

}  // namespace telvane::alpaca::fuzz
