/*
 * Implements Session. A library client's callbacks, run on the library's listener thread, copy
 * each device and property into the snapshot under mutex_ and notify changed_; the caller-side
 * methods read or wait on that snapshot. Each stored property carries an update counter, which
 * Updates and WaitAnswer use to tell a driver's answer from the state before a send. OpenSession
 * runs ConnectServer and then ConnectDevice. ConnectDevice waits for CONNECTION, switches it on,
 * waits for it to settle and then waits for the driver's burst of definitions to end. Sends first
 * check the snapshot, then build fresh library property objects and go out under sendMutex_.
 */
#include "session.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indiproperty.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>

#include <algorithm>
#include <cstring>

namespace telvane::indi {
namespace {

// IPS_IDLE and any unlisted state map to kIdle.
PropertyStatus StatusOf(IPState s) {
  switch (s) {
    case IPS_OK: return PropertyStatus::kOk;
    case IPS_BUSY: return PropertyStatus::kBusy;
    case IPS_ALERT: return PropertyStatus::kAlert;
    default: return PropertyStatus::kIdle;
  }
}

// Null C strings from the library become empty, since a std::string cannot be built from null.
const char* Text(const char* s) { return s ? s : ""; }

// Copies what we use of a property; BLOB contents go to the device's blob instead.
PropertyState Convert(::INDI::Property p) {
  PropertyState out;
  out.status = StatusOf(p.getState());
  // Anything other than read-only counts as writable.
  out.writable = p.getPermission() != IP_RO;
  out.label = Text(p.getLabel());
  switch (p.getType()) {
    case INDI_NUMBER: {
      out.kind = PropertyKind::kNumber;
      const INumberVectorProperty* v = p.getNumber();
      // The null check on v sits in each loop condition, so a null vector leaves the elements
      // empty.
      for (int i = 0; v && i < v->nnp; ++i) {
        const INumber& n = v->np[i];
        out.elements.push_back({n.name, n.label, n.value, n.min, n.max, n.step, false, {}});
      }
      break;
    }
    case INDI_SWITCH: {
      out.kind = PropertyKind::kSwitch;
      const ISwitchVectorProperty* v = p.getSwitch();
      // Only the one-of-many rule is kept; SendSwitch sends such a switch whole.
      if (v) out.oneOfMany = v->r == ISR_1OFMANY;
      for (int i = 0; v && i < v->nsp; ++i) {
        const ISwitch& s = v->sp[i];
        out.elements.push_back({s.name, s.label, 0, 0, 0, 0, s.s == ISS_ON, {}});
      }
      break;
    }
    case INDI_TEXT: {
      out.kind = PropertyKind::kText;
      const ITextVectorProperty* v = p.getText();
      for (int i = 0; v && i < v->ntp; ++i) {
        const IText& t = v->tp[i];
        out.elements.push_back({t.name, t.label, 0, 0, 0, 0, false, Text(t.text)});
      }
      break;
    }
    case INDI_LIGHT: {
      out.kind = PropertyKind::kLight;
      const ILightVectorProperty* v = p.getLight();
      for (int i = 0; v && i < v->nlp; ++i) {
        const ILight& l = v->lp[i];
        // A light's state is kept as its numeric IPState in value.
        out.elements.push_back({l.name, l.label, double(l.s), 0, 0, 0, false, {}});
      }
      break;
    }
    case INDI_BLOB: {
      out.kind = PropertyKind::kBlob;
      const IBLOBVectorProperty* v = p.getBLOB();
      for (int i = 0; v && i < v->nbp; ++i)
        out.elements.push_back({v->bp[i].name, v->bp[i].label, 0, 0, 0, 0, false, {}});
      break;
    }
    // Other types leave kind as kUnknown, with no elements.
    default: break;
  }
  return out;
}

}  // namespace

// Linear search; the first element with that name wins, and null comes back when there is none.
const Element* PropertyState::Find(const std::string& element) const {
  for (const Element& e : elements)
    if (e.name == element) return &e;
  return nullptr;
}

const PropertyState* DeviceState::Find(const std::string& property) const {
  const auto it = properties.find(property);
  return it == properties.end() ? nullptr : &it->second;
}

double DeviceState::Number(const std::string& property, const std::string& element,
                           double fallback) const {
  const PropertyState* p = Find(property);
  // Also falls back when the property exists but is not a number property.
  const Element* e = p && p->kind == PropertyKind::kNumber ? p->Find(element) : nullptr;
  return e ? e->value : fallback;
}

bool DeviceState::SwitchOn(const std::string& property, const std::string& element) const {
  const PropertyState* p = Find(property);
  const Element* e = p && p->kind == PropertyKind::kSwitch ? p->Find(element) : nullptr;
  // False for a missing property, a wrong kind, a missing element or an element that is off.
  return e && e->on;
}

// The library's client; runs its callbacks on the library's listener thread.
class Session::Client : public ::INDI::BaseClient {
 public:
  explicit Client(Session& owner) : owner_(owner) {}

 protected:
  void newDevice(::INDI::BaseDevice device) override {
    // Frames come with the other traffic of the device. Asked for here, on the listener
    // thread: the library keeps the BLOB modes in a list that this thread reads unguarded.
    const std::string name = Text(device.getDeviceName());
    // Only the watched device gets B_ALSO; a session with an empty device name asks for no BLOBs.
    if (!owner_.address_.device.empty() && name == owner_.address_.device)
      setBLOBMode(B_ALSO, name.c_str(), nullptr);
    std::lock_guard lock(owner_.mutex_);
    // operator[] creates an empty entry, so the device appears in the snapshot before any of its
    // properties.
    owner_.snapshot_.devices[name];
    owner_.changed_.notify_all();
  }
  void removeDevice(::INDI::BaseDevice device) override {
    std::lock_guard lock(owner_.mutex_);
    // Dropping a device drops all its properties, and DeviceOf then returns the empty state.
    owner_.snapshot_.devices.erase(Text(device.getDeviceName()));
    owner_.changed_.notify_all();
  }
  void newProperty(::INDI::Property property) override { Store(property); }
  void updateProperty(::INDI::Property property) override { Store(property); }
  void removeProperty(::INDI::Property property) override {
    std::lock_guard lock(owner_.mutex_);
    auto it = owner_.snapshot_.devices.find(Text(property.getDeviceName()));
    if (it != owner_.snapshot_.devices.end()) it->second.properties.erase(Text(property.getName()));
    owner_.changed_.notify_all();
  }
  void newMessage(::INDI::BaseDevice device, int messageID) override {
    // Read from the library before mutex_ is taken. No notify follows, so waiters do not wake for
    // a message alone.
    std::string text = device.messageQueue(size_t(messageID));
    std::lock_guard lock(owner_.mutex_);
    owner_.snapshot_.devices[Text(device.getDeviceName())].lastMessage = std::move(text);
  }
  void serverConnected() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.snapshot_.connected = true;
    owner_.changed_.notify_all();
  }
  void serverDisconnected(int) override {
    std::lock_guard lock(owner_.mutex_);
    // lost is set only for a drop after a connection, so a failed first connect leaves it false;
    // nothing here clears it once set.
    if (owner_.snapshot_.connected) owner_.snapshot_.lost = true;
    owner_.snapshot_.connected = false;
    owner_.changed_.notify_all();
  }
  // Messages addressed to no device would go to stderr by default.
  void newUniversalMessage(std::string) override {}

 private:
  // Converts the property and copies the BLOB bytes before taking the lock, so the locked part
  // only moves data into place.
  void Store(::INDI::Property property) {
    PropertyState state = Convert(property);
    std::vector<uint8_t> blob;
    std::string format;
    bool hasBlob = false;
    if (property.getType() == INDI_BLOB) {
      const IBLOBVectorProperty* v = property.getBLOB();
      for (int i = 0; v && i < v->nbp; ++i) {
        const IBLOB& b = v->bp[i];
        // Elements without data are skipped, and only the first one with data is kept.
        if (b.blob == nullptr || b.bloblen <= 0) continue;
        const auto* bytes = static_cast<const uint8_t*>(b.blob);
        blob.assign(bytes, bytes + b.bloblen);
        format = Text(b.format);
        hasBlob = true;
        break;
      }
    }
    std::lock_guard lock(owner_.mutex_);
    DeviceState& device = owner_.snapshot_.devices[Text(property.getDeviceName())];
    PropertyState& slot = device.properties[Text(property.getName())];
    // The count carries over from the previous entry: a first definition makes it 1, and each
    // later update adds 1. WaitAnswer relies on it only growing.
    state.updates = slot.updates + 1;
    slot = std::move(state);
    // The device's blob fields change only when bytes arrived; blobs counts those arrivals.
    if (hasBlob) {
      device.blob = std::move(blob);
      device.blobFormat = std::move(format);
      ++device.blobs;
    }
    owner_.changed_.notify_all();
  }

  Session& owner_;
};

// client_ is the last member, so it is destroyed before the mutex, condition variable and snapshot
// that its callbacks use.
Session::Session(IndiAddress address)
    : address_(std::move(address)), client_(std::make_unique<Client>(*this)) {}

// Runs before any member is destroyed.
Session::~Session() { Disconnect(); }

bool Session::ConnectServer(std::chrono::milliseconds timeout, std::string& error) {
  // The library takes seconds and microseconds separately: 2500 ms becomes 2 s and 500000 us.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  client_->setServer(address_.host.c_str(), unsigned(address_.port));
  client_->setConnectionTimeout(uint32_t(us / 1'000'000), uint32_t(us % 1'000'000));
  // With a device named, only that device is watched; an empty name watches all of them.
  if (!address_.device.empty()) client_->watchDevice(address_.device.c_str());
  if (!client_->connectServer()) {
    error = "cannot reach the INDI server at " + address_.host + ":" +
            std::to_string(address_.port);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Set here as well as in serverConnected, so sends pass their check as soon as connectServer
  // returns.
  snapshot_.connected = true;
  return true;
}

bool Session::ConnectDevice(std::chrono::milliseconds timeout, std::string& error) {
  // One deadline spans all the waits below.
  const auto deadline = Clock::now() + timeout;
  const auto connection = [this](const Snapshot& s) {
    return DeviceOf(s).Find("CONNECTION") != nullptr;
  };
  if (!WaitUntil(connection, deadline)) {
    // The lost flag tells a closed server apart from an absent device.
    error = Lost() ? "the INDI server closed the connection"
                   : "the INDI server has no device '" + address_.device + "'";
    return false;
  }
  // CONNECT is sent only when it is not already on.
  if (!Read([](const DeviceState& d) { return d.SwitchOn("CONNECTION", "CONNECT"); }) &&
      !SendSwitch("CONNECTION", "CONNECT", error))
    return false;
  // Settled means the server is gone, or CONNECTION is no longer busy and is either in alert or
  // switched on.
  const auto settled = [this](const Snapshot& s) {
    const PropertyState* p = DeviceOf(s).Find("CONNECTION");
    return s.lost || (p && p->status != PropertyStatus::kBusy &&
                      (p->status == PropertyStatus::kAlert || DeviceOf(s).SwitchOn(
                                                                  "CONNECTION", "CONNECT")));
  };
  // A timeout, an alert, a switch left off or a lost server all fail, with the driver's last
  // message added when there is one.
  if (!WaitUntil(settled, deadline) ||
      !Read([](const DeviceState& d) { return d.SwitchOn("CONNECTION", "CONNECT"); }) ||
      Lost()) {
    const std::string why = Read([](const DeviceState& d) { return d.lastMessage; });
    error = "'" + address_.device + "' did not connect" + (why.empty() ? "" : ": " + why);
    return false;
  }
  // A driver defines its working properties right after connecting, one after the other;
  // callers look at the device once that burst is over.
  constexpr auto kQuiet = std::chrono::milliseconds(300);
  // Loops until no new property appears for 300 ms: definitions arriving every 100 ms keep it
  // waiting, and a 300 ms gap ends it. Reaching the deadline still returns true.
  size_t defined = Read([](const DeviceState& d) { return d.properties.size(); });
  while (Clock::now() < deadline) {
    const bool more = WaitUntil(
        [&](const Snapshot& s) { return DeviceOf(s).properties.size() != defined || s.lost; },
        std::min(deadline, Clock::now() + kQuiet));
    // A quiet period or a lost server ends the loop; either way, true is returned.
    if (!more || Lost()) break;
    defined = Read([](const DeviceState& d) { return d.properties.size(); });
  }
  return true;
}

void Session::Disconnect() {
  // sendMutex_ is taken first, so no send is in flight while the library disconnects.
  std::lock_guard send(sendMutex_);
  if (client_->isServerConnected()) client_->disconnectServer();
  std::lock_guard lock(mutex_);
  snapshot_.connected = false;
  changed_.notify_all();
}

bool Session::WaitUntil(const std::function<bool(const Snapshot&)>& pred,
                        Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // pred is checked before lost, so a condition that already holds wins even after the server is
  // gone. On timeout, pred gets one last check.
  while (!pred(snapshot_)) {
    if (snapshot_.lost) return false;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return pred(snapshot_);
  }
  return true;
}

DeviceState Session::Device() const {
  std::lock_guard lock(mutex_);
  return DeviceOf(snapshot_);
}

Snapshot Session::Copy() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

bool Session::Lost() const {
  std::lock_guard lock(mutex_);
  return snapshot_.lost;
}

// Changes nothing; waiters re-run their predicates, so a condition the caller changed outside the
// snapshot is seen at once.
void Session::Notify() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

uint64_t Session::Updates(const std::string& property) const {
  std::lock_guard lock(mutex_);
  const PropertyState* p = DeviceOf(snapshot_).Find(property);
  // 0 for an undefined property, so a property defined after the send also counts as an answer.
  return p ? p->updates : 0;
}

bool Session::WaitAnswer(const std::string& property, uint64_t before,
                         Clock::time_point deadline) {
  return WaitUntil(
      [&](const Snapshot& s) {
        const PropertyState* p = DeviceOf(s).Find(property);
        // Strictly greater: any definition or update after `before` counts, whatever its status.
        return p && p->updates > before;
      },
      deadline);
}

const DeviceState& Session::DeviceOf(const Snapshot& s) const {
  // A shared empty state for an absent device, so callers always get a reference; it lives until
  // the program ends.
  static const DeviceState kNone;
  const auto it = s.devices.find(address_.device);
  return it == s.devices.end() ? kNone : it->second;
}

namespace {

// Whether property can take these elements; the reason when not.
bool Sendable(const DeviceState& d, const std::string& device, const std::string& property,
              PropertyKind kind, const std::vector<std::string>& elements, std::string& error) {
  const PropertyState* p = d.Find(property);
  // A property of another kind is reported as missing.
  if (!p || p->kind != kind) {
    error = "'" + device + "' has no property " + property;
    return false;
  }
  if (!p->writable) {
    error = property + " of '" + device + "' is read-only";
    return false;
  }
  for (const std::string& e : elements) {
    // Every named element must exist; the first missing one is named in the error.
    if (!p->Find(e)) {
      error = property + " of '" + device + "' has no element " + e;
      return false;
    }
  }
  return true;
}

}  // namespace

bool Session::SendNumbers(const std::string& property,
                          const std::vector<std::pair<std::string, double>>& values,
                          std::string& error) {
  std::vector<std::string> names;
  for (const auto& [name, value] : values) names.push_back(name);
  {
    std::lock_guard lock(mutex_);
    if (!snapshot_.connected) {
      error = "not connected to the INDI server";
      return false;
    }
    // The check holds mutex_, but the send below does not, so the listener can keep storing
    // updates meanwhile.
    if (!Sendable(DeviceOf(snapshot_), address_.device, property, PropertyKind::kNumber, names,
                  error))
      return false;
  }
  ::INDI::PropertyNumber out(values.size());
  out.setName(property.c_str());
  (&out)->setDeviceName(address_.device.c_str());
  // Elements go out in the caller's order, with only name and value; unlisted elements are left
  // out.
  for (size_t i = 0; i < values.size(); ++i) {
    out[i].setName(values[i].first.c_str());
    out[i].setValue(values[i].second);
  }
  // Serialises sends against each other and against Disconnect.
  std::lock_guard send(sendMutex_);
  client_->sendNewNumber(out);
  return true;
}

bool Session::SendSwitch(const std::string& property, const std::string& element,
                         std::string& error) {
  std::vector<Element> elements;
  bool oneOfMany = false;
  {
    std::lock_guard lock(mutex_);
    if (!snapshot_.connected) {
      error = "not connected to the INDI server";
      return false;
    }
    const DeviceState& d = DeviceOf(snapshot_);
    if (!Sendable(d, address_.device, property, PropertyKind::kSwitch, {element}, error))
      return false;
    // Copied under the lock, so the list stays usable after the lock is released.
    elements = d.Find(property)->elements;
    oneOfMany = d.Find(property)->oneOfMany;
  }
  // A one-of-many switch goes out whole, so that the driver sees the others off; any other
  // kind carries only the element switched on.
  const size_t count = oneOfMany ? elements.size() : 1;
  ::INDI::PropertySwitch out(count);
  out.setName(property.c_str());
  (&out)->setDeviceName(address_.device.c_str());
  if (oneOfMany) {
    for (size_t i = 0; i < count; ++i) {
      out[i].setName(elements[i].name.c_str());
      // Elements A, B and C with B chosen go out as off, on, off.
      out[i].setState(elements[i].name == element ? ISS_ON : ISS_OFF);
    }
  } else {
    // Other switch rules send only the chosen element, switched on.
    out[0].setName(element.c_str());
    out[0].setState(ISS_ON);
  }
  std::lock_guard send(sendMutex_);
  client_->sendNewSwitch(out);
  return true;
}

}  // namespace telvane::indi

namespace telvane::indi {

std::unique_ptr<Session> OpenSession(const IndiAddress& address,
                                     std::chrono::milliseconds timeout, std::string& error) {
  auto session = std::make_unique<Session>(address);
  // On failure the reason is left in error, and the session goes out of scope, so its destructor
  // disconnects.
  if (!session->ConnectServer(timeout, error) || !session->ConnectDevice(timeout, error))
    return nullptr;
  return session;
}

}  // namespace telvane::indi
