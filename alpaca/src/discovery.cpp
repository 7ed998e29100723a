/*
 * Finds Alpaca servers by sending the discovery message over UDP and collecting the answers, and
 * lists the devices of one type on a given server. Discover builds IPv4 and IPv6 probe targets,
 * either from the caller's addresses or from DefaultTargets, which scans the host's interfaces. It
 * sends one datagram per target, using one socket per family, then polls the sockets that sent
 * until the wait runs out. Each answer goes through ParseDiscoveryAnswer, and a server is kept
 * once per address and port. DevicesOn asks one server for its configured devices and keeps those
 * of the requested type.
 */
#include "telvane/alpaca/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace telvane::alpaca {
namespace {

// Always the first IPv4 default target, so this host is probed even when getifaddrs fails or no
// interface is broadcast-capable.
constexpr char kLoopbackBroadcast[] = "127.255.255.255";

// Owns one UDP socket and closes it on destruction. fd() stays negative when socket() fails, and
// Discover checks for that before using it. SOCK_CLOEXEC keeps the descriptor out of any program a
// child later starts with exec. Copying is deleted so that the descriptor is closed only once.
class Socket {
 public:
  explicit Socket(int family) : fd_(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Probe4 {
  in_addr address;
};
struct Probe6 {
  in6_addr address;
  // Outgoing interface index for multicast. It is 0 for targets given in the options, and then
  // neither IPV6_MULTICAST_IF nor a scope id is set.
  unsigned interface;
};

// v4 gets the loopback broadcast, then the broadcast address of each up, broadcast-capable IPv4
// interface, skipping any s_addr already present. v6 gets the discovery group once for each
// interface index that has an up IPv6 address on a multicast or loopback interface. If getifaddrs
// fails, only the loopback broadcast is added and v6 stays empty.
void DefaultTargets(std::vector<Probe4>& v4, std::vector<Probe6>& v6) {
  in_addr lo{};
  inet_pton(AF_INET, kLoopbackBroadcast, &lo);
  v4.push_back({lo});
  in6_addr group{};
  inet_pton(AF_INET6, kDiscoveryIpv6Group, &group);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  // Indices are collected first and deduplicated, so an interface listed with several IPv6
  // addresses is probed only once.
  std::vector<unsigned> v6Interfaces;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    if (i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
      const in_addr b = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
      if (std::none_of(v4.begin(), v4.end(), [&](const Probe4& p) { return p.address.s_addr == b.s_addr; }))
        v4.push_back({b});
    } else if (i->ifa_addr->sa_family == AF_INET6 &&
               (i->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK))) {
      // if_nametoindex gives 0 when the name can't be resolved, and such entries are dropped.
      const unsigned index = if_nametoindex(i->ifa_name);
      if (index && std::find(v6Interfaces.begin(), v6Interfaces.end(), index) == v6Interfaces.end())
        v6Interfaces.push_back(index);
    }
  }
  // The list is freed only here, because the early return above has nothing to free.
  freeifaddrs(list);
  for (unsigned index : v6Interfaces) v6.push_back({group, index});
}

// Gives the sender's address as text: dotted form for AF_INET, and colon form without a scope for
// anything else, which here can only be IPv6 from the second socket.
std::string AddressText(const sockaddr_storage& from) {
  char text[INET6_ADDRSTRLEN] = "";
  if (from.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

// Returns the AlpacaPort of an answer, or 0 if the answer can't be used. Parsing with exceptions
// off turns bad JSON into a discarded value, which is not an object. Example: {"AlpacaPort":
// 11111} gives 11111. {"AlpacaPort": 70000}, {"AlpacaPort": "11111"} and {"AlpacaPort": 11111.0}
// all give 0.
int ParseDiscoveryAnswer(std::string_view datagram) {
  const auto doc = nlohmann::json::parse(datagram.begin(), datagram.end(), nullptr, false);
  if (!doc.is_object()) return 0;
  const auto it = doc.find("AlpacaPort");
  if (it == doc.end() || !it->is_number_integer()) return 0;
  const int64_t port = it->get<int64_t>();
  return port >= 1 && port <= 65535 ? int(port) : 0;
}

std::vector<DiscoveredServer> Discover(const DiscoveryOptions& options) {
  std::vector<Probe4> v4;
  std::vector<Probe6> v6;
  if (options.targets.empty()) {
    DefaultTargets(v4, v6);
  } else {
    // Each target is tried as IPv4, then as IPv6. A string that is neither is dropped without a
    // message.
    for (const std::string& t : options.targets) {
      in_addr a4{};
      in6_addr a6{};
      if (inet_pton(AF_INET, t.c_str(), &a4) == 1) v4.push_back({a4});
      else if (inet_pton(AF_INET6, t.c_str(), &a6) == 1) v6.push_back({a6, 0});
    }
  }
  // The family switches apply after both branches, so they filter default and explicit targets
  // alike.
  if (!options.ipv4) v4.clear();
  if (!options.ipv6) v6.clear();

  // Both sockets are created even if one family has no targets. If a socket could not be created,
  // its targets are simply not probed.
  Socket s4(AF_INET), s6(AF_INET6);
  const int one = 1;
  std::vector<pollfd> fds;
  if (!v4.empty() && s4.fd() >= 0) {
    // Linux refuses sendto to a broadcast address without SO_BROADCAST.
    setsockopt(s4.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    for (const Probe4& p : v4) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(options.port));
      to.sin_addr = p.address;
      // Send errors are ignored; a target that can't be reached just produces no answer.
      sendto(s4.fd(), kDiscoveryMessage, kDiscoveryMessageSize, 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Only sockets that sent something are polled.
    fds.push_back({s4.fd(), POLLIN, 0});
  }
  if (!v6.empty() && s6.fd() >= 0) {
    // V6ONLY keeps IPv4-mapped traffic off this socket. MULTICAST_LOOP lets a server on this host
    // hear the group message.
    setsockopt(s6.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    setsockopt(s6.fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
    for (const Probe6& p : v6) {
      // IPV6_MULTICAST_IF affects later sends on the socket, so it is set again before each probe.
      // The scope id ties the group address to that same interface.
      if (p.interface)
        setsockopt(s6.fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &p.interface, sizeof p.interface);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(uint16_t(options.port));
      to.sin6_addr = p.address;
      to.sin6_scope_id = p.interface;
      sendto(s6.fd(), kDiscoveryMessage, kDiscoveryMessageSize, 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    fds.push_back({s6.fd(), POLLIN, 0});
  }

  std::vector<DiscoveredServer> found;
  // The deadline is fixed once. Each poll waits only for the time left, so the whole wait stays
  // close to options.wait.
  const auto end = std::chrono::steady_clock::now() + options.wait;
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // If no socket was polled, the loop never runs and the result is empty.
    if (left.count() <= 0) break;
    // A timeout or a poll error goes back to the deadline check with the remaining time
    // recomputed.
    if (poll(fds.data(), fds.size(), int(left.count())) <= 0) continue;
    for (pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      // recvfrom cuts a longer datagram to 512 bytes, and the cut JSON then normally fails to
      // parse and is ignored.
      char buf[512];
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const int port = ParseDiscoveryAnswer(std::string_view(buf, size_t(n)));
      if (port == 0) continue;
      DiscoveredServer server{AddressText(from), port};
      // DiscoveredServer equality is used, so a server that answers on several targets is listed
      // once.
      if (std::find(found.begin(), found.end(), server) == found.end()) found.push_back(server);
    }
  }
  return found;
}

// Returns the devices of type on one server. Devices whose type string doesn't parse, or whose
// number is negative, are skipped. Any AlpacaError gives an empty list.
std::vector<FoundDevice> DevicesOn(const std::string& host, int port, DeviceType type,
                                   Timeouts timeouts) {
  std::vector<FoundDevice> out;
  try {
    Server server(host, port, timeouts);
    for (const ConfiguredDevice& d : server.ConfiguredDevices()) {
      const auto t = ParseDeviceType(d.deviceType);
      if (!t || *t != type || d.deviceNumber < 0) continue;
      out.push_back({DeviceAddress{host, port, type, d.deviceNumber}, d.deviceName, d.uniqueId});
    }
  } catch (const AlpacaError&) {
    // On failure the caller always gets an empty list, never a partial one.
    out.clear();
  }
  return out;
}

}  // namespace telvane::alpaca
