// telvane-cli script [--listing] [--simulate[=LIST]] [--camera <entry>] FILE.tvs
//
// Runs a script without a screen: PRINT lines on stdout, messages and INPUT prompts on
// stderr, INPUT answers from stdin. The file's lines go to the same controller the script
// window uses. With --camera the camera commands drive that camera as the script window
// does: the capture thread is started with the preview stopped and parked before the
// script touches the camera. Without it the camera commands do not exist, and a script
// that calls them fails to compile.
//
// Exit status: 0 the script ended, 1 the camera could not be used, 2 usage or compile
// error, 3 a run-time error or a camera command's error ended it, 130 stopped by Ctrl-C (a second
// Ctrl-C ends the program at once).
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "telvane/camera_registry.h"
#include "telvane/display.h"
#include "telvane/host.h"
#include "telvane/script/dbasic.h"
#include "telvane/script/terminal_host.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"
#include "telvane/sim/ver2_device.h"
#include "telvane/video_capture.h"
#include "telvane/windows/script_controller.h"

namespace telvane::cli {
namespace {

constexpr int kExitEnded = 0;
constexpr int kExitCamera = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCompileError = 2;
constexpr int kExitFault = 3;
constexpr int kExitInterrupted = 130;  // the shell's code for a SIGINT ending
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

constexpr const char* kUsage =
    "usage: telvane-cli script [--listing] [--simulate[=LIST]] [--camera <entry>] FILE.tvs\n"
    "  --camera <entry>  drive this camera with the camera commands: its number in the list\n"
    "                    of 'telvane-cli cameras' (1..4), or its text\n"
    "  --simulate[=LIST] attach simulated cameras (LIST: driver libraries, e.g. camdrv2)\n";

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true, std::memory_order_relaxed); }

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read of an INPUT answer returns at once and counts as cancelled.
  // SA_RESETHAND: a second Ctrl-C, e.g. during a long exposure, ends the program.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

int Usage(const std::string& message = {}) {
  if (!message.empty()) std::fprintf(stderr, "telvane-cli: %s\n", message.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}


// The terminal runner's I/O, plus Ctrl-C: periodic() hands it to the controller's Stop,
// which also cancels a running exposure.
class TerminalWindowHost : public windows::ScriptWindowHost {
 public:
  TerminalWindowHost() : term_(stdin, stdout, stderr) {}
  void SetController(windows::ScriptController* c) { controller_ = c; }

  void showMessage(std::string_view text) override { term_.showMessage(text); }
  bool inputBox(std::string_view caption, std::string_view prompt, std::string& answer) override {
    return term_.inputBox(caption, prompt, answer);
  }
  std::string clipboardText() override { return term_.clipboardText(); }
  void setClipboardText(std::string_view text) override { term_.setClipboardText(text); }
  // The window's "waiting" line in its output area is a status here, not script output.
  void outputLine(std::string_view line) override {
    if (phase_ != windows::ScriptPhase::Waiting) term_.outputLine(line);
  }
  void clearOutput() override { term_.clearOutput(); }
  void periodic() override {
    // Output piped to a log shows up while a long exposure or pause runs.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ >= kFlushInterval) {
      std::fflush(stdout);
      lastFlush_ = now;
    }
    if (g_interrupted.load(std::memory_order_relaxed) && controller_ != nullptr && !stopped_) {
      stopped_ = true;
      controller_->Stop();
    }
  }
  void ShowPhase(windows::ScriptPhase phase, std::string_view status) override {
    phase_ = phase;
    if (phase == windows::ScriptPhase::Waiting)
      std::fprintf(stderr, "%.*s\n", int(status.size()), status.data());
  }

 private:
  script::TerminalHost term_;
  windows::ScriptController* controller_ = nullptr;
  windows::ScriptPhase phase_ = windows::ScriptPhase::Editing;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point lastFlush_{};
};

// Headless hosts of the capture thread: no display, messages on stderr.
class HeadlessCapture : public MessageSink, public MessageBoxHost, public DisplayHost {
 public:
  void post(int) override {}
  void showMessage(const std::string& text) override {
    std::fprintf(stderr, "telvane-cli: %s\n", text.c_str());
  }
  void UpdateDisplay(const DisplayInputs&, const DisplayFrame&) override {}
};

// The chosen camera behind a started capture thread, as the main window holds it.
struct CameraRig {
  HeadlessCapture hosts;
  std::unique_ptr<TCamera> camera;
  std::shared_ptr<TVideoCapture> capture;
};

std::optional<CameraMenuEntry> FindEntry(const std::vector<CameraMenuEntry>& entries,
                                         const std::string& arg) {
  int k = 0;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), k);
  if (ec == std::errc() && end == arg.data() + arg.size()) {
    if (k >= 1 && k <= int(entries.size())) return entries[std::size_t(k - 1)];
    return std::nullopt;
  }
  for (const CameraMenuEntry& e : entries)
    if (e.caption == arg) return e;
  return std::nullopt;
}

// Opens the entry's camera and starts the capture thread with the preview stopped.
// Returns an exit status, or -1 when the rig is ready.
int ConnectCamera(const std::string& arg, CameraRig& rig) {
  CameraRegistry registry;
  const auto& entries = registry.Scan();
  const std::optional<CameraMenuEntry> entry = FindEntry(entries, arg);
  if (!entry) {
    std::fprintf(stderr, "telvane-cli: no camera entry '%s' (%zu found; see telvane-cli cameras)\n",
                 arg.c_str(), entries.size());
    return kExitCamera;
  }
  rig.camera = registry.Take(*entry);
  if (!rig.camera) {
    std::fprintf(stderr, "telvane-cli: %s is not available\n", entry->caption.c_str());
    return kExitCamera;
  }
  rig.capture = std::make_shared<TVideoCapture>(rig.hosts, rig.hosts, rig.hosts);
  rig.capture->Camera = rig.camera.get();
  rig.capture->DeviceIndex = entry->DeviceIndex();
  if (!rig.capture->OpenCamera()) {
    std::fprintf(stderr, "telvane-cli: cannot open %s\n", entry->caption.c_str());
    return kExitCamera;
  }
  rig.capture->ApplyGainOffset();
  rig.capture->Start();
  rig.capture->Idle = true;  // no preview frames; the script takes the camera over
  return -1;
}

// Releases the capture thread; a camera that never returns must not keep the command alive.
int Finish(CameraRig& rig, int code) {
  const bool stopped = !rig.capture || rig.capture->Shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  if (!stopped) {
    std::fputs("telvane-cli: the camera did not stop; exiting anyway\n", stderr);
    std::fflush(stderr);
    std::_Exit(code == kExitEnded ? kExitCamera : code);
  }
  return code;
}

}  // namespace

int RunScriptCommand(int argc, char** argv) {
  bool listingOnly = false;
  std::optional<std::string> simulate;
  std::string cameraArg;
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--listing") {
      listingOnly = true;
    } else if (arg == "--simulate") {
      simulate = "";
    } else if (arg.starts_with("--simulate=")) {
      simulate = std::string(arg.substr(11));
      if (simulate->empty()) return Usage("--simulate= needs a list");
    } else if (arg == "--camera" || arg.starts_with("--camera=")) {
      if (arg == "--camera" && i + 1 >= argc) return Usage("--camera needs a value");
      cameraArg = arg == "--camera" ? argv[++i] : std::string(arg.substr(9));
      if (cameraArg.empty()) return Usage("--camera needs a value");
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitEnded;
    } else if (arg.starts_with("-") || path != nullptr) {
      return Usage("script: unexpected argument '" + std::string(arg) + "'");
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return Usage();

  const script::ScriptFileText file = script::ReadScriptFile(path);
  if (!file.Ok) {
    std::fprintf(stderr, "telvane-cli: %s\n", file.Error.c_str());
    return kExitUsage;
  }
  const std::vector<std::string> lines = script::SplitLines(file.Text);

  if (simulate) {
    std::string error;
    if (!sim::AttachFromOption(*simulate, &error)) return Usage(error);
  }
  CameraRig rig;
  if (!cameraArg.empty() && !listingOnly) {
    const int code = ConnectCamera(cameraArg, rig);
    if (code >= 0) return Finish(rig, code);
  }

  TerminalWindowHost host;
  // --listing compiles with the camera commands when --camera is given, without a camera.
  TVideoCapture* capture = rig.capture.get();
  HeadlessCapture listingHosts;
  std::unique_ptr<TVideoCapture> listingCapture;
  if (listingOnly && !cameraArg.empty()) {
    listingCapture = std::make_unique<TVideoCapture>(listingHosts, listingHosts, listingHosts);
    capture = listingCapture.get();
  }
  windows::ScriptController controller(host, capture);
  host.SetController(&controller);

  if (listingOnly) {
    if (controller.Engine().Compile(lines, controller.HostTable()) != 0) return kExitCompileError;
    for (const std::string& line : controller.Engine().Listing()) {
      const std::size_t end = line.find_last_not_of(' ');
      std::printf("%s\n", end == std::string::npos ? "" : line.substr(0, end + 1).c_str());
    }
    return kExitEnded;
  }

  InstallInterruptHandler();
  std::optional<windows::CapturePauseHandOver> handOver;
  if (rig.capture) {
    handOver.emplace(*rig.capture);
    handOver->Begin();  // nothing is captured here, so it is never refused
  }
  const windows::ExecuteOutcome outcome = controller.Execute(lines);
  std::fflush(stdout);
  if (handOver) handOver->End();
  int code = kExitEnded;
  switch (outcome) {
    case windows::ExecuteOutcome::CompileError:
      code = kExitCompileError;
      break;
    case windows::ExecuteOutcome::Fault:
      code = kExitFault;
      break;  // the host has shown it
    case windows::ExecuteOutcome::Ended:
    case windows::ExecuteOutcome::Refused:
      code = kExitEnded;
      break;
    // A command that ended the run (SetMode out of range, SaveFit first) is an error too.
    case windows::ExecuteOutcome::Stopped:
      code = g_interrupted.load() ? kExitInterrupted : kExitFault;
      break;
    case windows::ExecuteOutcome::Abandoned:
      code = kExitInterrupted;
      break;
  }
  return Finish(rig, code);
}

}  // namespace telvane::cli
