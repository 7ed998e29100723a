// telvane-cli capture against the simulated VER2 with faults injected below the driver: a
// failed start, a short read, a stalled endpoint, and the cable pulled mid-frame. The
// command runs in this process so the test can reach the simulated device; its stdout and
// stderr go to files for the checks. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"
#include "telvane/sim/ver2_device.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace telvane::cli {
namespace {

std::string ReadFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CliRun {
  int code = -1;
  std::string out, err;
};

// Runs `telvane-cli capture` with fd 1 and 2 sent to files.
CliRun Capture(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--simulate=camdrv2", "--camera", "1", "--exposure", "10"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(err, 2);
  CliRun r;
  r.code = RunCaptureCommand(int(argv.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  for (int fd : {out, err, savedOut, savedErr}) ::close(fd);
  r.out = ReadFile(dir / "stdout");
  r.err = ReadFile(dir / "stderr");
  return r;
}

// Data of a frame whose pixels are all 0 (what a driver leaves after a failed readout): in
// the file's form every pixel is 0 - 32768, bytes 80 00.
bool AllBlack(const std::string& file) {
  if (file.size() <= 2880) return true;
  for (size_t i = 2880; i + 1 < file.size(); i += 2) {
    if (file[i] == '\0' && file[i + 1] == '\0') break;  // padding
    if (static_cast<uint8_t>(file[i]) != 0x80 || file[i + 1] != '\0') return false;
  }
  return true;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CaptureFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim::AttachFromOption("camdrv2"));
    device = std::dynamic_pointer_cast<sim::Ver2Device>(sim::Bus::Instance().FindModel("VER2"));
    ASSERT_NE(device, nullptr);
    device->SetSource(sim::Ver2Device::Source::kTestPattern);
    std::string tmpl = (fs::temp_directory_path() / "telvane-cli-faults-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    if (device) device->Replug();
    fs::remove_all(dir);
  }
  // Saved frames (files named on stdout): each exists and carries the camera's data.
  void ExpectSavedFrames(const CliRun& r, size_t count) {
    EXPECT_EQ(Count(r.out, "\n"), count) << r.out;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".FIT") continue;
      ++files;
      EXPECT_FALSE(AllBlack(ReadFile(e.path()))) << e.path() << " holds a zeroed frame";
      EXPECT_NE(r.out.find(e.path().string() + "\n"), std::string::npos) << e.path();
    }
    EXPECT_EQ(files, count);
  }

  std::shared_ptr<sim::Ver2Device> device;
  fs::path dir;
};

// One-off transfer faults: the capture is repeated, every frame is saved with real data.
TEST_F(CaptureFaults, OneOffTransferFaultsAreRepeatedAndEveryFrameSaved) {
  struct Case {
    const char* what;
    std::function<void(sim::Ver2Device&)> inject;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {"failed start", [](sim::Ver2Device& d) { d.FailNextStart(); }, "3"},
      {"short read", [](sim::Ver2Device& d) { d.ShortNextBulkRead(1000); }, "1"},
      {"failed read", [](sim::Ver2Device& d) { d.FailNextBulkRead(); }, "3"},
      {"stalled endpoint", [](sim::Ver2Device& d) { d.StallBulkIn(); }, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    c.inject(*device);
    const CliRun r = Capture(dir, {"--mode", c.mode, "--count", "3", "--out", (dir / "f.fit").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    ExpectSavedFrames(r, 3);
    EXPECT_EQ(r.err.find("not saved"), std::string::npos) << r.err;
  }
}

// The cable pulled in the middle of the first frame: that frame is reported lost, the
// camera is waited for and re-opened when plugged back in, and the rest are saved.
TEST_F(CaptureFaults, UnplugMidFrameLosesOnlyThatFrameWhenTheCameraComesBack) {
  device->UnplugAfterBulkReads(1);  // field A of frame 1 arrives, field B does not
  std::thread replug([this] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (device->Attached() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1500ms);
    device->Replug();
  });
  const CliRun r = Capture(dir, {"--mode", "1", "--count", "3", "--camera-wait", "20", "--out",
                              (dir / "f.fit").string()});
  replug.join();
  EXPECT_EQ(r.code, 1) << r.err;
  ExpectSavedFrames(r, 2);
  EXPECT_EQ(Count(r.err, "Exposure failed:"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "Camera lost:"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "Camera back:"), 1u) << r.err;
  EXPECT_NE(r.err.find("telvane-cli: 1 of 3 frame(s) not saved: 1\n"), std::string::npos) << r.err;
}

// A camera that stays away: the waiting captures are given up after --camera-wait and named.
TEST_F(CaptureFaults, CameraThatStaysAwayEndsTheCaptureNamingTheLostFrames) {
  device->UnplugAfterBulkReads(1);
  const auto start = std::chrono::steady_clock::now();
  const CliRun r = Capture(dir, {"--mode", "1", "--count", "4", "--camera-wait", "1", "--out",
                              (dir / "f.fit").string()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(r.code, 1) << r.err;
  ExpectSavedFrames(r, 0);
  EXPECT_EQ(Count(r.err, "Sequence ended:"), 1u) << r.err;
  EXPECT_NE(r.err.find("telvane-cli: 4 of 4 frame(s) not saved: 1, 2, 3, 4\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace telvane::cli
