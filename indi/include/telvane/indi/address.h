// Where an INDI device lives: "host:port/device", as typed on the command line and shown in
// the chooser. The host and port may be left out ("device", "host/device"); they default to
// localhost:7624, indiserver's own default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvane::indi {

inline constexpr const char* kDefaultHost = "localhost";
inline constexpr int kDefaultPort = 7624;

struct IndiAddress {
  std::string host = kDefaultHost;
  int port = kDefaultPort;
  std::string device;

  // "host:port/device".
  std::string ToString() const;
};

// Parses "[host[:port]/]device". The device name may contain blanks and slashes after the
// first one ("localhost:7624/CCD Simulator"). Reports why on failure.
std::optional<IndiAddress> ParseIndiAddress(std::string_view text, std::string* error = nullptr);

// "host[:port]" alone, for the chooser's server field.
std::optional<IndiAddress> ParseIndiServer(std::string_view text, std::string* error = nullptr);

}  // namespace telvane::indi
