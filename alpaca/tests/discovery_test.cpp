// Discovery inside a private network namespace (the ctest entry runs this program under
// `unshare -n` with only the loopback up): the probe reaches the simulator on 127.0.0.1 and
// nothing else exists to receive it.
#include <gtest/gtest.h>
#include <net/if.h>

#include "telvane/alpaca/chooser.h"
#include "telvane/alpaca/discovery.h"
#include "telvane/alpaca/sim_process.h"

namespace telvane::alpaca {
namespace {

bool OnlyLoopback() {
  struct if_nameindex* names = if_nameindex();
  if (!names) return false;
  bool only = true;
  for (auto* n = names; n->if_index != 0; ++n) only &= std::string(n->if_name) == "lo";
  if_freenameindex(names);
  return only;
}

TEST(Discovery, AnswersAreParsedStrictly) {
  EXPECT_EQ(ParseDiscoveryAnswer(R"({"AlpacaPort": 11111})"), 11111);
  for (const char* bad : {"", "{}", R"({"AlpacaPort":"1"})", R"({"AlpacaPort":0})",
                          R"({"AlpacaPort":70000})", R"({"alpacaport":1})", "[1]", "{"})
    EXPECT_EQ(ParseDiscoveryAnswer(bad), 0) << bad;
}

TEST(Discovery, FindsTheSimulatorOnTheLoopback) {
  if (!OnlyLoopback()) GTEST_SKIP() << "not inside a private network namespace";
  std::string error;
  // A discovery port of its own, so no other listener on the machine could answer.
  const int port = 32227;
  auto sim = SimProcess::Start({"--discovery-port", std::to_string(port)}, error,
                               TELVANE_ALPACA_SIM_PATH);
  ASSERT_TRUE(sim) << error;

  DiscoveryOptions options;
  options.port = port;
  options.wait = std::chrono::milliseconds(800);
  const auto found = Discover(options);
  ASSERT_FALSE(found.empty());
  bool v4 = false;
  for (const DiscoveredServer& s : found) {
    EXPECT_EQ(s.port, sim->Port());
    v4 |= s.host == "127.0.0.1";
  }
  EXPECT_TRUE(v4);

  // The chooser's search lists the simulator's camera by its URL.
  ChooserModel chooser(DeviceType::kCamera);
  EXPECT_GE(chooser.Search(options), 1);
  ASSERT_EQ(chooser.IndexOf(sim->Address(DeviceType::kCamera).Url()), 0);
  EXPECT_NE(chooser.Entries()[0].caption.find("Telvane Alpaca Camera"), std::string::npos);

  // Wrong port: nobody answers, and the wait is bounded.
  options.port = port + 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Discover(options).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(sim->Stop());
}

}  // namespace
}  // namespace telvane::alpaca
