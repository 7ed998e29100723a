// The client against telvane-alpaca-sim over real HTTP on 127.0.0.1: device calls, the
// management API, and the error table (every failure becomes one AlpacaError, none hangs).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim_fixture.h"
#include "telvane/alpaca/chooser.h"
#include "telvane/alpaca/client.h"

namespace telvane::alpaca {
namespace {

using testing::SimTest;
using Clock = std::chrono::steady_clock;

// ClientTest adds nothing to SimTest; each test here uses that fixture's running simulator through
// sim_, MakeDevice and Faults.
class ClientTest : public SimTest {};

// The simulator is expected to list three devices in a fixed order, with the camera first and the
// filter wheel third.
TEST_F(ClientTest, ManagementApi) {
  Server server("127.0.0.1", sim_->Port());
  EXPECT_EQ(server.ApiVersions(), std::vector<int32_t>{1});
  EXPECT_EQ(server.Description().serverName, "Telvane Alpaca Simulator");
  const auto devices = server.ConfiguredDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].deviceType, "Camera");
  EXPECT_EQ(devices[2].deviceType, "FilterWheel");
  // The chooser lists only the type asked for, by URL.
  ChooserModel chooser(DeviceType::kFilterWheel);
  ASSERT_TRUE(chooser.AddServer("127.0.0.1", sim_->Port()));
  ASSERT_EQ(chooser.Entries().size(), 1u);
  EXPECT_EQ(chooser.Entries()[0].url, Address(DeviceType::kFilterWheel).Url());
  // IndexOf finds the entry even with a trailing slash on the URL, and gives -1 for a camera URL
  // because this chooser was built for filter wheels only.
  EXPECT_EQ(chooser.IndexOf(Address(DeviceType::kFilterWheel).Url() + "/"), 0);
  EXPECT_EQ(chooser.IndexOf(Address(DeviceType::kCamera).Url()), -1);
}

TEST_F(ClientTest, GetAndPutByMemberName) {
  auto cam = MakeDevice(DeviceType::kCamera);
  cam->PutBool("Connected", "Connected", true);
  EXPECT_TRUE(cam->GetBool("Connected"));
  EXPECT_EQ(cam->GetInt("CameraXSize"), 320);
  EXPECT_DOUBLE_EQ(cam->GetDouble("PixelSizeX"), 5.4);
  EXPECT_EQ(cam->GetString("Name"), "Telvane Alpaca Camera");
  cam->PutInt("BinX", "BinX", 2);
  // The read uses "binx" in lower case and still returns the 2 just written, so the case of the
  // member name makes no difference to the call.
  EXPECT_EQ(cam->GetInt("binx"), 2);
  // A member the device does not know is an HTTP 400 from the simulator.
  try {
    cam->GetInt("NoSuchMember");
    // FAIL() is reached only if GetInt returned instead of throwing.
    FAIL();
  } catch (const AlpacaError& e) {
    EXPECT_EQ(e.failure(), Failure::kHttpStatus);
    EXPECT_EQ(e.httpStatus(), 400);
  }
  // A value the device refuses is its ErrorNumber.
  try {
    // The simulated camera refuses a binning of 9, so the reply is a normal answer with an
    // ErrorNumber, reported as kDevice and not as an HTTP status.
    cam->PutInt("BinX", "BinX", 9);
    FAIL();
  } catch (const AlpacaError& e) {
    EXPECT_EQ(e.failure(), Failure::kDevice);
    EXPECT_EQ(e.errorNumber(), kInvalidValue);
  }
}

// Every injected fault on a GET, a PUT and both image forms gives the expected failure
// within the client's timeouts.
TEST_F(ClientTest, ErrorTable) {
  // Each case is one injected fault, the Failure it must produce, and the HTTP status it must
  // carry, with 0 where no status applies.
  struct Case {
    const char* fault;
    Failure failure;
    int status;
  };
  // Only the errornumber fault gives kDevice. The http faults, including the ones that send a JSON
  // body, are reported by their status. slow:1500 goes past both quick timeouts and gives
  // kTimeout, drop gives kConnection, and garbage or truncated bodies give kMalformed.
  const Case cases[] = {
      {"errornumber:1025", Failure::kDevice, 0}, {"http400", Failure::kHttpStatus, 400},
      {"http404", Failure::kHttpStatus, 404},    {"http500", Failure::kHttpStatus, 500},
      {"http400json", Failure::kHttpStatus, 400}, {"http500json", Failure::kHttpStatus, 500},
      {"slow:1500", Failure::kTimeout, 0},       {"drop", Failure::kConnection, 0},
      {"garbage", Failure::kMalformed, 0},       {"truncated", Failure::kMalformed, 0},
  };
  // With limits of 500 and 600 ms, the 1500 ms delay always trips a timeout, and each call stays
  // far inside the 3 s bound checked below.
  const Timeouts quick{std::chrono::milliseconds(500), std::chrono::milliseconds(600)};
  auto cam = MakeDevice(DeviceType::kCamera, quick);
  cam->PutBool("Connected", "Connected", true);
  // An image to fetch.
  cam->Put("StartExposure", {{"Duration", "0"}, {"Light", "true"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The buffer holds a 320 x 240 frame, and its size is passed to ImageArray as the capacity.
  std::vector<uint16_t> frame(320 * 240);

  using Call = std::function<void()>;
  // The two ImageArray calls differ only in their first argument, which picks the image form. Both
  // are faulted under the same member name, "imagearray".
  const std::pair<const char*, Call> calls[] = {
      {"cameraxsize", [&] { cam->GetInt("CameraXSize"); }},
      {"binx", [&] { cam->PutInt("BinX", "BinX", 1); }},
      {"imagearray", [&] { cam->ImageArray(true, 0, frame.data(), frame.size()); }},
      {"imagearray", [&] { cam->ImageArray(false, 0, frame.data(), frame.size()); }},
  };
  for (const Case& c : cases) {
    for (const auto& [member, call] : calls) {
      SCOPED_TRACE(std::string(c.fault) + " on " + member);
      // Each Faults call replaces the previous spec, so only the member named here fails during
      // this call.
      Faults(std::string("camera.") + member + "=" + c.fault);
      const auto start = Clock::now();
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const AlpacaError& e) {
        EXPECT_EQ(e.failure(), c.failure) << e.what();
        EXPECT_EQ(e.httpStatus(), c.status);
        // Only a device error carries an ErrorNumber; HTTP and transport failures must leave it at
        // 0.
        EXPECT_EQ(e.errorNumber(), c.failure == Failure::kDevice ? 1025 : 0);
      }
      // Every fault, the slow one included, must end the call within 3 s.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
  }
  // After the faults the same connections work again.
  Faults("");
  EXPECT_EQ(cam->GetInt("CameraXSize"), 320);
  EXPECT_EQ(cam->ImageArray(true, 0, frame.data(), frame.size()).width, 320);
}

TEST_F(ClientTest, RefusedConnectionAndDeadServer) {
  // A port nobody listens on: bind one, learn its number, close it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Once closed, the port has no listener, so the connect is expected to be refused at once and
  // reported as kConnection rather than as a timeout.
  close(s);
  Device nobody(DeviceAddress{"127.0.0.1", ntohs(a.sin_port), DeviceType::kCamera, 0});
  try {
    nobody.GetInt("CameraState");
    FAIL();
  } catch (const AlpacaError& e) {
    EXPECT_EQ(e.failure(), Failure::kConnection) << e.what();
  }
  // A server that accepts but never answers (listening socket, no accept loop).
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 asks bind for a fresh ephemeral port, while the address is still loopback.
  a.sin_port = 0;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections into the backlog without an accept, so the client connects
  // and sends its request but never gets a reply. This is why the expected failure is kTimeout and
  // not kConnection.
  ASSERT_EQ(listen(l, 4), 0);
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  Device silent(DeviceAddress{"127.0.0.1", ntohs(a.sin_port), DeviceType::kCamera, 0},
                Timeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(400)});
  const auto start = Clock::now();
  try {
    silent.GetInt("CameraState");
    FAIL();
  } catch (const AlpacaError& e) {
    EXPECT_EQ(e.failure(), Failure::kTimeout) << e.what();
  }
  // With 300 and 400 ms limits, the silent server must cost well under 2 s.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  close(l);
}

// A URL has the lower-case type name and the device number at the end, and IPv6 hosts are
// bracketed. Parse ignores case and a trailing slash. It refuses a missing scheme, a missing port,
// the type telescope, a negative or non-numeric device number, port 70000, and API v2.
TEST(Addresses, DeviceUrlsAndHostPort) {
  const DeviceAddress a{"127.0.0.1", 11111, DeviceType::kFilterWheel, 2};
  EXPECT_EQ(a.Url(), "http://127.0.0.1:11111/api/v1/filterwheel/2");
  EXPECT_EQ(a.SetupUrl(), "http://127.0.0.1:11111/setup/v1/filterwheel/2/setup");
  EXPECT_EQ(DeviceAddress::Parse(a.Url()), a);
  EXPECT_EQ(DeviceAddress::Parse("HTTP://127.0.0.1:11111/API/v1/FilterWheel/2/"), a);
  const DeviceAddress v6{"::1", 80, DeviceType::kCamera, 0};
  EXPECT_EQ(v6.Url(), "http://[::1]:80/api/v1/camera/0");
  EXPECT_EQ(DeviceAddress::Parse(v6.Url()), v6);
  for (const char* bad : {"", "127.0.0.1:1/api/v1/camera/0", "http://host/api/v1/camera/0",
                          "http://h:1/api/v1/telescope/0", "http://h:1/api/v1/camera/-1",
                          "http://h:1/api/v1/camera/x", "http://h:70000/api/v1/camera/0",
                          "http://h:1/api/v2/camera/0"})
    EXPECT_FALSE(DeviceAddress::Parse(bad)) << bad;
  EXPECT_EQ(ParseHostPort("observatory.local:32323"),
            std::make_pair(std::string("observatory.local"), 32323));
  EXPECT_EQ(ParseHostPort("[fe80::1]:80"), std::make_pair(std::string("fe80::1"), 80));
  // ParseHostPort refuses a missing host or port, port 0 or 65536, an unbracketed extra colon, and
  // a space in the host.
  for (const char* bad : {"host", ":80", "host:", "host:0", "host:65536", "a:b:c", "ho st:1"})
    EXPECT_FALSE(ParseHostPort(bad)) << bad;
  std::string error;
  // ManualUrl builds the device URL from host:port and the device number. Without a port it
  // returns nothing and fills error with text.
  EXPECT_EQ(ChooserModel::ManualUrl(DeviceType::kCamera, "10.0.0.5:11111", 1, error),
            "http://10.0.0.5:11111/api/v1/camera/1");
  EXPECT_FALSE(ChooserModel::ManualUrl(DeviceType::kCamera, "10.0.0.5", 0, error));
  EXPECT_FALSE(error.empty());
}

TEST(Answers, ValuesAndErrors) {
  EXPECT_TRUE(answer::Bool(R"({"Value":true,"ErrorNumber":0,"ErrorMessage":""})"));
  // Int accepts 3.0 because it is a whole number; the cases below refuse 1.5 and a value of 2^32.
  EXPECT_EQ(answer::Int(R"({"Value":3.0,"ErrorNumber":0})"), 3);
  EXPECT_DOUBLE_EQ(answer::Double(R"({"Value":-10.5})"), -10.5);
  EXPECT_EQ(answer::Strings(R"({"Value":["L","R"]})"), (std::vector<std::string>{"L", "R"}));
  // Empty only checks that the reply carries no error; it has no Value to return.
  answer::Empty(R"({"ClientTransactionID":1,"ServerTransactionID":2,"ErrorNumber":0,"ErrorMessage":""})");
  struct Bad {
    const char* body;
    Failure failure;
  };
  // A nonzero ErrorNumber wins even when a valid Value is present. A string Value, a string
  // ErrorNumber, a missing Value, a top-level array, a cut body and an empty body are all
  // kMalformed.
  const Bad bad[] = {
      {R"({"Value":1,"ErrorNumber":1031,"ErrorMessage":"not connected"})", Failure::kDevice},
      {R"({"Value":"1"})", Failure::kMalformed},
      {R"({"Value":1.5})", Failure::kMalformed},
      {R"({"Value":4294967296})", Failure::kMalformed},
      {R"({"ErrorNumber":0})", Failure::kMalformed},
      {R"({"ErrorNumber":"0","Value":1})", Failure::kMalformed},
      {R"([1,2])", Failure::kMalformed},
      {R"({"Value":1)", Failure::kMalformed},
      {"", Failure::kMalformed},
  };
  for (const Bad& b : bad) {
    try {
      answer::Int(b.body);
      ADD_FAILURE() << b.body;
    } catch (const AlpacaError& e) {
      EXPECT_EQ(e.failure(), b.failure) << b.body;
    }
  }
}

}  // namespace
}  // namespace telvane::alpaca
