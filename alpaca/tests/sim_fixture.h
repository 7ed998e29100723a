// One telvane-alpaca-sim per test suite, started on 127.0.0.1 and stopped by its pid; every
// test resets its faults and set-up first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "telvane/alpaca/client.h"
#include "telvane/alpaca/sim_process.h"

namespace telvane::alpaca::testing {

class SimTest : public ::testing::Test {
 protected:
  // Runs once per suite; if the simulator cannot start, the assertion aborts set-up and reports
  // the error text.
  static void SetUpTestSuite() {
    std::string error;
    sim_ = SimProcess::Start({}, error, TELVANE_ALPACA_SIM_PATH);
    ASSERT_TRUE(sim_) << error;
  }
  static void TearDownTestSuite() {
    if (sim_) {
      // A failed stop is reported but does not skip the resets below.
      EXPECT_TRUE(sim_->Stop());
    }
    // Both are cleared so the next suite's Control() connects afresh to its own simulator's port.
    control_.reset();
    sim_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(sim_);
    // Faults are cleared and the full set-up rewritten before each test, so settings changed by
    // one test never reach the next.
    Faults("");
    Configure({{"width", "320"}, {"height", "240"}, {"maxbinx", "4"}, {"maxbiny", "4"},
               {"maxadu", "65535"}, {"rejectbin", ""}, {"imagetype", "int32"},
               {"transmissiontype", "uint16"}, {"pattern", "sky"}, {"defects", "true"}, {"readoutms", "50"},
               {"absolute", "true"}, {"maxincrement", "5000"}, {"maxstep", "10000"},
               {"position", "4000"}, {"speed", "2000"}});
  }

  static void Faults(const std::string& faults) { Control().Put("/sim/faults", {{"Faults", faults}}); }
  static void Configure(const Params& p) { Control().Put("/sim/config", p); }

  static DeviceAddress Address(DeviceType type) { return sim_->Address(type); }
  static std::shared_ptr<Device> MakeDevice(DeviceType type, Timeouts t = {}) {
    return std::make_shared<Device>(Address(type), t);
  }
  static Server& Control() {
    // Created on first use and kept for the suite; it talks to the simulator's own port on
    // 127.0.0.1.
    if (!control_) control_ = std::make_unique<Server>("127.0.0.1", sim_->Port());
    return *control_;
  }

  static inline std::unique_ptr<SimProcess> sim_;
  static inline std::unique_ptr<Server> control_;
};

}  // namespace telvane::alpaca::testing
