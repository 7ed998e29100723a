// The focuser and filter-wheel classes against telvane-alpaca-sim.
#include <gtest/gtest.h>

#include <thread>

#include "sim_fixture.h"
#include "telvane/alpaca/ascom_camera.h"
#include "telvane/alpaca/filter_wheel.h"
#include "telvane/alpaca/focuser.h"
#include "telvane/video_capture.h"

namespace telvane::alpaca {
namespace {

using testing::SimTest;
using Clock = std::chrono::steady_clock;

class DevicesTest : public SimTest {};

// WaitStill polls IsMoving every 20 ms and returns false if the focuser is still moving after the
// limit. IsMoving throws while the focuser is unlinked.
bool WaitStill(AscomFocuser& f, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (f.IsMoving()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The simulated focuser starts at 4000 with MaxStep 10000 and MaxIncrement 5000. The first move
// covers 975 steps.
TEST_F(DevicesTest, AbsoluteFocuserMovesTakesTimeAndHalts) {
  AscomFocuser f(Address(DeviceType::kFocuser));
  // Every member needs the link first.
  EXPECT_THROW(f.Position(), AlpacaError);
  f.Link(true);
  EXPECT_TRUE(f.Absolute());
  EXPECT_EQ(f.MaxStep(), 10000);
  EXPECT_EQ(f.MaxIncrement(), 5000);
  EXPECT_EQ(f.Position(), 4000);
  f.Move(4975);
  // The move is still running right after Move returns, so the simulator takes time to move.
  EXPECT_TRUE(f.IsMoving());
  ASSERT_TRUE(WaitStill(f, std::chrono::seconds(5)));
  EXPECT_EQ(f.Position(), 4975);
  // A long move halted half-way stays where it stopped.
  f.Move(9975);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  f.Halt();
  // Halt must stop the motion before it returns.
  EXPECT_FALSE(f.IsMoving());
  const int32_t stopped = f.Position();
  EXPECT_GT(stopped, 4975);
  EXPECT_LT(stopped, 9975);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 100 ms after the halt the position has not drifted.
  EXPECT_EQ(f.Position(), stopped);
  f.Link(false);
  EXPECT_THROW(f.IsMoving(), AlpacaError);
}

// Configure must run before the focuser is built. With absolute off, Move takes an offset such as
// -25, and reading Position throws.
TEST_F(DevicesTest, RelativeFocuserHasNoPosition) {
  Configure({{"absolute", "false"}});
  AscomFocuser f(Address(DeviceType::kFocuser));
  f.Link(true);
  EXPECT_FALSE(f.Absolute());
  f.Move(-25);
  EXPECT_THROW(f.Position(), AlpacaError);
}

TEST_F(DevicesTest, FocusSetsTheStarWidth) {
  // Brightest pixel of the same field (no hot pixels) at best focus and 2000 steps off.
  Configure({{"width", "400"}, {"height", "300"}, {"focusbest", "5000"}, {"defects", "false"}});
  AscomFocuser f(Address(DeviceType::kFocuser));
  f.Link(true);
  ASCOM cam(MakeDevice(DeviceType::kCamera));
  cam.Create();
  ASSERT_EQ(cam.Open(0), 0);
  auto peakAt = [&](int32_t position) {
    f.Move(position);
    EXPECT_TRUE(WaitStill(f, std::chrono::seconds(5)));
    // Each peak comes from a 1000 ms exposure of the full 400 x 300 field, and the test expects
    // Expose to return 1.
    EXPECT_EQ(cam.Expose(1000, 0, 0, 400, 300, 1, 0), 1);
    const uint16_t* px = cam.BufferPointer();
    return *std::max_element(px, px + 400 * 300);
  };
  const uint16_t sharp = peakAt(5000);
  const uint16_t blurred = peakAt(7000);
  // Defects are switched off, so a hot pixel cannot set the peak. The peak at best focus must
  // exceed twice the peak 2000 steps away.
  EXPECT_GT(sharp, blurred * 2) << "sharp " << sharp << ", blurred " << blurred;
}

TEST_F(DevicesTest, WheelCountsSlotsAndHoldsExposuresWhileMoving) {
  AscomFilterWheel wheel(Address(DeviceType::kFilterWheel));
  ASSERT_TRUE(wheel.Connect());
  // CountSlots returns the highest slot index, not the number of slots.
  EXPECT_EQ(wheel.CountSlots(), 4);  // five slots, 0..4
  std::atomic<uint32_t> hold{0};
  std::vector<bool> led;
  const auto start = Clock::now();
  ASSERT_TRUE(wheel.Move(0, hold, [&](bool moving) { led.push_back(moving); }));
  // Four slots at 300 ms each; the hold reaches past the last "moving" reading.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(led, (std::vector<bool>{true, false}));
  // hold is a tick count; the signed difference stays correct when the counter wraps.
  EXPECT_GT(int32_t(hold.load() - TickCount()), 0);
  EXPECT_EQ(wheel.device().GetInt("Position"), 0);

  // A refused slot or a dying server clears the hold.
  hold = TickCount() + 100000;
  // Slot 7 is past the highest index, 4, so the move is refused and the hold is set to 0.
  EXPECT_FALSE(wheel.Move(7, hold));
  EXPECT_EQ(hold.load(), 0u);
  hold = 1;
  Faults("filterwheel.position=drop");
  EXPECT_FALSE(wheel.Move(1, hold));
  EXPECT_EQ(hold.load(), 0u);
  // While position requests are dropped, CountSlots reports -1.
  EXPECT_EQ(wheel.CountSlots(), -1);
  Faults("filterwheel.connected=http500");
  EXPECT_FALSE(wheel.Connect());
  wheel.Disconnect();  // errors ignored
}

}  // namespace
}  // namespace telvane::alpaca
