#include "telvane/indi/devices.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "session.h"

namespace telvane::indi {
namespace {

// A server answers getProperties with all its definitions at once; once nothing new has
// come for this long the list is complete.
constexpr auto kQuiet = std::chrono::milliseconds(400);

}  // namespace

std::vector<IndiDeviceInfo> ListIndiDevices(const IndiAddress& server, std::string& error,
                                            std::chrono::milliseconds timeout) {
  IndiAddress all = server;
  all.device.clear();
  Session session(all);
  const auto deadline = Clock::now() + timeout;
  if (!session.ConnectServer(timeout, error)) return {};
  size_t seen = 0;
  uint64_t updates = 0;
  const auto count = [](const Snapshot& s) {
    uint64_t n = 0;
    for (const auto& [name, d] : s.devices)
      if (const PropertyState* p = d.Find("DRIVER_INFO")) n += p->updates;
    return n;
  };
  // Wait for the first device, then until a quiet period passes with no change.
  session.WaitUntil([](const Snapshot& s) { return !s.devices.empty(); }, deadline);
  while (Clock::now() < deadline) {
    const auto quietEnd = std::min(deadline, Clock::now() + kQuiet);
    const bool changed = session.WaitUntil(
        [&](const Snapshot& s) { return s.devices.size() != seen || count(s) != updates; },
        quietEnd);
    const Snapshot s = session.Copy();
    seen = s.devices.size();
    updates = count(s);
    if (!changed || s.lost) break;
  }
  const Snapshot s = session.Copy();
  session.Disconnect();
  std::vector<IndiDeviceInfo> out;
  for (const auto& [name, d] : s.devices) {
    IndiDeviceInfo info;
    info.name = name;
    if (const PropertyState* p = d.Find("DRIVER_INFO")) {
      if (const Element* e = p->Find("DRIVER_EXEC")) info.driver = e->text;
      if (const Element* e = p->Find("DRIVER_INTERFACE"))
        info.interfaces = uint16_t(std::strtoul(e->text.c_str(), nullptr, 10));
    }
    out.push_back(std::move(info));
  }
  return out;  // std::map keeps them in name order
}

std::vector<IndiDeviceInfo> OfKind(const std::vector<IndiDeviceInfo>& devices, DeviceKind kind) {
  std::vector<IndiDeviceInfo> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [kind](const IndiDeviceInfo& d) { return d.Is(kind); });
  return out;
}

}  // namespace telvane::indi
