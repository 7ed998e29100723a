/*
 * Runs a simulated Alpaca server on the loopback address, with one camera, one focuser and one
 * filter wheel, each at device number 0, plus optional UDP discovery. Each API request goes
 * through Impl::Reply, which first looks up an injected fault for device.member and then calls
 * SimDevice::Common. Common answers the shared members itself and passes the rest to the device's
 * Member. Reply wraps the result in the JSON envelope with client and server transaction ids. The
 * camera reads the focuser position while it renders, so defocus widens the stars. Bind must
 * succeed before Serve, which blocks until Stop; extra /sim routes change faults and device
 * settings at run time.
 */
#include "alpaca_sim.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "telvane/alpaca/protocol.h"
#include "telvane/sim/sky.h"

namespace telvane::sim::alpaca {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using telvane::alpaca::ElementType;
namespace proto = telvane::alpaca;

// The HTTP server listens only here, and FromLoopback limits discovery replies to senders on the
// same host.
constexpr char kLoopback[] = "127.0.0.1";
// Cooler model: the temperature relaxes exponentially toward its goal with time constant
// kThermalTau, and the lowest goal is kAmbient - kCoolerRange = -20 C.
constexpr double kAmbient = 20.0;        // degrees C
constexpr double kCoolerRange = 40.0;    // degrees below ambient at full power
constexpr double kThermalTau = 8.0;      // seconds
constexpr double kFocusSlope = 0.004;    // FWHM pixels per focuser step away from best focus
constexpr int kWheelSlots = 5;
// A move takes this long for each slot crossed, so going from slot 0 to slot 4 takes 1200 ms.
constexpr int kWheelMsPerSlot = 300;
// Index i names slot i, matching the positions 0..4 that SimWheel accepts.
constexpr const char* kWheelNames[kWheelSlots] = {"Luminance", "Red", "Green", "Blue", "H-alpha"};

// Converts any steady-clock interval to fractional seconds for the elapsed-time arithmetic in the
// devices.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An Alpaca error the member handlers throw; the dispatcher turns it into the JSON answer.
struct DeviceError {
  // Goes into the envelope's ErrorNumber; the HTTP status stays 200.
  int32_t number;
  std::string message;
};
// Marked noreturn so that Bool and ParseElement may end with this call and no return statement.
[[noreturn]] void Invalid(const std::string& what) { throw DeviceError{proto::kInvalidValue, what}; }

// Lowercases ASCII byte by byte; the unsigned char cast keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- request parameters ---------------------------------------------------------------

// GET names are case-insensitive; PUT form names are taken as the API casts them.
struct Args {
  // Held by reference, so an Args must not outlive the request it reads.
  const httplib::Request& req;
  // Chooses the lookup rule in Find and tells Common whether a member is being set or read.
  bool put;

  // On PUT the form name must match exactly. On GET every parameter is compared in lowercase and
  // the first match wins, so "clienttransactionid=5" is found by Find("ClientTransactionID") on
  // GET but not on PUT.
  std::optional<std::string> Find(const std::string& name) const {
    if (put) {
      if (req.has_param(name.c_str())) return req.get_param_value(name.c_str());
      return std::nullopt;
    }
    const std::string lower = Lower(name);
    for (const auto& [k, v] : req.params)
      if (Lower(k) == lower) return v;
    return std::nullopt;
  }
  // A missing parameter becomes an InvalidValue device error inside a 200 answer, not an HTTP
  // failure.
  std::string Text(const std::string& name) const {
    auto v = Find(name);
    if (!v) throw DeviceError{proto::kInvalidValue, "missing parameter " + name};
    return *v;
  }
  // The whole text must parse: "1.5x" and "" fail, and so do "inf" and "nan" through the isfinite
  // test. from_chars also refuses a leading '+' or whitespace.
  double Number(const std::string& name) const {
    const std::string t = Text(name);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
      Invalid(name + " '" + t + "' is not a number");
    return v;
  }
  // Same whole-text rule, decimal only; a value outside int64 sets ec and is reported as not an
  // integer.
  int64_t Integer(const std::string& name) const {
    const std::string t = Text(name);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) Invalid(name + " '" + t + "' is not an integer");
    return v;
  }
  // Case-insensitive: "TRUE" and "False" are accepted, while "1" and "yes" are refused.
  bool Bool(const std::string& name) const {
    const std::string t = Lower(Text(name));
    if (t == "true") return true;
    if (t == "false") return false;
    Invalid(name + " '" + t + "' is not true or false");
  }
};

// ---- faults ---------------------------------------------------------------------------

enum class FaultKind { kErrorNumber, kHttp, kHttpJson, kSlow, kDrop, kGarbage, kTruncated };

// One injected fault; what arg holds depends on the kind: an Alpaca error number, an HTTP status,
// or a delay in milliseconds.
struct Fault {
  FaultKind kind;
  int arg = 0;
};

// Maps lowercased "device.member" keys, where either side may be *, to faults. The mutex is needed
// because /sim/faults calls Set while request threads call Find.
class FaultTable {
 public:
  // False (and the reason) for a malformed fault list; the table is then unchanged.
  bool Set(const std::string& faults, std::string& error) {
    // Items are parsed into this local map, so a bad item returns early and leaves the old table
    // in place. Items are separated by commas and empty items are skipped:
    // "camera.imagearray=slow:500,*.*=errornumber:0x10" gives two entries, the second with arg 16.
    std::map<std::string, Fault> parsed;
    size_t pos = 0;
    while (pos < faults.size()) {
      size_t end = faults.find(',', pos);
      if (end == std::string::npos) end = faults.size();
      std::string item = faults.substr(pos, end - pos);
      pos = end + 1;
      if (item.empty()) continue;
      const size_t eq = item.find('=');
      const size_t dot = item.find('.');
      // The dot must come before the equals sign, so "camera=drop" and "a=b.c" are both refused.
      if (eq == std::string::npos || dot == std::string::npos || dot > eq) {
        error = "fault '" + item + "' is not device.member=kind";
        return false;
      }
      // The kind and its arg are lowercased here and the key is lowercased below, so fault specs
      // match in any case.
      std::string kind = Lower(item.substr(eq + 1));
      std::string arg;
      if (auto colon = kind.find(':'); colon != std::string::npos) {
        arg = kind.substr(colon + 1);
        kind.resize(colon);
      }
      int n = 0;
      if (!arg.empty()) {
        size_t used = 0;
        try {
          // stoi throws on non-digits and on overflow; setting used to 0 sends both cases down the
          // bad-number path below. used must cover all of arg, so "12ms" fails, and negative
          // values are refused.
          n = std::stoi(arg, &used, 0);  // decimal or 0x...
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != arg.size() || n < 0) {
          error = "fault '" + item + "' has a bad number";
          return false;
        }
      }
      Fault f{};
      if (kind == "errornumber") {
        // With no arg the error number is proto::kUnspecifiedError.
        f = {FaultKind::kErrorNumber, arg.empty() ? proto::kUnspecifiedError : n};
      } else if (kind == "http400" || kind == "http404" || kind == "http500") {
        // The status comes from the kind's own digits: "http404" gives 404. An arg given with
        // these kinds is parsed but then ignored.
        f = {FaultKind::kHttp, std::stoi(kind.substr(4))};
      } else if (kind == "http400json" || kind == "http500json") {
        // substr(4, 3) skips "http" and stops before "json": "http500json" gives 500.
        f = {FaultKind::kHttpJson, std::stoi(kind.substr(4, 3))};
      } else if (kind == "slow") {
        // Without an arg the delay is 3000 ms.
        f = {FaultKind::kSlow, arg.empty() ? 3000 : n};
      } else if (kind == "drop") {
        f = {FaultKind::kDrop};
      } else if (kind == "garbage") {
        f = {FaultKind::kGarbage};
      } else if (kind == "truncated") {
        f = {FaultKind::kTruncated};
      } else {
        error = "fault '" + item + "': unknown kind '" + kind + "'";
        return false;
      }
      // A later item with the same key replaces an earlier one.
      parsed[Lower(item.substr(0, eq))] = f;
    }
    // The table is swapped under the lock only after every item has parsed.
    std::lock_guard lock(mutex_);
    faults_ = std::move(parsed);
    return true;
  }

  // Keys are tried from most to least specific: exact, device-wide, member on any device, then
  // everything. With both "camera.*" and "*.imagearray" set, camera/imagearray gets the camera.*
  // fault.
  std::optional<Fault> Find(const std::string& device, const std::string& member) const {
    std::lock_guard lock(mutex_);
    for (const std::string& key : {device + "." + member, device + ".*", "*." + member, std::string("*.*")}) {
      auto it = faults_.find(key);
      if (it != faults_.end()) return it->second;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
};

// ---- devices ---------------------------------------------------------------------------

// What a member handler returns: a JSON Value (null for a PUT), or a finished binary body.
struct Answer {
  // Placed under "Value" in the envelope when hasValue is set.
  json value;
  // False for Done(), and the envelope then has no Value field at all.
  bool hasValue = true;
  std::string rawBody;  // set for the image forms: the body as it is
  // Empty for ordinary answers. A MIME type means rawBody is sent as it is; "json-tail" means
  // rawBody is the start of a JSON object that Reply finishes.
  std::string rawType;
};
Answer Value(json v) {
  Answer a;
  a.value = std::move(v);
  return a;
}
Answer Done() {
  Answer a;
  a.hasValue = false;
  return a;
}

// Base of the simulated devices; Common handles the shared members and the connection state, then
// passes anything else to the device's Member.
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // Compared with the lowercased device type taken from the URL.
  virtual const char* Type() const = 0;  // URL form
  virtual const char* DisplayType() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string UniqueId() const = 0;
  virtual int InterfaceVersion() const = 0;
  // Device-specific members; nullopt when the member is unknown.
  virtual std::optional<Answer> Member(const std::string& member, const Args& args) = 0;

  // The members checked before the connection test answer even while disconnected; every other
  // member needs connected_, or it gets NotConnected. An unknown member throws out_of_range, which
  // Reply turns into HTTP 400. Action and the command members give ActionNotImplemented instead.
  Answer Common(const std::string& member, const Args& args) {
    if (member == "connected") {
      if (args.put) {
        // Any value other than true or false raises InvalidValue and leaves the state as it was.
        connected_ = args.Bool("Connected");
        return Done();
      }
      return Value(connected_.load());
    }
    if (member == "name") return Value(Name());
    if (member == "description") return Value(Name() + " of the Telvane Alpaca simulator");
    if (member == "driverinfo") return Value("telvane-alpaca-sim");
    if (member == "driverversion") return Value("1.0");
    if (member == "interfaceversion") return Value(InterfaceVersion());
    if (member == "supportedactions") return Value(json::array());
    if (!connected_.load()) throw DeviceError{proto::kNotConnected, std::string(Name()) + " is not connected"};
    if (auto a = Member(member, args)) return std::move(*a);
    if (member == "action" || member == "commandblind" || member == "commandbool" ||
        member == "commandstring")
      throw DeviceError{proto::kActionNotImplemented, member + " is not implemented"};
    throw std::out_of_range(member);
  }

 protected:
  // Atomic because Common reads and writes it without holding any device lock.
  std::atomic<bool> connected_{false};
};

class SimFocuser : public SimDevice {
 public:
  // best is the step at which Fwhm equals the seeing.
  explicit SimFocuser(double best) : best_(best) {}
  const char* Type() const override { return "focuser"; }
  const char* DisplayType() const override { return "Focuser"; }
  std::string Name() const override { return "Telvane Alpaca Focuser"; }
  std::string UniqueId() const override { return "8c3b7d1e-5f0a-4c7e-9a51-7e0f2b6d4a02"; }
  int InterfaceVersion() const override { return 3; }

  // The position now, with a move in progress advanced at the focuser's speed.
  double PositionNow() {
    // Takes mutex_ itself, so the caller must not hold it; the camera reaches this through Fwhm
    // while rendering with its own lock released.
    std::lock_guard lock(mutex_);
    return Advance();
  }
  // Adds seeing and a defocus term that grows linearly with the step distance, as a quadrature
  // sum; see kFocusSlope.
  double Fwhm(double seeing) {
    const double off = PositionNow() - best_;
    return std::sqrt(seeing * seeing + (kFocusSlope * off) * (kFocusSlope * off));
  }
  // Called by /sim/config with whatever form fields are present. stoi and stod throw on bad text,
  // and the route turns that into a 400. No range checks are made here, and setting position also
  // sets target, which ends any move in progress.
  void Configure(const Args& a) {
    std::lock_guard lock(mutex_);
    if (auto v = a.Find("maxstep")) maxStep_ = std::stoi(*v);
    if (auto v = a.Find("maxincrement")) maxIncrement_ = std::stoi(*v);
    if (auto v = a.Find("absolute")) absolute_ = *v == "true";
    if (auto v = a.Find("speed")) speed_ = std::stod(*v);
    if (auto v = a.Find("position")) position_ = target_ = std::stod(*v);
    if (auto v = a.Find("focusbest")) best_ = std::stod(*v);
  }

  std::optional<Answer> Member(const std::string& m, const Args& a) override {
    std::lock_guard lock(mutex_);
    // Advance runs first, so every member sees the position at this instant and a finished move is
    // committed.
    const double now = Advance();
    if (m == "absolute") return Value(absolute_);
    // An exact comparison is enough because Advance copies target_ into position_ once the
    // distance is covered.
    if (m == "ismoving") return Value(now != target_);
    if (m == "maxstep") return Value(maxStep_);
    if (m == "maxincrement") return Value(maxIncrement_);
    if (m == "stepsize") return Value(1.0);
    if (m == "tempcomp") return Value(false);
    if (m == "tempcompavailable") return Value(false);
    if (m == "temperature") return Value(kAmbient);
    if (m == "position") {
      if (!absolute_) throw DeviceError{proto::kNotImplemented, "a relative focuser has no Position"};
      // Rounded to whole steps: 4000.6 reads as 4001.
      return Value(int(std::lround(now)));
    }
    if (m == "halt" && a.put) {
      // Freezes the interpolated position as both the start and the goal, which ends the move.
      target_ = position_ = now;
      return Done();
    }
    if (m == "move" && a.put) {
      const int64_t p = a.Integer("Position");
      // Absolute: the goal is the requested step. Relative: Position is an offset clamped to
      // ±maxIncrement_, so from 4000 a request of 7000 becomes +5000 and the goal is 9000.
      double goal = absolute_ ? double(p) : now + double(std::clamp<int64_t>(p, -maxIncrement_, maxIncrement_));
      // An absolute goal farther away than maxIncrement_ is cut to that distance: from 4000,
      // asking for 0 with maxIncrement 3000 stops at 1000.
      if (absolute_ && std::abs(goal - now) > maxIncrement_)
        goal = now + std::copysign(maxIncrement_, goal - now);
      // Finally kept inside 0..maxStep_.
      target_ = std::clamp(goal, 0.0, double(maxStep_));
      // The move restarts from the current point, so Advance interpolates from here and from the
      // new moveStart_.
      position_ = now;
      moveStart_ = Clock::now();
      return Done();
    }
    return std::nullopt;
  }

 private:
  // Caller must hold mutex_. The position moves linearly from position_ toward target_ at speed_
  // steps per second since moveStart_, and position_ itself changes only on arrival. From 4000
  // toward 5000 at 2000 steps/s, it reads 4500 after 0.25 s and commits 5000 after 0.5 s.
  double Advance() {
    if (position_ == target_) return position_;
    const double travelled = Seconds(Clock::now() - moveStart_) * speed_;
    const double dist = std::abs(target_ - position_);
    if (travelled >= dist) {
      position_ = target_;
      return position_;
    }
    return position_ + std::copysign(travelled, target_ - position_);
  }

  std::mutex mutex_;
  double best_;
  int maxStep_ = 10000;
  int maxIncrement_ = 5000;
  bool absolute_ = true;
  double speed_ = 2000;  // steps per second
  double position_ = 4000, target_ = 4000;
  Clock::time_point moveStart_ = Clock::now();
};

// Filter wheel with fixed names and zero focus offsets. A move records the new slot at once plus
// an arrival time, and Position reads -1 until that time has passed.
class SimWheel : public SimDevice {
 public:
  const char* Type() const override { return "filterwheel"; }
  const char* DisplayType() const override { return "FilterWheel"; }
  std::string Name() const override { return "Telvane Alpaca Filter Wheel"; }
  std::string UniqueId() const override { return "2f6e9b40-1d7c-4a3e-b8f2-0c5d7a9e1b03"; }
  int InterfaceVersion() const override { return 2; }

  std::optional<Answer> Member(const std::string& m, const Args& a) override {
    std::lock_guard lock(mutex_);
    // Names and focusoffsets ignore any move in progress.
    if (m == "names") return Value(json(std::vector<std::string>(kWheelNames, kWheelNames + kWheelSlots)));
    if (m == "focusoffsets") return Value(json(std::vector<int>(kWheelSlots, 0)));
    if (m != "position") return std::nullopt;
    const bool moving = Clock::now() < arrival_;
    if (!a.put) return Value(moving ? -1 : slot_);
    const int64_t p = a.Integer("Position");
    if (p < 0 || p >= kWheelSlots) Invalid("Position " + std::to_string(p) + " is not a slot 0..4");
    const int from = moving ? slot_ : slot_;
    // The delay is proportional to the slot distance: from slot 1 to slot 4 takes 3 * 300 = 900
    // ms.
    arrival_ = Clock::now() + std::chrono::milliseconds(kWheelMsPerSlot * std::abs(int(p) - from));
    slot_ = int(p);
    return Done();
  }

 private:
  std::mutex mutex_;
  int slot_ = 0;
  Clock::time_point arrival_{};
};

struct TypeEntry {
  const char* name;
  ElementType type;
};
// The names that /sim/config accepts for imagetype and transmissiontype, compared in lowercase.
constexpr TypeEntry kElementNames[] = {
    {"byte", ElementType::kByte},     {"int16", ElementType::kInt16},
    {"uint16", ElementType::kUInt16}, {"int32", ElementType::kInt32},
    {"uint32", ElementType::kUInt32}, {"single", ElementType::kSingle},
    {"double", ElementType::kDouble}, {"int64", ElementType::kInt64},
    {"uint64", ElementType::kUInt64},
};

// An unknown name throws InvalidValue, which /sim/config reports as a 400.
ElementType ParseElement(const std::string& s) {
  for (const auto& e : kElementNames)
    if (Lower(s) == e.name) return e.type;
  Invalid("element type '" + s + "'");
}

// Converts each int32 to T with a plain cast, with no clamping, and appends its bytes in native
// byte order.
template <typename T>
void AppendElements(std::string& out, const std::vector<int32_t>& xMajor) {
  const size_t start = out.size();
  // Grows the buffer once, then writes each element in place.
  out.resize(start + xMajor.size() * sizeof(T));
  char* p = out.data() + start;
  for (int32_t v : xMajor) {
    const T t = T(v);
    std::memcpy(p, &t, sizeof t);
    p += sizeof t;
  }
}

// Camera whose exposures are timed on the steady clock. The image is rendered on the first
// ImageArray read after readout ends, and the cooler temperature is brought up to date on every
// member call.
class SimCamera : public SimDevice {
 public:
  // Keeps a reference to the focuser, which must outlive the camera; Impl declares the focuser
  // first.
  SimCamera(SimFocuser& focuser, double seeing) : focuser_(focuser), seeing_(seeing) {}
  const char* Type() const override { return "camera"; }
  const char* DisplayType() const override { return "Camera"; }
  std::string Name() const override { return "Telvane Alpaca Camera"; }
  std::string UniqueId() const override { return "5a1c0e72-3b9d-4f60-a2c4-91d8e6f3b701"; }
  int InterfaceVersion() const override { return 3; }

  // Any reconfiguration resets the subframe to the full sensor and the binning to 1, and discards
  // the current image and any exposure in progress. rejectbin is a semicolon list, for example
  // "3;4" to refuse those binnings. pattern and defects are compared exactly with "gradient" and
  // "true".
  void Configure(const Args& a) {
    std::lock_guard lock(mutex_);
    auto integer = [&](const char* name, int& field) {
      if (auto v = a.Find(name)) field = std::stoi(*v);
    };
    integer("width", width_);
    integer("height", height_);
    integer("maxbinx", maxBinX_);
    integer("maxbiny", maxBinY_);
    integer("maxadu", maxAdu_);
    integer("readoutms", readoutMs_);
    if (auto v = a.Find("rejectbin")) {
      rejected_.clear();
      for (size_t pos = 0; pos < v->size();) {
        size_t end = v->find(';', pos);
        if (end == std::string::npos) end = v->size();
        if (end > pos) rejected_.push_back(std::stoi(v->substr(pos, end - pos)));
        pos = end + 1;
      }
    }
    if (auto v = a.Find("imagetype")) imageType_ = ParseElement(*v);
    if (auto v = a.Find("transmissiontype")) transmissionType_ = ParseElement(*v);
    if (auto v = a.Find("pattern")) gradient_ = *v == "gradient";
    if (auto v = a.Find("seeing")) seeing_ = std::stod(*v);
    if (auto v = a.Find("pixelsize")) pixelSize_ = std::stod(*v);
    if (auto v = a.Find("defects")) defects_ = *v == "true";
    numX_ = width_;
    numY_ = height_;
    startX_ = startY_ = 0;
    binX_ = binY_ = 1;
    image_.clear();
    haveImage_ = false;
    exposing_ = false;
  }

  std::optional<Answer> Member(const std::string& m, const Args& a) override {
    // unique_lock because Finish releases and retakes the lock around rendering.
    std::unique_lock lock(mutex_);
    // Brings the temperature up to date before any member reads it.
    UpdateThermal();
    struct IntField {
      const char* member;
      const char* form;
      int* field;
    };
    // Plain integer members: GET returns the field, and PUT reads the capitalized form name.
    const IntField fields[] = {{"binx", "BinX", &binX_}, {"biny", "BinY", &binY_},
                               {"startx", "StartX", &startX_}, {"starty", "StartY", &startY_},
                               {"numx", "NumX", &numX_}, {"numy", "NumY", &numY_}};
    for (const auto& f : fields) {
      if (m != f.member) continue;
      if (!a.put) return Value(*f.field);
      const int64_t v = a.Integer(f.form);
      // A binning must lie in 1..maxBin and not be listed in rejected_. The other fields only need
      // 0..2^20 here; whether the subframe fits the sensor is checked at StartExposure.
      if (m == "binx" || m == "biny") {
        const int maxBin = m == "binx" ? maxBinX_ : maxBinY_;
        if (v < 1 || v > maxBin) Invalid(std::string(f.form) + " " + std::to_string(v) + " is outside 1.." + std::to_string(maxBin));
        if (std::find(rejected_.begin(), rejected_.end(), int(v)) != rejected_.end())
          Invalid("binning " + std::to_string(v) + " is not supported");
      } else if (v < 0 || v > 1 << 20) {
        Invalid(std::string(f.form) + " " + std::to_string(v));
      }
      *f.field = int(v);
      return Done();
    }
    if (m == "cameraxsize") return Value(width_);
    if (m == "cameraysize") return Value(height_);
    if (m == "maxbinx") return Value(maxBinX_);
    if (m == "maxbiny") return Value(maxBinY_);
    if (m == "pixelsizex" || m == "pixelsizey") return Value(pixelSize_);
    if (m == "maxadu") return Value(maxAdu_);
    if (m == "electronsperadu") return Value(1.0);
    // Equal to maxAdu because ElectronsPerADU is 1.0.
    if (m == "fullwellcapacity") return Value(double(maxAdu_));
    if (m == "sensortype") return Value(0);
    if (m == "camerastate") return Value(State());
    if (m == "imageready") return Value(State() == 0 && haveImage_);
    // Only two values exist: 100 when idle and 50 while exposing or reading out.
    if (m == "percentcompleted") return Value(State() == 0 ? 100 : 50);
    if (m == "canabortexposure" || m == "canstopexposure" || m == "hasshutter" ||
        m == "cansetccdtemperature" || m == "cangetcoolerpower")
      return Value(true);
    if (m == "canasymmetricbin" || m == "canfastreadout" || m == "canpulseguide") return Value(false);
    if (m == "exposuremin") return Value(0.0);
    if (m == "exposuremax") return Value(3600.0);
    if (m == "exposureresolution") return Value(0.001);
    // Rounded to one decimal: -9.96 reads as -10.0.
    if (m == "ccdtemperature") return Value(std::round(temperature_ * 10) / 10);
    if (m == "heatsinktemperature") return Value(kAmbient);
    if (m == "coolerpower") return Value(std::round(CoolerPower() * 10) / 10);
    if (m == "cooleron") {
      if (!a.put) return Value(coolerOn_);
      coolerOn_ = a.Bool("CoolerOn");
      return Done();
    }
    if (m == "setccdtemperature") {
      if (!a.put) return Value(setPoint_);
      const double t = a.Number("SetCCDTemperature");
      if (t < -100 || t > 50) Invalid("SetCCDTemperature " + std::to_string(t));
      setPoint_ = t;
      // Setting a set point also switches the cooler on.
      coolerOn_ = true;
      return Done();
    }
    // Checks run in order: parameters, busy state, then whether the subframe fits in binned units.
    // On a 1600-wide sensor with bin 2, StartX 100 and NumX 750 give (100 + 750) * 2 = 1700 >
    // 1600, so the exposure is refused. The frame is copied into frame_ so that later changes to
    // Bin, Start or Num don't touch this exposure.
    if (m == "startexposure" && a.put) {
      const double d = a.Number("Duration");
      const bool light = a.Bool("Light");
      if (d < 0 || d > 3600) Invalid("Duration " + std::to_string(d));
      if (State() != 0) throw DeviceError{proto::kInvalidOperation, "an exposure is running"};
      if (numX_ < 1 || numY_ < 1 || (startX_ + numX_) * binX_ > width_ ||
          (startY_ + numY_) * binY_ > height_)
        Invalid("subframe " + std::to_string(numX_) + "x" + std::to_string(numY_) + " at " +
                std::to_string(startX_) + "," + std::to_string(startY_) + " binned " +
                std::to_string(binX_) + " exceeds the sensor");
      if (binX_ != binY_) Invalid("BinX and BinY differ");
      exposing_ = true;
      light_ = light;
      start_ = Clock::now();
      duration_ = d;
      frame_ = {startX_, startY_, numX_, numY_, binX_};
      // A new exposure throws away the previous image.
      haveImage_ = false;
      return Done();
    }
    if ((m == "stopexposure" || m == "abortexposure") && a.put) {
      // Both members cut the duration to the elapsed time, so State goes straight to readout and
      // LastExposureDuration reports the shorter time. Abort also clears exposing_, so no image
      // follows. Once the duration has passed, neither call changes anything.
      if (exposing_ && Seconds(Clock::now() - start_) < duration_) {
        duration_ = Seconds(Clock::now() - start_);
        if (m == "abortexposure") exposing_ = false;
      }
      return Done();
    }
    if (m == "lastexposureduration") return Value(duration_);
    if (m == "imagearray" || m == "imagearrayvariant") {
      // Requires the camera to be idle and either an exposure waiting to be rendered or an image
      // kept from before.
      if (State() != 0 || (!exposing_ && !haveImage_))
        throw DeviceError{proto::kInvalidOperation, "no image is ready"};
      // The first read after readout renders the image; later reads reuse image_ until a new
      // exposure starts.
      if (exposing_) Finish(lock);
      return ImageAnswer(a);
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    int x = 0, y = 0, w = 0, h = 0, bin = 1;
  };

  // Idle 0, exposing 2, reading 3.
  int State() {
    if (!exposing_) return 0;
    const double t = Seconds(Clock::now() - start_);
    // With a 2 s duration and 150 ms readout: 1.0 s gives 2, 2.1 s gives 3, and 2.2 s gives 0.
    // State returns 0 after readout while exposing_ is still true until Finish runs.
    if (t < duration_) return 2;
    if (t < duration_ + readoutMs_ / 1000.0) return 3;
    return 0;
  }

  void UpdateThermal() {
    // The exact exponential step for the elapsed dt, so the result doesn't depend on how often
    // clients poll. Cooling from 20 toward -10, after 8 s the temperature is -10 + 30 * e^-1 ≈
    // 1.0.
    const auto now = Clock::now();
    const double dt = Seconds(now - thermalTick_);
    thermalTick_ = now;
    // With the cooler on, the goal is the set point but not below kAmbient - kCoolerRange; with
    // the cooler off, the goal is ambient.
    const double goal = coolerOn_ ? std::max(setPoint_, kAmbient - kCoolerRange) : kAmbient;
    temperature_ = goal + (temperature_ - goal) * std::exp(-dt / kThermalTau);
  }
  double CoolerPower() const {
    // Power is proportional to how far below ambient the sensor is: at -10 C it is 30 / 40 = 75%.
    if (!coolerOn_) return 0.0;
    return std::clamp((kAmbient - temperature_) / kCoolerRange * 100.0, 0.0, 100.0);
  }

  // Renders the finished exposure into image_ (x-major, as the array is sent).
  void Finish(std::unique_lock<std::mutex>& lock) {
    // All inputs are copied under the lock, and exposing_ is cleared before unlocking. While the
    // lock is released, another ImageArray call sees neither a pending exposure nor an image and
    // gets InvalidOperation. The frame number seeds Render and the gradient ramp, so frames differ
    // from one another.
    const Frame f = frame_;
    const double seconds = duration_;
    const bool light = light_;
    const int maxAdu = maxAdu_;
    const bool gradient = gradient_;
    const bool defects = defects_;
    const int fullW = width_, fullH = height_;
    const uint64_t number = ++frameNumber_;
    exposing_ = false;
    lock.unlock();  // rendering takes a while; the focuser is read meanwhile
    std::vector<uint16_t> binned;
    SkyParams p;
    // The sky is rendered for the whole sensor at the frame's binning. Dark frames get no sky and
    // no random stars, and defects off removes hot and cold pixels; the other SkyParams keep their
    // defaults.
    if (!gradient) {
      p.sensorWidth = fullW;
      p.sensorHeight = fullH;
      p.fwhm = focuser_.Fwhm(seeing_);
      p.skyRate = light ? p.skyRate : 0.0;
      if (!light) p.randomStars = 0;
      if (!defects) p.hotPixels = p.coldPixels = 0;
      SkyRenderer sky(p);
      binned.resize(size_t(SkyRenderer::OutputWidth(p, f.bin)) * SkyRenderer::OutputHeight(p, f.bin));
      sky.Render(seconds, f.bin, number, binned.data());
    }
    // Row stride of the binned full frame; the frame's x, y, w and h are in binned pixels, so with
    // bin 2 on a 1600-wide sensor the stride is 800.
    const int bw = fullW / f.bin;
    std::vector<int32_t> xMajor(size_t(f.w) * size_t(f.h));
    for (int x = 0; x < f.w; ++x)
      for (int y = 0; y < f.h; ++y) {
        int32_t v;
        if (gradient) {
          // Exact values for the tests: MaxADU at the first pixel, a ramp elsewhere.
          v = x == 0 && y == 0 ? maxAdu : (x * 7 + y * 13 + int(number)) % (maxAdu + 1);
        } else {
          const uint16_t raw = binned[size_t(f.y + y) * size_t(bw) + size_t(f.x + x)];
          // Scales the 16-bit sample to 0..maxAdu with integer division: with maxAdu 4095, raw
          // 65535 becomes 4095 and raw 32768 becomes 2047.
          v = int32_t(int64_t(raw) * maxAdu / 65535);
        }
        // Stored with x as the outer index: element (x, y) sits at x * h + y, the order in which
        // both answer forms send it.
        xMajor[size_t(x) * size_t(f.h) + size_t(y)] = v;
      }
    lock.lock();
    image_ = std::move(xMajor);
    imageW_ = f.w;
    imageH_ = f.h;
    haveImage_ = true;
  }

  // The binary form is chosen when the Accept header contains the ImageBytes MIME type; otherwise
  // the JSON text is built by hand.
  Answer ImageAnswer(const Args& a) {
    const std::string accept = a.req.get_header_value("Accept");
    Answer out = Done();
    if (accept.find(proto::kImageBytesMime) != std::string::npos) {
      proto::ImageBytesHeader h;
      // The header declares imageType_, while the payload is written in transmissionType_; both
      // are set separately by configuration.
      h.imageElementType = imageType_;
      h.transmissionElementType = transmissionType_;
      h.dimension1 = imageW_;
      h.dimension2 = imageH_;
      std::string& body = out.rawBody;
      body.resize(proto::kImageBytesHeaderSize);
      proto::EncodeImageBytesHeader(h, reinterpret_cast<uint8_t*>(body.data()));
      // Reserves room for the header plus one element of the transmission size per pixel.
      body.reserve(body.size() + image_.size() * proto::ElementSize(transmissionType_));
      switch (transmissionType_) {
        case ElementType::kByte: AppendElements<uint8_t>(body, image_); break;
        case ElementType::kInt16: AppendElements<int16_t>(body, image_); break;
        case ElementType::kUInt16: AppendElements<uint16_t>(body, image_); break;
        case ElementType::kInt32: AppendElements<int32_t>(body, image_); break;
        case ElementType::kUInt32: AppendElements<uint32_t>(body, image_); break;
        case ElementType::kSingle: AppendElements<float>(body, image_); break;
        case ElementType::kDouble: AppendElements<double>(body, image_); break;
        case ElementType::kInt64: AppendElements<int64_t>(body, image_); break;
        case ElementType::kUInt64: AppendElements<uint64_t>(body, image_); break;
        // Appends nothing, so the body is the header alone.
        case ElementType::kUnknown: break;
      }
      out.rawType = proto::kImageBytesMime;
      return out;
    }
    // JSON: Type 3 (Double) for floating images, else 2 (Int32); numbers written by hand,
    // a document of millions of elements is not worth building.
    const bool floating = imageType_ == ElementType::kDouble || imageType_ == ElementType::kSingle;
    std::string& s = out.rawBody;
    // About seven characters per element, plus room for the opening text.
    s.reserve(image_.size() * 7 + 128);
    s += "{\"Type\":";
    s += floating ? "3" : "2";
    s += ",\"Rank\":2,\"Value\":[";
    char buf[32];
    for (int x = 0; x < imageW_; ++x) {
      s += x ? ",[" : "[";
      const int32_t* col = image_.data() + size_t(x) * size_t(imageH_);
      for (int y = 0; y < imageH_; ++y) {
        if (y) s += ',';
        char* end = std::to_chars(buf, buf + sizeof buf, col[y]).ptr;
        s.append(buf, end);
        // Floating images get ".0" so that each number reads as a double, even though the values
        // are whole numbers.
        if (floating) s += ".0";
      }
      s += ']';
    }
    s += "]";
    // The body has neither a closing brace nor the envelope fields; Reply adds both.
    out.rawType = "json-tail";  // the dispatcher closes the object with the common fields
    return out;
  }

  SimFocuser& focuser_;
  std::mutex mutex_;
  double seeing_;
  int width_ = 1600, height_ = 1200;
  int maxBinX_ = 4, maxBinY_ = 4;
  int maxAdu_ = 65535;
  int readoutMs_ = 150;
  double pixelSize_ = 5.4;
  // Binnings that a BinX or BinY PUT refuses, even when they are within the maximum.
  std::vector<int> rejected_;
  ElementType imageType_ = ElementType::kInt32;
  ElementType transmissionType_ = ElementType::kUInt16;
  bool gradient_ = false;
  bool defects_ = true;  // hot and cold pixels
  // Current subframe settings, copied into frame_ when an exposure starts.
  int binX_ = 1, binY_ = 1, startX_ = 0, startY_ = 0, numX_ = 1600, numY_ = 1200;
  // exposing_ stays true through the exposure and its readout until Finish or an abort clears it.
  bool exposing_ = false, light_ = true, haveImage_ = false;
  Clock::time_point start_;
  double duration_ = 0;
  Frame frame_;
  // Incremented on each render and passed to the renderer and the gradient ramp.
  uint64_t frameNumber_ = 0;
  std::vector<int32_t> image_;
  int imageW_ = 0, imageH_ = 0;
  bool coolerOn_ = false;
  double setPoint_ = -10.0;
  double temperature_ = kAmbient;
  // Time of the last UpdateThermal, from which the next dt is measured.
  Clock::time_point thermalTick_ = Clock::now();
};

// ---- discovery -------------------------------------------------------------------------

bool FromLoopback(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (from.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

// ---- the server ------------------------------------------------------------------------

struct AlpacaSim::Impl {
  // Member order matters: config is initialised before the focuser and camera read from it, and
  // the focuser before the camera that keeps a reference to it.
  explicit Impl(SimConfig c) : config(std::move(c)), focuser(config.focusBest), camera(focuser, config.seeing) {}

  SimConfig config;
  FaultTable faults;
  SimFocuser focuser;
  SimCamera camera;
  SimWheel wheel;
  // Sets the order of the configureddevices list and of the setup page.
  std::vector<SimDevice*> devices{&camera, &focuser, &wheel};
  httplib::Server server;
  // Stays -1 until Bind succeeds; the discovery reply and the setup page read it.
  int port = -1;
  // Shared by all request threads; each envelope takes the next value, starting at 1.
  std::atomic<uint32_t> serverTransaction{0};
  std::vector<int> discoverySockets;
  // Stop writes a byte into [1] to wake the discovery thread's poll on [0].
  int stopPipe[2] = {-1, -1};
  std::thread discoveryThread;

  // Builds the Alpaca JSON envelope and leaves Value out when value is null. ClientTransactionID
  // is read leniently: missing or overflowing text gives 0, and "12abc" gives 12.
  std::string Envelope(const Args& args, const json* value, int32_t error, const std::string& message) {
    json j;
    if (value) j["Value"] = *value;
    uint32_t client = 0;
    if (auto t = args.Find("ClientTransactionID")) std::from_chars(t->data(), t->data() + t->size(), client);
    j["ClientTransactionID"] = client;
    j["ServerTransactionID"] = ++serverTransaction;
    j["ErrorNumber"] = error;
    j["ErrorMessage"] = message;
    return j.dump();
  }

  void Reply(const httplib::Request& req, httplib::Response& res, const std::string& device,
             const std::string& member, const std::function<Answer()>& handler) {
    // Sets the parameter lookup rule from the HTTP method.
    const Args args{req, req.method == "PUT"};
    const std::optional<Fault> fault = faults.Find(device, member);
    // A slow fault only delays the answer; execution then falls through to the normal handler.
    if (fault && fault->kind == FaultKind::kSlow)
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->arg));
    // These kinds answer in place of the handler, which isn't called, so the device state doesn't
    // change.
    if (fault) {
      switch (fault->kind) {
        case FaultKind::kErrorNumber:
          res.set_content(Envelope(args, nullptr, fault->arg, "injected error " + std::to_string(fault->arg)), "application/json");
          return;
        case FaultKind::kHttp:
          res.status = fault->arg;
          res.set_content("injected HTTP " + std::to_string(fault->arg) + " for " + member, "text/plain");
          return;
        case FaultKind::kHttpJson:
          res.status = fault->arg;
          res.set_content(Envelope(args, nullptr, proto::kUnspecifiedError, "injected HTTP error"), "application/json");
          return;
        case FaultKind::kDrop:
          // Headers promise a body that never comes: the connection closes mid-answer.
          res.set_content_provider(1024, "application/json",
                                   [](size_t, size_t, httplib::DataSink&) { return false; });
          return;
        case FaultKind::kGarbage:
          res.set_content("<html><body>not an Alpaca answer</body></html>", "text/html");
          return;
        // Slow and truncated reach the normal path.
        default: break;
      }
    }
    std::string body, type = "application/json";
    try {
      Answer a = handler();
      // The envelope text begins with '{', so dropping that character splices its fields onto the
      // image text, giving {"Type":2,"Rank":2,"Value":[...],"ClientTransactionID":...}.
      if (a.rawType == "json-tail") {
        std::string tail = Envelope(args, nullptr, 0, "");
        body = std::move(a.rawBody);
        body += ',';
        body.append(tail, 1);  // the envelope without its opening brace
      } else if (!a.rawType.empty()) {
        body = std::move(a.rawBody);
        type = a.rawType;
      } else {
        body = Envelope(args, a.hasValue ? &a.value : nullptr, 0, "");
      }
    } catch (const DeviceError& e) {
      // A DeviceError becomes an ordinary JSON answer carrying the error number. Only an unknown
      // member (out_of_range from Common) becomes HTTP 400; other exception types are not caught
      // here.
      body = Envelope(args, nullptr, e.number, e.message);
    } catch (const std::out_of_range&) {
      res.status = 400;
      res.set_content("unknown member '" + member + "' of " + device, "text/plain");
      return;
    }
    // Cuts any body, JSON or binary, to half its length after the normal answer has been built.
    if (fault && fault->kind == FaultKind::kTruncated) body.resize(body.size() / 2);
    res.set_content(std::move(body), type);
  }

  // Registers every route; Bind calls it once before binding.
  void Routes() {
    server.Get("/management/apiversions", [this](const httplib::Request& req, httplib::Response& res) {
      // The management routes also go through Reply, so faults keyed "management.*" apply to them.
      Reply(req, res, "management", "apiversions", [] { return Value(json::array({1})); });
    });
    server.Get("/management/v1/description", [this](const httplib::Request& req, httplib::Response& res) {
      Reply(req, res, "management", "description", [] {
        return Value(json{{"ServerName", "Telvane Alpaca Simulator"},
                          {"Manufacturer", "Telvane"},
                          {"ManufacturerVersion", "1.0"},
                          {"Location", "127.0.0.1"}});
      });
    });
    server.Get("/management/v1/configureddevices", [this](const httplib::Request& req, httplib::Response& res) {
      Reply(req, res, "management", "configureddevices", [this] {
        json list = json::array();
        for (SimDevice* d : devices)
          list.push_back({{"DeviceName", d->Name()}, {"DeviceType", d->DisplayType()},
                          {"DeviceNumber", 0}, {"UniqueID", d->UniqueId()}});
        return Value(list);
      });
    });
    auto setup = [this](const httplib::Request& req, httplib::Response& res) {
      std::string page = "<html><head><title>Telvane Alpaca Simulator</title></head><body>"
                         "<h1>Telvane Alpaca Simulator</h1><p>Listening on 127.0.0.1:" +
                         std::to_string(port) + ".</p><ul>";
      for (SimDevice* d : devices) page += "<li>" + d->Name() + "</li>";
      page += "</ul><p>The simulated devices are set up on the command line "
              "(telvane-alpaca-sim --help).</p></body></html>";
      (void)req;
      res.set_content(page, "text/html");
    };
    server.Get("/setup", setup);
    // Both setup paths serve the same page and ignore the path parts.
    server.Get(R"(/setup/v1/([A-Za-z]+)/(\d+)/setup)", setup);
    auto api = [this](const httplib::Request& req, httplib::Response& res) {
      // matches[1] is the type, [2] the device number and [3] the member. Only number "0" exists,
      // so /camera/1/... gets a 404 without reaching Reply or the fault table.
      const std::string type = Lower(req.matches[1]);
      const std::string member = Lower(req.matches[3]);
      SimDevice* device = nullptr;
      for (SimDevice* d : devices)
        if (type == d->Type() && req.matches[2] == "0") device = d;
      if (!device) {
        res.status = 404;
        res.set_content("no device " + type + "/" + std::string(req.matches[2]), "text/plain");
        return;
      }
      // The fault lookup uses the lowercased type and member, which matches the lowercased fault
      // keys.
      Reply(req, res, type, member, [&] { return device->Common(member, Args{req, req.method == "PUT"}); });
    };
    server.Get(R"(/api/v1/([A-Za-z]+)/(\d+)/([A-Za-z]+))", api);
    server.Put(R"(/api/v1/([A-Za-z]+)/(\d+)/([A-Za-z]+))", api);
    server.Put("/sim/faults", [this](const httplib::Request& req, httplib::Response& res) {
      std::string error;
      // Replaces the whole table, so an empty Faults value clears it; a bad list leaves the old
      // table in place.
      if (!faults.Set(req.get_param_value("Faults"), error)) {
        res.status = 400;
        res.set_content(error, "text/plain");
        return;
      }
      res.set_content("ok", "text/plain");
    });
    server.Put("/sim/config", [this](const httplib::Request& req, httplib::Response& res) {
      // put = false makes parameter names case-insensitive even though this route is a PUT.
      const Args args{req, false};
      try {
        // The camera is configured first; if the focuser then fails, the camera's changes remain.
        camera.Configure(args);
        focuser.Configure(args);
      } catch (const std::exception& e) {
        res.status = 400;
        res.set_content(std::string("bad configuration: ") + e.what(), "text/plain");
        return;
      } catch (const DeviceError& e) {
        res.status = 400;
        res.set_content("bad configuration: " + e.message, "text/plain");
        return;
      }
      res.set_content("ok", "text/plain");
    });
    server.Get("/sim/raw", [](const httplib::Request& req, httplib::Response& res) {
      // Sends n filler bytes, capped at 2^31; with no bytes parameter the body is empty.
      const size_t n = std::stoull(req.has_param("bytes") ? req.get_param_value("bytes") : "0");
      std::string body(std::min<size_t>(n, size_t(1) << 31), '\x5a');
      res.set_content(std::move(body), "application/octet-stream");
    });
  }

  bool OpenDiscovery(std::string& error) {
    // A discovery port of 0 turns discovery off; Serve then starts no thread and no pipe is made.
    // The IPv4 socket is required, while IPv6 is best effort.
    if (config.discoveryPort == 0) return true;
    const int one = 1;
    const int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v4 < 0) return error = "discovery socket: " + std::string(strerror(errno)), false;
    setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The reuse options let several processes share the discovery port.
    setsockopt(v4, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(config.discoveryPort));
    a.sin_addr.s_addr = htonl(INADDR_ANY);  // broadcasts reach only a socket on the any-address
    if (bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      error = "discovery port " + std::to_string(config.discoveryPort) + ": " + strerror(errno);
      close(v4);
      return false;
    }
    discoverySockets.push_back(v4);
    const int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v6 >= 0) {
      // V6ONLY keeps the IPv6 socket from overlapping the IPv4 one on the same port.
      setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(v6, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
      sockaddr_in6 b{};
      b.sin6_family = AF_INET6;
      b.sin6_port = htons(uint16_t(config.discoveryPort));
      b.sin6_addr = in6addr_any;
      if (bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) {
        // Join the group on every interface that takes it; a host without IPv6 just skips it.
        ipv6_mreq m{};
        inet_pton(AF_INET6, proto::kDiscoveryIpv6Group, &m.ipv6mr_multiaddr);
        if (struct if_nameindex* names = if_nameindex()) {
          for (auto* n = names; n->if_index != 0; ++n) {
            m.ipv6mr_interface = n->if_index;
            setsockopt(v6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
          }
          if_freenameindex(names);
        }
        discoverySockets.push_back(v6);
      } else {
        close(v6);
      }
    }
    // Made only when discovery is on; Stop and the destructor check the descriptors for -1 before
    // using them.
    if (pipe2(stopPipe, O_CLOEXEC) != 0) return error = "pipe failed", false;
    return true;
  }

  // Loops until the stop pipe becomes readable or poll fails. The reply carries the bound HTTP
  // port and is built once, so Bind must have set port first.
  void DiscoveryLoop() {
    std::vector<pollfd> fds;
    for (int s : discoverySockets) fds.push_back({s, POLLIN, 0});
    fds.push_back({stopPipe[0], POLLIN, 0});
    const std::string reply = json{{"AlpacaPort", port}}.dump();
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop pipe is last in fds; any event on it ends the loop before pending requests are
      // answered.
      if (fds.back().revents) return;
      for (size_t k = 0; k + 1 < fds.size(); ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        char buf[128];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        // A datagram longer than buf is cut short, and only its first bytes are checked.
        const ssize_t n = recvfrom(fds[k].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Only this machine may learn of us: the HTTP port is on 127.0.0.1 anyway.
        if (n < ssize_t(proto::kDiscoveryMessageSize) || !FromLoopback(from) ||
            std::memcmp(buf, proto::kDiscoveryMessage, proto::kDiscoveryMessageSize - 1) != 0)
          continue;
        // Answers from the socket that received the request, back to the sender's address.
        sendto(fds[k].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
};

// Only builds the devices and state; Bind opens the sockets.
AlpacaSim::AlpacaSim(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

AlpacaSim::~AlpacaSim() {
  // Stop comes first so the discovery thread has ended before its sockets and pipe are closed.
  Stop();
  for (int s : impl_->discoverySockets) close(s);
  for (int p : impl_->stopPipe)
    if (p >= 0) close(p);
}

// Returns the bound port, or -1 with error set. The configured fault list is applied first, so a
// bad list fails before any socket opens; port 0 picks any free port.
int AlpacaSim::Bind(std::string& error) {
  if (!impl_->faults.Set(impl_->config.faults, error)) return -1;
  impl_->Routes();
  // These settings must be in place before listen_after_bind.
  impl_->server.set_keep_alive_max_count(1000);
  impl_->server.set_tcp_nodelay(true);
  impl_->port = impl_->config.port == 0 ? impl_->server.bind_to_any_port(kLoopback)
                                       : (impl_->server.bind_to_port(kLoopback, impl_->config.port)
                                              ? impl_->config.port
                                              : -1);
  if (impl_->port < 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(impl_->config.port);
    return -1;
  }
  if (!impl_->OpenDiscovery(error)) return -1;
  return impl_->port;
}

void AlpacaSim::Serve() {
  // Blocks in listen_after_bind until Stop, with the discovery thread running alongside; Bind must
  // have succeeded first.
  if (!impl_->discoverySockets.empty())
    impl_->discoveryThread = std::thread([this] { impl_->DiscoveryLoop(); });
  impl_->server.listen_after_bind();
}

void AlpacaSim::Stop() {
  // Stop stops the server, wakes the discovery poll through the pipe and joins its thread; the
  // destructor calls it too.
  impl_->server.stop();
  if (impl_->stopPipe[1] >= 0) {
    const char c = 0;
    (void)!write(impl_->stopPipe[1], &c, 1);
  }
  if (impl_->discoveryThread.joinable()) impl_->discoveryThread.join();
}

}  // namespace telvane::sim::alpaca
