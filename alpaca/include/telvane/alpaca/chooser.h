// The ASCOM chooser without a screen: the model behind the Qt dialog (windows/chooser) and the
// CLI. It lists the devices of one type found by discovery or on servers the user names
// ("host:port"), takes a manual "host:port" plus device number, and pre-selects the driver id
// (device URL) stored from last time under "SelectedCamera" / "SelectedFilterWheel".
//
// Threading: one thread at a time (the dialog runs Search on a worker and hands the result
// back to the UI thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telvane/alpaca/discovery.h"

namespace telvane::alpaca {

inline constexpr char kSelectedCameraKey[] = "SelectedCamera";
inline constexpr char kSelectedFilterWheelKey[] = "SelectedFilterWheel";

struct ChooserEntry {
  std::string url;      // the driver id
  std::string caption;  // "<device name> (<host>:<port>, #<n>)"
};

class ChooserModel {
 public:
  explicit ChooserModel(DeviceType type, Timeouts timeouts = {.connect = std::chrono::milliseconds(1000), .read = std::chrono::milliseconds(2000)})
      : type_(type), timeouts_(timeouts) {}

  DeviceType Type() const { return type_; }
  const std::vector<ChooserEntry>& Entries() const { return entries_; }

  // Discovery, then the configured devices of every server that answered. Returns how many
  // servers answered.
  int Search(const DiscoveryOptions& options = {});
  // The devices of `type` on one named server; false if it could not be asked.
  bool AddServer(const std::string& host, int port);
  // The entries of a known list (e.g. a simulator started by --simulate).
  void Add(const std::vector<FoundDevice>& devices);
  void Clear() { entries_.clear(); }

  // Index of the entry with this driver id, or -1 (the pre-selection).
  int IndexOf(const std::string& url) const;

  // The driver id of a manual entry; nullopt and a reason for a malformed one.
  static std::optional<std::string> ManualUrl(DeviceType type, const std::string& hostPort,
                                              int number, std::string& error);

 private:
  DeviceType type_;
  Timeouts timeouts_;
  std::vector<ChooserEntry> entries_;
};

}  // namespace telvane::alpaca
