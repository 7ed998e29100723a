// The script window without its widgets: the engine, the camera commands, the states of the
// window (editing, waiting for the capture thread, running, finished) and what each state
// shows, and the pause hand-over with the capture thread. The Qt window draws the state and
// forwards button presses; `telvane-cli script` drives the same controller without a screen.
//
// Threading: one thread (the UI thread, or the CLI's main thread) calls everything, except
// Stop(), which any thread may call. Execute() blocks that thread for the whole run; the
// host's periodic() is called about every 16 instructions and every 10 ms of a waiting
// command, which is where the window processes its events (and so where Stop arrives).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "telvane/script/dbasic.h"
#include "telvane/script/script_host.h"
#include "telvane/video_capture.h"
#include "telvane/windows/script_camera.h"

namespace telvane::windows {

enum class ScriptPhase : uint8_t {
  Editing,   // editor visible
  Waiting,   // output visible, waiting for the capture thread to park
  Running,   // output visible, Stop shown, Exit, Open and Save disabled
  Finished,  // output visible with OK
};

// What the window shows in a phase: one row per phase, so the widgets never disagree.
struct ScriptPhaseView {
  bool OutputVisible;  // the output area covers the editor
  bool StopVisible;    // Stop in the place of Execute
  bool OkVisible;
  bool ExitEnabled;
  bool FileEnabled;   // Open and Save
  bool CheckEnabled;  // refused while a script runs: it would replace the running program
};
const ScriptPhaseView& ViewOf(ScriptPhase phase);

// Status texts.
inline constexpr std::string_view kStatusNoErrors = "No errors";
inline constexpr std::string_view kStatusCompileError = "Compiler error in line %d";
inline constexpr std::string_view kStatusWaiting = "Waiting for pending Preview Exposures...";
inline constexpr std::string_view kOutputWaiting = "Waiting for pending preview process...";
inline constexpr std::string_view kStatusRunning = "Running...";
inline constexpr std::string_view kStatusIdle = "Idle";

// The host the controller lends to the engine, plus the window's own redraw.
class ScriptWindowHost : public script::ScriptHost {
 public:
  // Phase or status changed: redraw buttons, panes and the status panel.
  virtual void ShowPhase(ScriptPhase phase, std::string_view status) = 0;
};

enum class ExecuteOutcome : uint8_t {
  CompileError,  // nothing ran; the editor shows again
  Ended,
  Stopped,    // Stop, or a command that ends the run (SetMode out of range, SaveFit first)
  Fault,      // a run-time error; its message was shown
  Abandoned,  // stopped while waiting for the capture thread to park; nothing ran
  Refused,    // a script is already running
};

// Pause protocol from the owner's side (the main window's " Script" button, the CLI).
class CapturePauseHandOver {
 public:
  explicit CapturePauseHandOver(TVideoCapture& capture) : capture_(capture) {}
  // The Script button: false, and nothing changes, while captures are pending
  // (CaptureCount > 0). Otherwise clears Paused, sets PauseRequest and cancels the running
  // preview exposure; the loop parks at the top of its next pass.
  bool Begin() { return active_ = capture_.RequestPause(); }
  bool Parked() const { return capture_.Paused.load(); }
  // The script window was hidden (after its run ended): the loop re-applies mode, gain and
  // offset and goes on.
  void End() {
    if (active_) capture_.ReleasePause();
    active_ = false;
  }
  bool Active() const { return active_; }

 private:
  TVideoCapture& capture_;
  bool active_ = false;
};

class ScriptController : private ScriptCommandContext {
 public:
  // `capture` is the capture thread whose Camera the commands drive; without it (the CLI
  // without --camera) the camera commands are not in the host table at all.
  ScriptController(ScriptWindowHost& host, TVideoCapture* capture);
  ScriptController(const ScriptController&) = delete;
  ScriptController& operator=(const ScriptController&) = delete;

  // "Check": compiles with messages shown; the status reads "No errors" or "Compiler error
  // in line N". Returns the compiler's result (0, -line, -1). Refused (returns 0 and changes
  // nothing) while a script runs.
  int32_t Check(std::span<const std::string> lines);

  // "Execute": waits until the capture thread is parked (if it runs), selects mode 1 and
  // resets the script's gain 50, offset 110 and speed 0, compiles as Check does, then runs.
  // Ends in Finished (or Editing after a compile error).
  ExecuteOutcome Execute(std::span<const std::string> lines);
  // The last run's result (status, message, instruction count).
  const script::RunResult& LastRun() const { return lastRun_; }

  // "Stop": asks the engine to stop and cancels the running exposure. Any thread.
  void Stop();
  // "OK": from Finished back to Editing.
  void Ok();
  // "Exit" / the close button: true when the window may hide now. While a script runs (or
  // waits) the run is stopped first and false is returned; the window hides when Execute
  // has returned, so the capture thread never resumes under a running script.
  bool RequestClose();
  bool CloseRequested() const { return closeRequested_; }

  ScriptPhase Phase() const { return phase_.load(); }
  const std::string& Status() const { return status_; }
  bool Busy() const {
    const ScriptPhase p = phase_.load();
    return p == ScriptPhase::Waiting || p == ScriptPhase::Running;
  }

  const script::CallableTable& HostTable() const { return hostTable_; }
  bool HasCameraCommands() const { return capture_ != nullptr; }
  ScriptCameraState& CameraState() { return commands_.State(); }
  script::TDBasic& Engine() { return engine_; }
  ScriptWindowHost& Host() { return host_; }

 private:
  // ScriptCommandContext.
  TCamera* Camera() override;
  void ShowMessage(std::string_view text) override { host_.showMessage(text); }
  void RequestStop() override { engine_.Stop(); }
  bool StopRequested() override { return engine_.StopRequested() || stopAsked_.load(); }
  void KeepAlive() override { engineHost_.periodic(); }

  // The engine's host: forwards to the window's and turns a stop asked for before the run
  // began (Stop from another thread) into the engine's stop at the next periodic call.
  class EngineHost : public script::ScriptHost {
   public:
    explicit EngineHost(ScriptController& owner) : owner_(owner) {}
    void showMessage(std::string_view text) override { owner_.host_.showMessage(text); }
    bool inputBox(std::string_view caption, std::string_view prompt, std::string& answer) override {
      return owner_.host_.inputBox(caption, prompt, answer);
    }
    std::string clipboardText() override { return owner_.host_.clipboardText(); }
    void setClipboardText(std::string_view text) override { owner_.host_.setClipboardText(text); }
    void outputLine(std::string_view line) override { owner_.host_.outputLine(line); }
    void clearOutput() override { owner_.host_.clearOutput(); }
    void periodic() override;

   private:
    ScriptController& owner_;
  };

  void SetPhase(ScriptPhase phase, std::string status);
  int32_t Compile(std::span<const std::string> lines);
  bool WaitForPark();

  ScriptWindowHost& host_;
  TVideoCapture* capture_;
  EngineHost engineHost_{*this};
  script::TDBasic engine_;
  ScriptCameraCommands commands_;
  script::CallableTable hostTable_;
  script::RunResult lastRun_;
  std::atomic<ScriptPhase> phase_{ScriptPhase::Editing};  // read by Stop() from any thread
  std::string status_;
  // Stop pressed while waiting for the park (the engine forgets a stop when a run begins).
  std::atomic<bool> stopAsked_{false};
  bool closeRequested_ = false;
};

}  // namespace telvane::windows
