// The shared machinery of the simulated devices: the random fault switch, the model table
// and the simulator list.
#include "telvane/sim/simulated_device.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "telvane/sim/models.h"
#include "telvane/sim/ver2_device.h"

namespace telvane::sim {
namespace {

// Accepted text is a rate from 0 to 1, an optional seed, then an optional third field that must be
// unplug. Spaces around fields are ignored, an empty seed field leaves the result unseeded, and
// anything else, including a fourth field, must fail with an error message.
TEST(RandomFaultsText, ParsesRateSeedAndUnplug) {
  struct Case {
    const char* text;
    bool ok;
    double rate = 0;
    bool seeded = false;
    uint32_t seed = 0;
    bool unplug = false;
  };
  const Case cases[] = {
      {"0.01", true, 0.01, false, 0, false},
      {"1,42", true, 1.0, true, 42, false},
      {" 0.5 , 7 , unplug", true, 0.5, true, 7, true},
      {"0.2,,unplug", true, 0.2, false, 0, true},
      {"0", true, 0.0, false, 0, false},
      {"", false, 0, false, 0, false},
      {"1.5", false, 0, false, 0, false},
      {"-0.1", false, 0, false, 0, false},
      {"nan", false, 0, false, 0, false},
      {"0.1x", false, 0, false, 0, false},
      {"0.1,seed", false, 0, false, 0, false},
      {"0.1,3,yes", false, 0, false, 0, false},
      {"0.1,3,unplug,4", false, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto parsed = ParseRandomFaults(c.text, &error);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_DOUBLE_EQ(parsed->rate, c.rate) << c.text;
    EXPECT_EQ(parsed->seeded, c.seeded) << c.text;
    // The seed is compared only when the case is seeded.
    if (c.seeded) {
      EXPECT_EQ(parsed->seed, c.seed) << c.text;
    }
    EXPECT_EQ(parsed->unplug, c.unplug) << c.text;
  }
}

// Starts exposures of 1 ms at binning 2 and reads each frame once.
std::vector<int> RunFrames(Ver2Device& dev, int frames) {
  std::array<uint8_t, 24> block{};
  block[4] = 0x4C;  // binned
  block[14] = 0x08, block[15] = 0x5C, block[16] = 0x03, block[17] = 0x0C;
  block[3] = 1;
  // The block is sent once, and each start in the loop reuses the latched block.
  EXPECT_EQ(dev.Control(0x40, 0xB5, 0, 0, block.data(), 24, 100), 24);
  // The tests below expect a full frame read to return exactly this many bytes.
  std::vector<uint8_t> buf(1'669'200);
  std::vector<int> results;
  for (int n = 0; n < frames; ++n) {
    uint8_t one = 0;
    // A start that does not return 1 is recorded as -1000, and the read then uses a short timeout,
    // so results keeps one entry per frame.
    const int start = dev.Control(0x40, 0xB3, 0, 0, &one, 1, 100);
    int read = dev.BulkRead(0x82, buf.data(), int(buf.size()), start == 1 ? 2000 : 20);
    // After a stall the halt is cleared, so the next frame's read can go through.
    if (read == -9) dev.ClearHalt(0x82);
    results.push_back(start == 1 ? read : -1000);
  }
  return results;
}

// Rate 1.0 makes every frame draw a fault; the fields follow the parse order of rate, seed, seeded
// and unplug.
TEST(RandomFaults, EveryFrameGetsOneFaultFromTheTableAndASeedRepeatsTheRun) {
  Ver2Device::Options o;
  o.source = Ver2Device::Source::kTestPattern;
  auto run = [&](uint32_t seed, bool unplug) {
    Ver2Device dev(o);
    dev.SetRandomFaults(RandomFaults{1.0, seed, true, unplug});
    const std::vector<int> results = RunFrames(dev, 40);
    return std::make_pair(results, dev.RandomFaultsInjected());
  };
  const auto [results, faults] = run(11, false);
  ASSERT_EQ(faults.size(), 40u);
  for (size_t n = 0; n < faults.size(); ++n) {
    // Each drawn fault must show as its own result: a failed start as -1000, a failed read as -1,
    // a stall as -9 and a short read as fewer bytes than a full frame.
    switch (faults[n]) {
      case Fault::kFailedStart: EXPECT_EQ(results[n], -1000) << n; break;
      case Fault::kFailedRead: EXPECT_EQ(results[n], -1) << n; break;
      case Fault::kStall: EXPECT_EQ(results[n], -9) << n; break;
      case Fault::kShortRead:
        EXPECT_GE(results[n], 0) << n;
        EXPECT_LT(results[n], 1'669'200) << n;
        break;
      case Fault::kUnplugMidFrame: ADD_FAILURE() << "unplug drawn without being asked for"; break;
    }
  }
  // Forty frames with seed 11 must draw each of the four faults other than unplug at least once.
  for (Fault f : {Fault::kFailedStart, Fault::kFailedRead, Fault::kStall, Fault::kShortRead}) {
    EXPECT_NE(std::find(faults.begin(), faults.end(), f), faults.end()) << FaultName(f);
  }
  // A second run with the same seed must draw the same sequence.
  EXPECT_EQ(run(11, false).second, faults);

  // With unplug allowed, the first unplug is the last frame the device serves.
  Ver2Device dev(o);
  dev.SetRandomFaults(RandomFaults{1.0, 5, true, true});
  RunFrames(dev, 60);
  const auto drawn = dev.RandomFaultsInjected();
  // Nothing is drawn after the unplug, and the device is left detached.
  const auto unplug = std::find(drawn.begin(), drawn.end(), Fault::kUnplugMidFrame);
  ASSERT_NE(unplug, drawn.end());
  EXPECT_EQ(unplug + 1, drawn.end());
  EXPECT_FALSE(dev.Attached());
}

// Rate zero and no setting at all must both give full frames and an empty record of drawn faults.
TEST(RandomFaults, RateZeroAndNoSettingInjectNothing) {
  Ver2Device::Options o;
  o.source = Ver2Device::Source::kTestPattern;
  Ver2Device dev(o);
  dev.SetRandomFaults(RandomFaults{0.0, 1, true, true});
  for (int r : RunFrames(dev, 5)) EXPECT_EQ(r, 1'669'200);
  dev.SetRandomFaults(std::nullopt);
  for (int r : RunFrames(dev, 3)) EXPECT_EQ(r, 1'669'200);
  EXPECT_TRUE(dev.RandomFaultsInjected().empty());
}

// An empty list or 1 selects every model, spaces and repeated names collapse, and unknown names
// are reported while known ones are still returned.
TEST(SimulatorList, SelectsModelsByLibraryName) {
  const auto names = [](std::string_view list, std::vector<std::string>* unknown) {
    std::vector<std::string> out;
    for (const SimModel* m : SelectModels(list, unknown)) out.emplace_back(m->library);
    return out;
  };
  std::vector<std::string> unknown;
  EXPECT_EQ(names("1", &unknown).size(), Models().size());
  EXPECT_EQ(names("", &unknown).size(), Models().size());
  EXPECT_EQ(names("camdrv2", &unknown), std::vector<std::string>{"camdrv2"});
  EXPECT_EQ(names(" camdrv2 ,camdrv2,", &unknown), std::vector<std::string>{"camdrv2"});
  EXPECT_TRUE(unknown.empty());
  EXPECT_TRUE(names("camdrv7,camdrv2", &unknown) == std::vector<std::string>{"camdrv2"});
  EXPECT_EQ(unknown, std::vector<std::string>{"camdrv7"});

  // Each model's factory must build a device matching its table entry's model and default ids.
  for (const SimModel& m : Models()) {
    const auto device = m.create();
    EXPECT_EQ(device->Model(), m.model);
    EXPECT_EQ(device->VendorId(), m.defaultId.vendor);
    EXPECT_EQ(device->ProductId(), m.defaultId.product);
  }
}

// One unknown name fails the whole attach and leaves the bus disabled; a repeated attach adds no
// second device, so there is no VER2 at index 1.
TEST(SimulatorList, AttachFromOptionAttachesOnceAndRefusesUnknownNames) {
  Bus& bus = Bus::Instance();
  bus.Disable();
  std::string error;
  EXPECT_FALSE(AttachFromOption("camdrv2,nosuch", &error));
  EXPECT_NE(error.find("nosuch"), std::string::npos);
  EXPECT_FALSE(bus.Enabled());

  ASSERT_TRUE(AttachFromOption("camdrv2", &error));
  ASSERT_TRUE(AttachFromOption("camdrv2", &error));
  EXPECT_TRUE(bus.Enabled());
  EXPECT_NE(bus.FindModel("VER2"), nullptr);
  EXPECT_EQ(bus.FindModel("VER2", 1), nullptr);
  bus.Disable();
}

// Run by ctest a second time with TELVANE_SIMULATOR and TELVANE_SIM_FAULTS set.
TEST(Environment, SimulatorListAndFaultSwitchAreRead) {
  // Skipped unless the ctest variant sets this variable.
  if (!std::getenv("TELVANE_SIM_TEST_ENVIRONMENT")) GTEST_SKIP() << "run by the ctest variant";
  Bus& bus = Bus::Instance();
  EXPECT_TRUE(bus.Enabled());
  ASSERT_EQ(bus.Devices().size(), 1u);  // "camdrv2,nosuch": the unknown name is reported
  const auto faults = RandomFaultsFromEnvironment();
  ASSERT_TRUE(faults);
  // The variant sets rate 0.25 and seed 9.
  EXPECT_DOUBLE_EQ(faults->rate, 0.25);
  EXPECT_EQ(faults->seed, 9u);
  auto dev = std::dynamic_pointer_cast<Ver2Device>(bus.FindModel("VER2"));
  ASSERT_NE(dev, nullptr);
  dev->SetSource(Ver2Device::Source::kTestPattern);
  RunFrames(*dev, 40);
  const size_t drawn = dev->RandomFaultsInjected().size();
  // At rate 0.25, forty frames should draw some faults but not one for every frame.
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, 40u);
  bus.Disable();
}

}  // namespace
}  // namespace telvane::sim
