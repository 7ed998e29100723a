// Alpaca discovery: "alpacadiscovery1" sent by UDP to the discovery port (IPv4 broadcast and
// the IPv6 group ff12::a1:9aca), answered by unicast {"AlpacaPort": n}.
//
// It runs only when the user asks for it (the chooser's search, `telvane-cli cameras
// --discover`): nothing is sent onto a network unasked.
//
// Threading: any thread; each call uses its own sockets.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "telvane/alpaca/client.h"
#include "telvane/alpaca/protocol.h"

namespace telvane::alpaca {

struct DiscoveryOptions {
  int port = kDiscoveryPort;
  // How long answers are collected after the probes went out.
  std::chrono::milliseconds wait{1000};
  bool ipv4 = true;
  bool ipv6 = true;
  // Addresses to probe. Empty: the broadcast address of every IPv4 interface that has one,
  // the loopback broadcast 127.255.255.255, and ff12::a1:9aca on every IPv6 multicast
  // interface (loopback included).
  std::vector<std::string> targets;
};

struct DiscoveredServer {
  std::string host;  // the address the answer came from
  int port = 0;      // its AlpacaPort
  bool operator==(const DiscoveredServer&) const = default;
};

// Servers that answered, each once, in order of arrival.
std::vector<DiscoveredServer> Discover(const DiscoveryOptions& options = {});

// The answer datagram's port, or 0 when it is not {"AlpacaPort": 1..65535}.
int ParseDiscoveryAnswer(std::string_view datagram);

struct FoundDevice {
  DeviceAddress address;
  std::string name;
  std::string uniqueId;
};

// The devices of `type` configured on one server (its management API); empty on any error.
std::vector<FoundDevice> DevicesOn(const std::string& host, int port, DeviceType type,
                                   Timeouts timeouts = {});

}  // namespace telvane::alpaca
