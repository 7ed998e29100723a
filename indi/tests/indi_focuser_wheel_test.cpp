// Focuser, filter wheel and device listing against Debian's indi_simulator_focus and
// indi_simulator_wheel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "indi_server.h"
#include "telvane/indi/devices.h"
#include "telvane/indi/indi_focuser.h"
#include "telvane/indi/indi_wheel.h"

namespace telvane::indi {
namespace {

using namespace std::chrono_literals;
using testing::IndiServer;

constexpr int kPort = 7624;

class FocuserWheelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::InPrivateNetwork()) return;
    server_ = new IndiServer(kPort, {"indi_simulator_focus", "indi_simulator_wheel",
                                     "indi_simulator_ccd"});
    if (!server_->WaitReady()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!testing::InPrivateNetwork())
      GTEST_SKIP() << "starts indiserver: run through indi/tests/netns.sh";
    ASSERT_NE(server_, nullptr) << "indiserver did not start";
  }
  static IndiAddress At(const char* device) { return {"localhost", kPort, device}; }

  // The simulator answers a move first with the old position and its state Ok, so the
  // arrival is told by the position itself.
  static bool Reaches(const IndiFocuser& focuser, int64_t position) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (focuser.Position() != position) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return focuser.WaitIdle(30s);
  }

  static IndiServer* server_;
};
IndiServer* FocuserWheelTest::server_ = nullptr;

TEST_F(FocuserWheelTest, FocuserMovesAbsoluteAndRelative) {
  std::string error;
  auto focuser = IndiFocuser::Connect(At("Focuser Simulator"), error);
  ASSERT_TRUE(focuser) << error;
  EXPECT_TRUE(focuser->Absolute());
  EXPECT_EQ(focuser->MaxStep(), 100000);  // FOCUS_MAX
  EXPECT_GT(focuser->MaxIncrement(), 0);

  struct Move {
    int64_t target, expected;
  };
  // Targets beyond the travel go to its end, as a held "Cont." button asks.
  // (The simulator travels about 10000 steps a second, so the moves stay short.)
  for (const Move& m : {Move{49000, 49000}, Move{49500, 49500}, Move{250000, 100000},
                        Move{96000, 96000}}) {
    ASSERT_TRUE(focuser->Move(m.target)) << focuser->LastError();
    EXPECT_TRUE(Reaches(*focuser, m.expected))
        << "target " << m.target << ", at " << focuser->Position();
  }
  // Relative steps, inward negative.
  for (const Move& m : {Move{-250, 95750}, Move{1000, 96750}}) {
    ASSERT_TRUE(focuser->MoveRelative(m.target)) << focuser->LastError();
    EXPECT_TRUE(Reaches(*focuser, m.expected))
        << "step " << m.target << ", at " << focuser->Position();
  }
  EXPECT_FALSE(focuser->IsMoving());
}

TEST_F(FocuserWheelTest, HaltWithoutAbortPropertyIsRefusedNotSent) {
  std::string error;
  auto focuser = IndiFocuser::Connect(At("Focuser Simulator"), error);
  ASSERT_TRUE(focuser) << error;
  // This simulator defines no FOCUS_ABORT_MOTION; sending to it would crash the library.
  EXPECT_FALSE(focuser->Halt());
  EXPECT_NE(focuser->LastError().find("no property FOCUS_ABORT_MOTION"), std::string::npos);
  const int64_t next = focuser->Position() + 100;  // still usable
  ASSERT_TRUE(focuser->Move(next));
  EXPECT_TRUE(Reaches(*focuser, next));
}

TEST_F(FocuserWheelTest, WheelCountsSlotsFromZeroAndReportsMoving) {
  std::string error;
  auto wheel = IndiFilterWheel::Connect(At("Filter Simulator"), error);
  ASSERT_TRUE(wheel) << error;
  ASSERT_EQ(wheel->SlotCount(), 8);
  ASSERT_EQ(wheel->Names().size(), 8u);
  EXPECT_EQ(wheel->Names()[0], "Red");
  for (int slot : {3, 7, 0}) {
    ASSERT_TRUE(wheel->SetPosition(slot)) << wheel->LastError();
    // Either still moving (-1) or already there; never the old slot.
    const int seen = wheel->Position();
    EXPECT_TRUE(seen == -1 || seen == slot) << "read " << seen << " moving to " << slot;
    ASSERT_TRUE(wheel->WaitIdle(30s));
    EXPECT_EQ(wheel->Position(), slot);
  }
  // Probing for the highest slot, as the wheel code does from 15 down: refused, not sent.
  for (int slot : {15, 8, -1}) {
    EXPECT_FALSE(wheel->SetPosition(slot));
    EXPECT_NE(wheel->LastError().find("has slots 0..7"), std::string::npos);
  }
  EXPECT_EQ(wheel->Position(), 0);
}

TEST_F(FocuserWheelTest, ConnectingTheWrongKindOfDeviceSaysSo) {
  std::string error;
  EXPECT_FALSE(IndiFocuser::Connect(At("Filter Simulator"), error, 3s));
  EXPECT_NE(error.find("is not a focuser"), std::string::npos) << error;
  EXPECT_FALSE(IndiFilterWheel::Connect(At("Focuser Simulator"), error, 3s));
  EXPECT_NE(error.find("is not a filter wheel"), std::string::npos) << error;
}

TEST_F(FocuserWheelTest, ListingGivesEveryDeviceWithItsKind) {
  std::string error;
  const auto devices = ListIndiDevices(At(""), error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CCD Simulator", "Filter Simulator",
                                              "Focuser Simulator"}));
  const auto cameras = OfKind(devices, DeviceKind::kCamera);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].driver, "indi_simulator_ccd");
  ASSERT_EQ(OfKind(devices, DeviceKind::kFocuser).size(), 1u);
  EXPECT_EQ(OfKind(devices, DeviceKind::kFocuser)[0].name, "Focuser Simulator");
  // The CCD simulator carries a wheel of its own.
  const auto wheels = OfKind(devices, DeviceKind::kFilterWheel);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[1].name, "Filter Simulator");

  EXPECT_TRUE(ListIndiDevices({"localhost", 7698, ""}, error, 2s).empty());
  EXPECT_NE(error.find("cannot reach"), std::string::npos) << error;
}

}  // namespace
}  // namespace telvane::indi
