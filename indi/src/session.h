// One connection to an indiserver, watching one device (or all of them for the chooser).
//
// The library's listener thread delivers every definition and update; the session copies
// what it needs into its own snapshot under a mutex, so callers never touch the library's
// property objects while the listener rewrites them. Values go out as fresh property objects
// built here, and only to properties the device has defined: the library dereferences the
// property it looks up, and an undefined one would crash it.
//
// Threading: every public member may be called from any thread. Sends are serialised.
// Waits are bounded by a deadline and end early when the server goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telvane/indi/address.h"

namespace telvane::indi {

using Clock = std::chrono::steady_clock;

enum class PropertyKind { kNumber, kSwitch, kText, kLight, kBlob, kUnknown };
enum class PropertyStatus { kIdle, kOk, kBusy, kAlert };

struct Element {
  std::string name;
  std::string label;
  double value = 0, min = 0, max = 0, step = 0;
  bool on = false;
  std::string text;
};

struct PropertyState {
  PropertyKind kind = PropertyKind::kUnknown;
  PropertyStatus status = PropertyStatus::kIdle;
  bool writable = false;
  bool oneOfMany = false;
  std::string label;
  std::vector<Element> elements;
  uint64_t updates = 0;  // definitions and updates received so far

  const Element* Find(const std::string& element) const;
};

// One device's properties as last received.
struct DeviceState {
  std::map<std::string, PropertyState> properties;
  // The last BLOB of any property of the device and how many have arrived.
  std::vector<uint8_t> blob;
  std::string blobFormat;
  uint64_t blobs = 0;
  std::string lastMessage;

  const PropertyState* Find(const std::string& property) const;
  // Element value, or fallback when the property or element is missing.
  double Number(const std::string& property, const std::string& element,
                double fallback) const;
  bool SwitchOn(const std::string& property, const std::string& element) const;
};

struct Snapshot {
  std::map<std::string, DeviceState> devices;
  bool connected = false;
  bool lost = false;  // the server went away after we had connected
};

class Session {
 public:
  // device empty: every device of the server is watched (the chooser's listing).
  Session(IndiAddress address);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const IndiAddress& Address() const { return address_; }

  // Connects to the server; false with a reason when it cannot be reached in time.
  bool ConnectServer(std::chrono::milliseconds timeout, std::string& error);
  // Waits for the device's CONNECTION switch, switches it on unless it is on already and
  // waits until the driver reports it connected.
  bool ConnectDevice(std::chrono::milliseconds timeout, std::string& error);
  // Switches the device off (best effort) and leaves the server.
  void Disconnect();

  // Waits until pred(snapshot) holds; false on timeout. pred runs with the lock held.
  bool WaitUntil(const std::function<bool(const Snapshot&)>& pred, Clock::time_point deadline);
  // A copy of the watched device's state (empty when undefined).
  DeviceState Device() const;
  // Runs f on the watched device's state with the lock held.
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(DeviceOf(snapshot_));
  }
  Snapshot Copy() const;
  bool Lost() const;
  // Wakes every waiter, so that a cancel is seen at once.
  void Notify();

  // Sends values to a defined, writable property of the watched device; false (with the
  // reason) when it is not defined, not writable, lacks an element, or the server is gone.
  bool SendNumbers(const std::string& property,
                   const std::vector<std::pair<std::string, double>>& values,
                   std::string& error);
  // Switches element on; the others of a one-of-many property go off.
  bool SendSwitch(const std::string& property, const std::string& element, std::string& error);
  // How many definitions and updates of property have arrived (0 when undefined).
  uint64_t Updates(const std::string& property) const;
  // Waits until the driver answers a send: property has been updated past `before`.
  bool WaitAnswer(const std::string& property, uint64_t before, Clock::time_point deadline);

  // The watched device's state inside a snapshot (an empty one when undefined).
  const DeviceState& DeviceOf(const Snapshot& s) const;

 private:
  class Client;
  friend class Client;
  IndiAddress address_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Snapshot snapshot_;
  std::mutex sendMutex_;
  std::unique_ptr<Client> client_;
};

}  // namespace telvane::indi

namespace telvane::indi {

// A session connected to its server and device; nullptr with the reason otherwise.
std::unique_ptr<Session> OpenSession(const IndiAddress& address,
                                     std::chrono::milliseconds timeout, std::string& error);

}  // namespace telvane::indi
