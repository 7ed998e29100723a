/*
 * Turns address text into an IndiAddress: the server part is everything before the first slash,
 * and the device is everything after it. Without a slash the whole text is the device name, and
 * host and port keep IndiAddress's defaults. ParseServer splits the server part at its last colon.
 * Failures return nullopt and put the reason into error when error is not null. For example,
 * "rig:7625/CCD Simulator" gives host "rig", port 7625 and device "CCD Simulator".
 */
#include "telvane/indi/address.h"

#include <charconv>

namespace telvane::indi {
namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool ParseServer(std::string_view text, IndiAddress& out, std::string* error) {
  if (text.empty()) return true;  // defaults
  // With no colon, substr(0, npos) keeps the whole text as the host, and the default port stays.
  const size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up the whole port text, so "76x" and ":" are both refused.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535)
      return Fail(error, "the port must be a number from 1 to 65535, not '" + std::string(port) +
                             "'");
    out.port = value;
  }
  // Text such as ":7624" has a valid port but no host, and is refused.
  if (host.empty()) return Fail(error, "the server name is empty in '" + std::string(text) + "'");
  out.host = std::string(host);
  return true;
}

}  // namespace

std::string IndiAddress::ToString() const {
  return host + ":" + std::to_string(port) + "/" + device;
}

std::optional<IndiAddress> ParseIndiAddress(std::string_view text, std::string* error) {
  IndiAddress out;
  const size_t slash = text.find('/');
  // Only the first slash splits, so a device name may itself contain slashes.
  const std::string_view server = slash == std::string_view::npos ? "" : text.substr(0, slash);
  const std::string_view device = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!ParseServer(server, out, error)) return std::nullopt;
  if (device.empty()) {
    Fail(error, "no device name in '" + std::string(text) + "' (host:port/device)");
    return std::nullopt;
  }
  out.device = std::string(device);
  return out;
}

std::optional<IndiAddress> ParseIndiServer(std::string_view text, std::string* error) {
  IndiAddress out;
  if (!ParseServer(text, out, error)) return std::nullopt;
  return out;
}

}  // namespace telvane::indi
