/*
 * Implements the HTTP side of the Alpaca client. Device turns a member name into a path, Server
 * sends GET and PUT through pooled httplib clients, and the answer functions parse the JSON
 * replies. EncodeParams appends ClientID and a fresh ClientTransactionID to every request. Checked
 * turns a nonzero ErrorNumber into an AlpacaError of kind kDevice. Transport problems become
 * kHttpStatus, kTimeout or kConnection, and unusable replies become kMalformed. Images are
 * downloaded whole into a body string, then decoded as ImageBytes or JSON according to the reply's
 * Content-Type.
 */
#include "telvane/alpaca/client.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <httplib.h>
#include <nlohmann/json.hpp>

// posix_spawnp takes this to pass the process's own environment to xdg-open.
extern char** environ;

namespace telvane::alpaca {
namespace {

using json = nlohmann::json;

// A bit of the body goes into the message of a failed call, enough to see what came back.
constexpr size_t kBodyExcerpt = 160;
// Idle keep-alive connections kept per server.
constexpr size_t kMaxIdle = 4;

struct TypeName {
  DeviceType type;
  const char* url;
  const char* display;
};
// Types missing from this table map to "" in UrlName and DisplayName and to nullopt in
// ParseDeviceType.
constexpr TypeName kTypeNames[] = {
    {DeviceType::kCamera, "camera", "Camera"},
    {DeviceType::kFocuser, "focuser", "Focuser"},
    {DeviceType::kFilterWheel, "filterwheel", "FilterWheel"},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Excerpt(std::string_view body) {
  std::string out;
  for (char c : body.substr(0, kBodyExcerpt))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  if (body.size() > kBodyExcerpt) out += "...";
  return out;
}

// ClientID: one per process; ClientTransactionID: one per call, never 0.
uint32_t ClientId() {
  // The range is 1..65535, never 0, e.g. pid 65535 gives 1 and pid 1000 gives 1001.
  static const uint32_t id = uint32_t(getpid()) % 65535u + 1u;
  return id;
}
uint32_t NextTransactionId() {
  static std::atomic<uint32_t> next{1};
  // The atomic counter gives concurrent calls distinct ids. When the counter wraps to 0, the next
  // value is taken instead.
  uint32_t id = next.fetch_add(1);
  return id == 0 ? next.fetch_add(1) : id;
}

std::string UrlEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Unreserved characters pass through; every other byte becomes %XX in upper-case hex, e.g.
    // space gives %20 and UTF-8 é gives %C3%A9.
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string EncodeParams(const Params& params) {
  std::string out;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!out.empty()) out += '&';
    out += UrlEncode(name);
    out += '=';
    out += UrlEncode(value);
  };
  // Caller parameters keep their order and the two IDs follow, e.g.
  // Connected=true&ClientID=1001&ClientTransactionID=7.
  for (const auto& [name, value] : params) add(name, value);
  add("ClientID", std::to_string(ClientId()));
  add("ClientTransactionID", std::to_string(NextTransactionId()));
  return out;
}

[[noreturn]] void Malformed(std::string_view body, const std::string& what) {
  throw AlpacaError(Failure::kMalformed, what + ": '" + Excerpt(body) + "'");
}

// The parsed answer after the error fields have been checked.
json Checked(std::string_view body) {
  // Parsing without exceptions makes bad JSON a discarded value, reported below as Malformed.
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) Malformed(body, "the answer is not JSON");
  if (!doc.is_object()) Malformed(body, "the answer is not a JSON object");
  // A missing ErrorNumber counts as 0; a present one that is not an integer is malformed.
  int64_t errorNumber = 0;
  if (auto it = doc.find("ErrorNumber"); it != doc.end()) {
    if (!it->is_number_integer()) Malformed(body, "ErrorNumber is not an integer");
    errorNumber = it->get<int64_t>();
  }
  if (errorNumber != 0) {
    std::string message;
    if (auto it = doc.find("ErrorMessage"); it != doc.end() && it->is_string())
      message = it->get<std::string>();
    // Without an ErrorMessage the text is "error N". The number is clamped to int32, so 5000000000
    // is kept as INT32_MAX.
    throw AlpacaError(Failure::kDevice,
                      message.empty() ? "error " + std::to_string(errorNumber) : message,
                      int32_t(std::clamp<int64_t>(errorNumber, INT32_MIN, INT32_MAX)));
  }
  return doc;
}

json Value(std::string_view body) {
  json doc = Checked(body);
  auto it = doc.find("Value");
  // A reply must carry Value even when it is null; the error fields were checked first.
  if (it == doc.end()) Malformed(body, "the answer has no Value");
  return std::move(*it);
}

int32_t ToInt(const json& v, std::string_view body) {
  // Some servers send integral properties as 3.0; anything with a fraction is not an int.
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= INT32_MIN && i <= INT32_MAX) return int32_t(i);
  } else if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= uint64_t(INT32_MAX)) return int32_t(v.get<uint64_t>());
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= INT32_MIN && d <= INT32_MAX)
      return int32_t(d);
  }
  Malformed(body, "Value is not a 32-bit integer");
}

std::string StringField(const json& o, const char* key) {
  auto it = o.find(key);
  // A missing or non-string field reads as "".
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- answers ---------------------------------------------------------------------------

namespace answer {

bool Bool(std::string_view body) {
  const json v = Value(body);
  // Each reader below requires one JSON type for Value and never converts between types, e.g.
  // "true" as a string is not a boolean.
  if (!v.is_boolean()) Malformed(body, "Value is not a boolean");
  return v.get<bool>();
}

int32_t Int(std::string_view body) { return ToInt(Value(body), body); }

double Double(std::string_view body) {
  const json v = Value(body);
  // Integer JSON numbers are accepted and widened to double.
  if (!v.is_number()) Malformed(body, "Value is not a number");
  return v.get<double>();
}

std::string String(std::string_view body) {
  const json v = Value(body);
  if (!v.is_string()) Malformed(body, "Value is not a string");
  return v.get<std::string>();
}

std::vector<std::string> Strings(std::string_view body) {
  const json v = Value(body);
  if (!v.is_array()) Malformed(body, "Value is not an array");
  std::vector<std::string> out;
  for (const json& e : v) {
    if (!e.is_string()) Malformed(body, "Value holds a non-string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<int32_t> Ints(std::string_view body) {
  const json v = Value(body);
  if (!v.is_array()) Malformed(body, "Value is not an array");
  std::vector<int32_t> out;
  for (const json& e : v) out.push_back(ToInt(e, body));
  return out;
}

ServerDescription Description(std::string_view body) {
  const json v = Value(body);
  if (!v.is_object()) Malformed(body, "Value is not an object");
  // Any missing field is left empty.
  return ServerDescription{StringField(v, "ServerName"), StringField(v, "Manufacturer"),
                           StringField(v, "ManufacturerVersion"), StringField(v, "Location")};
}

std::vector<ConfiguredDevice> Devices(std::string_view body) {
  const json v = Value(body);
  if (!v.is_array()) Malformed(body, "Value is not an array");
  std::vector<ConfiguredDevice> out;
  for (const json& e : v) {
    if (!e.is_object()) Malformed(body, "a device entry is not an object");
    auto number = e.find("DeviceNumber");
    // DeviceNumber is required and must fit int32; the name, type and UniqueID default to "".
    if (number == e.end()) Malformed(body, "a device entry has no DeviceNumber");
    out.push_back(ConfiguredDevice{StringField(e, "DeviceName"), StringField(e, "DeviceType"),
                                   ToInt(*number, body), StringField(e, "UniqueID")});
  }
  return out;
}

// Only the error fields are checked; a reply without Value is accepted here.
void Empty(std::string_view body) { Checked(body); }

}  // namespace answer

// ---- names and addresses ---------------------------------------------------------------

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kDevice: return "device error";
    case Failure::kHttpStatus: return "HTTP error";
    case Failure::kTimeout: return "timeout";
    case Failure::kConnection: return "connection failed";
    case Failure::kMalformed: return "malformed answer";
    case Failure::kTooLarge: return "image too large";
  }
  // Reached only for values outside the enumeration.
  return "error";
}

AlpacaError::AlpacaError(Failure failure, std::string message, int32_t errorNumber,
                         int httpStatus)
    : std::runtime_error(std::string(FailureName(failure)) + ": " + message),
      failure_(failure),
      errorNumber_(errorNumber),
      httpStatus_(httpStatus) {}

const char* UrlName(DeviceType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.url;
  return "";
}

const char* DisplayName(DeviceType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.display;
  return "";
}

// Matching ignores case, so "Camera" and "CAMERA" both give kCamera.
std::optional<DeviceType> ParseDeviceType(std::string_view name) {
  const std::string lower = Lower(name);
  for (const auto& t : kTypeNames)
    if (lower == t.url) return t.type;
  return std::nullopt;
}

namespace {
std::string HostForUrl(const std::string& host) {
  // Any host with a colon is taken as an IPv6 literal and bracketed, e.g. ::1 becomes [::1].
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}
}  // namespace

std::string DeviceAddress::Url() const {
  return "http://" + HostForUrl(host) + ":" + std::to_string(port) + "/api/v1/" +
         UrlName(type) + "/" + std::to_string(number);
}

std::string DeviceAddress::SetupUrl() const {
  return "http://" + HostForUrl(host) + ":" + std::to_string(port) + "/setup/v1/" +
         UrlName(type) + "/" + std::to_string(number) + "/setup";
}

std::optional<std::pair<std::string, int>> ParseHostPort(std::string_view text) {
  std::string_view host, port;
  // Brackets allow IPv6, e.g. "[::1]:8080". Unbracketed text needs exactly one colon, so a bare
  // IPv6 address is rejected.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port must be all digits and within 1..65535; a sign such as "-5" parses but fails the
  // range test.
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
      value > 65535)
    return std::nullopt;
  // Whitespace, '/', '?' or '#' in the host would change the meaning of a built URL, so such hosts
  // are refused.
  for (char c : host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '?' || c == '#')
      return std::nullopt;
  return std::make_pair(std::string(host), value);
}

std::optional<DeviceAddress> DeviceAddress::Parse(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  // The scheme is matched without regard to case; only http is accepted.
  if (url.size() < kScheme.size() || Lower(url.substr(0, kScheme.size())) != kScheme)
    return std::nullopt;
  url.remove_prefix(kScheme.size());
  while (url.ends_with('/')) url.remove_suffix(1);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto hostPort = ParseHostPort(url.substr(0, slash));
  if (!hostPort) return std::nullopt;
  std::string_view path = url.substr(slash);
  constexpr std::string_view kApi = "/api/v1/";
  if (Lower(path.substr(0, kApi.size())) != kApi) return std::nullopt;
  path.remove_prefix(kApi.size());
  const size_t sep = path.find('/');
  if (sep == std::string_view::npos) return std::nullopt;
  const auto type = ParseDeviceType(path.substr(0, sep));
  const std::string_view numberText = path.substr(sep + 1);
  int number = -1;
  const auto [end, ec] =
      std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
  // The number must be the whole rest of the path. "…/camera/0/" parses once the trailing slash is
  // removed, while "…/camera/0/connected" fails.
  if (!type || ec != std::errc() || end != numberText.data() + numberText.size() || number < 0)
    return std::nullopt;
  return DeviceAddress{hostPort->first, hostPort->second, *type, number};
}

std::string FormatNumber(double value) {
  char buf[64];
  // Shortest text that reads back to the same double, e.g. 1.5 gives "1.5" and 2.0 gives "2".
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool OpenInBrowser(const std::string& url) {
  pid_t pid = 0;
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  // xdg-open is looked up on PATH; true only when it ran and exited with 0. waitpid blocks until
  // it exits.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open hands the URL to the browser and returns; reap it so no zombie is left.
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- transport -------------------------------------------------------------------------

Server::Server(std::string host, int port, Timeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {}

Server::~Server() = default;

std::unique_ptr<httplib::Client> Server::Borrow(bool& reused) {
  {
    std::lock_guard lock(mutex_);
    // Idle clients are reused last in, first out. reused tells Send whether a failure may come
    // from a stale connection.
    if (!idle_.empty()) {
      auto client = std::move(idle_.back());
      idle_.pop_back();
      reused = true;
      return client;
    }
  }
  reused = false;
  // New clients get the configured connect and read timeouts, and the read timeout also serves for
  // writes.
  auto client = std::make_unique<httplib::Client>(host_, port_);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(timeouts_.connect);
  client->set_read_timeout(timeouts_.read);
  client->set_write_timeout(timeouts_.read);
  return client;
}

void Server::Return(std::unique_ptr<httplib::Client> client) {
  std::lock_guard lock(mutex_);
  // Past kMaxIdle the client is destroyed here, closing its connection.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(client));
}

template <typename Call>
std::string Server::Send(const char* verb, const std::string& path, Call&& call) {
  // Only GET is treated as safe to repeat.
  const bool idempotent = std::string_view(verb) == "GET";
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto client = Borrow(reused);
    const auto start = std::chrono::steady_clock::now();
    httplib::Result res = call(*client);
    if (res) {
      // A connection is kept only after a clean answer; anything odd closes it.
      std::string body = std::move(res->body);
      const int status = res->status;
      if (status == 200) {
        Return(std::move(client));
        return body;
      }
      // A non-200 status throws with the status and a body excerpt; the client is not returned to
      // the pool.
      throw AlpacaError(Failure::kHttpStatus,
                        std::string(verb) + " " + path + ": HTTP " + std::to_string(status) +
                            (body.empty() ? std::string() : ": " + Excerpt(body)),
                        0, status);
    }
    const httplib::Error error = res.error();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A kept-alive connection the server has closed meanwhile fails at once: a GET is
    // repeated once on a new connection. A PUT is not, as it may have been carried out.
    if (reused && idempotent && attempt == 0 && elapsed < timeouts_.read / 2 &&
        error != httplib::Error::ConnectionTimeout)
      continue;
    // A read or write failure within 50 ms of the read timeout counts as a timeout. With a 5000 ms
    // timeout, a failure at 4960 ms is kTimeout, while one at 100 ms is kConnection.
    const bool timedOut = error == httplib::Error::ConnectionTimeout ||
                          ((error == httplib::Error::Read || error == httplib::Error::Write) &&
                           elapsed >= timeouts_.read - std::chrono::milliseconds(50));
    throw AlpacaError(timedOut ? Failure::kTimeout : Failure::kConnection,
                      std::string(verb) + " http://" + host_ + ":" + std::to_string(port_) +
                          path + ": " + httplib::to_string(error));
  }
}

std::string Server::Get(const std::string& path, const Params& query) {
  // Parameters go in the query string; error messages show the path alone.
  const std::string target = path + "?" + EncodeParams(query);
  return Send("GET", path, [&](httplib::Client& c) { return c.Get(target.c_str()); });
}

std::string Server::Put(const std::string& path, const Params& form) {
  // Parameters go in a form-encoded body, so the IDs are sent there too.
  const std::string body = EncodeParams(form);
  return Send("PUT", path, [&](httplib::Client& c) {
    return c.Put(path.c_str(), body, "application/x-www-form-urlencoded");
  });
}

std::string Server::Download(const std::string& path, const Params& query,
                             const std::string& accept, std::string& body) {
  const std::string target = path + "?" + EncodeParams(query);
  httplib::Headers headers;
  if (!accept.empty()) headers.emplace("Accept", accept);
  std::string contentType;
  Send("GET", path, [&](httplib::Client& c) {
    // Cleared at each attempt, so a repeated GET does not append to data left by a failed one.
    body.clear();
    return c.Get(
        target.c_str(), headers,
        [&](const httplib::Response& r) {
          contentType = r.get_header_value("Content-Type");
          const uint64_t length = r.get_header_value<uint64_t>("Content-Length");
          // Space is reserved only for a successful answer that declares a length under 2^33
          // bytes.
          if (r.status == 200 && length > 0 && length < (uint64_t(1) << 33))
            body.reserve(size_t(length));
          return true;
        },
        [&](const char* data, size_t n) {
          body.append(data, n);
          return true;
        });
  });
  // Returns the Content-Type of the attempt that succeeded.
  return contentType;
}

ImageSize Server::GetImage(const std::string& path, bool imageBytes, int shift, uint16_t* out,
                           size_t capacity, ImageDecoder& decoder, std::string& body) {
  const std::string contentType = Download(
      path, {}, imageBytes ? std::string(kImageBytesMime) + ", application/json" : "", body);
  // The decoder follows the reply, not the request: media type compared without case and without
  // parameters, e.g. "Application/ImageBytes; x=1" selects ImageBytes.
  const std::string type = Lower(contentType.substr(0, contentType.find(';')));
  if (type == kImageBytesMime)
    return decoder.DecodeImageBytes(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                    shift, out, capacity);
  return decoder.DecodeJson(body.data(), body.size(), shift, out, capacity);
}

std::vector<int32_t> Server::ApiVersions() { return answer::Ints(Get("/management/apiversions")); }

ServerDescription Server::Description() {
  return answer::Description(Get("/management/v1/description"));
}

std::vector<ConfiguredDevice> Server::ConfiguredDevices() {
  return answer::Devices(Get("/management/v1/configureddevices"));
}

// ---- device ----------------------------------------------------------------------------

Device::Device(std::shared_ptr<Server> server, DeviceType type, int number)
    : server_(std::move(server)), type_(type), number_(number) {}

Device::Device(const DeviceAddress& a, Timeouts timeouts)
    : Device(std::make_shared<Server>(a.host, a.port, timeouts), a.type, a.number) {}

DeviceAddress Device::Address() const {
  return DeviceAddress{server_->Host(), server_->Port(), type_, number_};
}

std::string Device::MemberPath(std::string_view member) const {
  // The member is lowercased, e.g. camera 0 with "CameraXSize" gives /api/v1/camera/0/cameraxsize.
  return "/api/v1/" + std::string(UrlName(type_)) + "/" + std::to_string(number_) + "/" +
         Lower(member);
}

bool Device::GetBool(std::string_view m, const Params& q) {
  return answer::Bool(server_->Get(MemberPath(m), q));
}
int32_t Device::GetInt(std::string_view m, const Params& q) {
  return answer::Int(server_->Get(MemberPath(m), q));
}
double Device::GetDouble(std::string_view m, const Params& q) {
  return answer::Double(server_->Get(MemberPath(m), q));
}
std::string Device::GetString(std::string_view m, const Params& q) {
  return answer::String(server_->Get(MemberPath(m), q));
}
std::vector<std::string> Device::GetStrings(std::string_view m) {
  return answer::Strings(server_->Get(MemberPath(m)));
}

void Device::Put(std::string_view m, const Params& form) {
  answer::Empty(server_->Put(MemberPath(m), form));
}
// The member path and the form field name are passed separately, though the callers here use the
// same word for both.
void Device::PutBool(std::string_view m, std::string_view name, bool value) {
  Put(m, {{std::string(name), value ? "true" : "false"}});
}
// Sent as a plain decimal, e.g. -3 gives "-3".
void Device::PutInt(std::string_view m, std::string_view name, int64_t value) {
  Put(m, {{std::string(name), std::to_string(value)}});
}
void Device::PutDouble(std::string_view m, std::string_view name, double value) {
  Put(m, {{std::string(name), FormatNumber(value)}});
}

ImageSize Device::ImageArray(bool imageBytes, int shift, uint16_t* out, size_t capacity) {
  // decoder_ and imageBody_ belong to the Device, so downloads on it are serialised. The body
  // buffer is reused from frame to frame.
  std::lock_guard lock(imageMutex_);
  return server_->GetImage(MemberPath("imagearray"), imageBytes, shift, out, capacity, decoder_,
                           imageBody_);
}

}  // namespace telvane::alpaca
