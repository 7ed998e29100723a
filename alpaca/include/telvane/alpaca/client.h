// Alpaca client: the management API and device calls by member name over HTTP, with finite
// connect and read timeouts and keep-alive connections.
//
// Every failure (non-zero ErrorNumber, a status other than 200 with any body, a timeout, a
// refused or dropped connection, a malformed or cut-short body) is thrown as AlpacaError;
// the camera, focuser and wheel classes catch it where their callers expect a default.
//
// Threading: a Server and the Devices on it may be called from several threads at once. Each
// call borrows an idle keep-alive connection from the server's pool (or opens a new one), so a
// StopExposure from the UI thread is not queued behind the capture thread's state poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telvane/alpaca/error.h"
#include "telvane/alpaca/image.h"

namespace httplib {
class Client;
}

namespace telvane::alpaca {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect{2000};
  // Longest silence while an answer is awaited or read.
  std::chrono::milliseconds read{5000};
};

// Device types as they appear in URLs (lower case) and in configureddevices (capitalised).
enum class DeviceType { kCamera, kFocuser, kFilterWheel };
const char* UrlName(DeviceType type);        // "camera", "focuser", "filterwheel"
const char* DisplayName(DeviceType type);    // "Camera", "Focuser", "FilterWheel"
std::optional<DeviceType> ParseDeviceType(std::string_view name);  // either form, any case

// Where a device lives. Its URL "http://host:port/api/v1/<type>/<number>" is the driver id
// stored under "SelectedCamera" / "SelectedFilterWheel".
struct DeviceAddress {
  std::string host;
  int port = 0;
  DeviceType type = DeviceType::kCamera;
  int number = 0;

  std::string Url() const;
  std::string SetupUrl() const;  // the device's own setup page
  // A device URL as Url() writes it (trailing slash and upper-case type tolerated).
  static std::optional<DeviceAddress> Parse(std::string_view url);
  bool operator==(const DeviceAddress&) const = default;
};

// "host:port" or "[v6 address]:port" of the chooser's manual entry.
std::optional<std::pair<std::string, int>> ParseHostPort(std::string_view text);

struct ServerDescription {
  std::string serverName, manufacturer, manufacturerVersion, location;
};

struct ConfiguredDevice {
  std::string deviceName;
  std::string deviceType;  // as the server spells it ("Camera", "FilterWheel", ...)
  int deviceNumber = 0;
  std::string uniqueId;
};

// Parsing of answers, apart from the transport so that the saved API examples and the fuzz
// targets reach it. Each checks ErrorNumber/ErrorMessage first.
namespace answer {
bool Bool(std::string_view body);
int32_t Int(std::string_view body);
double Double(std::string_view body);
std::string String(std::string_view body);
std::vector<std::string> Strings(std::string_view body);
std::vector<int32_t> Ints(std::string_view body);
ServerDescription Description(std::string_view body);
std::vector<ConfiguredDevice> Devices(std::string_view body);
// A PUT (or method) answer: no Value needed.
void Empty(std::string_view body);
}  // namespace answer

class Server {
 public:
  Server(std::string host, int port, Timeouts timeouts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // GET with query parameters (ClientID and ClientTransactionID added); the body of a 200.
  std::string Get(const std::string& path, const Params& query = {});
  // PUT with a form body (ClientID and ClientTransactionID added).
  std::string Put(const std::string& path, const Params& form = {});
  // GET into the caller's reused buffer (one allocation when the length is announced), with
  // an optional Accept header; returns the Content-Type.
  std::string Download(const std::string& path, const Params& query, const std::string& accept,
                       std::string& body);
  // GET .../imagearray with Accept: application/imagebytes when asked for; the answer is
  // decoded by its Content-Type. `body` is the caller's reused receive buffer.
  ImageSize GetImage(const std::string& path, bool imageBytes, int shift, uint16_t* out,
                     size_t capacity, ImageDecoder& decoder, std::string& body);

  std::vector<int32_t> ApiVersions();
  ServerDescription Description();
  std::vector<ConfiguredDevice> ConfiguredDevices();

 private:
  struct Lease;
  std::unique_ptr<httplib::Client> Borrow(bool& reused);
  void Return(std::unique_ptr<httplib::Client> client);
  template <typename Call>
  std::string Send(const char* verb, const std::string& path, Call&& call);

  std::string host_;
  int port_;
  Timeouts timeouts_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<httplib::Client>> idle_;
};

// One device on a server, called by member name (lower-cased into the path).
class Device {
 public:
  Device(std::shared_ptr<Server> server, DeviceType type, int number);
  // A server of its own for the address (the usual case: one device chosen by URL).
  explicit Device(const DeviceAddress& address, Timeouts timeouts = {});

  DeviceAddress Address() const;
  Server& server() { return *server_; }

  bool GetBool(std::string_view member, const Params& query = {});
  int32_t GetInt(std::string_view member, const Params& query = {});
  double GetDouble(std::string_view member, const Params& query = {});
  std::string GetString(std::string_view member, const Params& query = {});
  std::vector<std::string> GetStrings(std::string_view member);

  void Put(std::string_view member, const Params& form = {});
  void PutBool(std::string_view member, std::string_view name, bool value);
  void PutInt(std::string_view member, std::string_view name, int64_t value);
  void PutDouble(std::string_view member, std::string_view name, double value);

  // The camera's ImageArray into `out` (see ImageDecoder for the widening rule).
  ImageSize ImageArray(bool imageBytes, int shift, uint16_t* out, size_t capacity);

 private:
  std::string MemberPath(std::string_view member) const;

  std::shared_ptr<Server> server_;
  DeviceType type_;
  int number_;
  ImageDecoder decoder_;
  std::string imageBody_;
  std::mutex imageMutex_;  // decoder_ and imageBody_
};

// Numbers in PUT forms and query strings, written without the locale.
std::string FormatNumber(double value);

// Opens the URL in the user's browser (xdg-open, detached); false if it could not start.
bool OpenInBrowser(const std::string& url);

}  // namespace telvane::alpaca
