/*
 * Collects the devices of one type (type_) that the chooser lists. Search discovers servers and
 * adds their devices, AddServer probes one host:port before adding its devices, and ManualUrl
 * builds a URL from typed input. Add skips any entry whose URL IndexOf already finds.
 */
#include "telvane/alpaca/chooser.h"

#include <algorithm>

namespace telvane::alpaca {

void ChooserModel::Add(const std::vector<FoundDevice>& devices) {
  for (const FoundDevice& d : devices) {
    ChooserEntry e{d.address.Url(), (d.name.empty() ? std::string(DisplayName(type_)) : d.name) +
                                        " (" + d.address.host + ":" +
                                        std::to_string(d.address.port) + ", #" +
                                        std::to_string(d.address.number) + ")"};
    if (IndexOf(e.url) < 0) entries_.push_back(std::move(e));
  }
}

int ChooserModel::Search(const DiscoveryOptions& options) {
  const std::vector<DiscoveredServer> servers = Discover(options);
  for (const DiscoveredServer& s : servers) Add(DevicesOn(s.host, s.port, type_, timeouts_));
  // Counts servers found, not devices added.
  return int(servers.size());
}

bool ChooserModel::AddServer(const std::string& host, int port) {
  try {
    Server server(host, port, timeouts_);
    server.ApiVersions();  // an unreachable server is told apart from one without devices
  } catch (const AlpacaError&) {
    return false;
  }
  Add(DevicesOn(host, port, type_, timeouts_));
  return true;
}

int ChooserModel::IndexOf(const std::string& url) const {
  const auto wanted = DeviceAddress::Parse(url);
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (entries_[k].url == url) return int(k);
    // Comparing parsed addresses also catches spellings that differ only in scheme or path case,
    // type case or trailing slashes.
    if (wanted && DeviceAddress::Parse(entries_[k].url) == wanted) return int(k);
  }
  return -1;
}

std::optional<std::string> ChooserModel::ManualUrl(DeviceType type, const std::string& hostPort,
                                                   int number, std::string& error) {
  const auto hp = ParseHostPort(hostPort);
  if (!hp) {
    error = "'" + hostPort + "' is not host:port";
    return std::nullopt;
  }
  if (number < 0) {
    error = "the device number must be 0 or more";
    return std::nullopt;
  }
  return DeviceAddress{hp->first, hp->second, type, number}.Url();
}

}  // namespace telvane::alpaca
