/*
 * Runs one script from the window or the CLI: Execute waits for the capture loop to park, resets
 * the script's camera settings, compiles and then runs the engine, moving the phase through
 * Waiting, Running and Finished and handing each phase and status to the host through SetPhase.
 * Stop may come from any thread; it is kept in stopAsked_ so that a stop pressed while waiting for
 * the park, or before the engine's run begins, still reaches the engine at its next periodic call.
 * Check and Execute refuse while Busy, and RequestClose turns a close during a run into a stop.
 */
#include "telvane/windows/script_controller.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace telvane::windows {
namespace {

using namespace std::chrono_literals;

// The park wait polls at this rate, calling the host's periodic between polls so the window stays
// live and a Stop can end the wait.
constexpr auto kParkPoll = 10ms;
constexpr int32_t kFirstMode = 1;
// What Execute gives the script before every run (the camera keeps its own values).
constexpr int32_t kRunGain = 50;
constexpr int32_t kRunOffset = 110;
constexpr int32_t kRunSpeed = 0;

//                                    output stop   ok     exit   file   check
constexpr ScriptPhaseView kViews[] = {
    /* Editing  */ {false, false, false, true, true, true},
    /* Waiting  */ {true, true, false, false, false, false},
    /* Running  */ {true, true, false, false, false, false},
    /* Finished */ {true, false, true, true, true, true},
};

std::string CompileStatus(int32_t result) {
  if (result == 0) return std::string(kStatusNoErrors);
  char buf[64];
  std::snprintf(buf, sizeof buf, std::string(kStatusCompileError).c_str(), -result);
  return buf;
}

}  // namespace

// Indexes kViews by the enum's value, so the table's rows must stay in the order Editing, Waiting,
// Running, Finished.
const ScriptPhaseView& ViewOf(ScriptPhase phase) { return kViews[static_cast<int>(phase)]; }

// Lets the window process its events first, where a Stop from another thread arrives, then passes
// a pending stopAsked_ on to the engine; this is what carries a stop pressed before Run began,
// which the engine forgets when a run starts.
void ScriptController::EngineHost::periodic() {
  owner_.host_.periodic();
  if (owner_.stopAsked_.load()) owner_.engine_.Stop();
}

ScriptController::ScriptController(ScriptWindowHost& host, TVideoCapture* capture)
    : host_(host), capture_(capture), engine_(engineHost_), commands_(*this) {
  // Without a capture thread the table stays empty, so a script that uses a camera command fails
  // to compile instead of failing while it runs.
  if (capture_ != nullptr) hostTable_ = commands_.Table();
}

TCamera* ScriptController::Camera() {
  // Read afresh on each call, so a capture thread with no camera chosen yields null and every
  // camera command then stops the run.
  return capture_ != nullptr ? capture_->Camera.load() : nullptr;
}

void ScriptController::SetPhase(ScriptPhase phase, std::string status) {
  phase_.store(phase);
  status_ = std::move(status);
  host_.ShowPhase(phase, status_);
}

int32_t ScriptController::Compile(std::span<const std::string> lines) {
  // Compiled against hostTable_, which lacks the camera commands when there is no capture thread.
  const int32_t result = engine_.Compile(lines, hostTable_);
  status_ = CompileStatus(result);
  return result;
}

int32_t ScriptController::Check(std::span<const std::string> lines) {
  // A refused Check leaves the status and the view untouched.
  if (Busy()) return 0;
  const int32_t result = Compile(lines);
  // Only the status changes; the phase stays whatever it was.
  host_.ShowPhase(phase_.load(), status_);
  return result;
}

bool ScriptController::WaitForPark() {
  // Without a running loop nobody else drives the camera.
  if (capture_ == nullptr || !capture_->Running.load() || capture_->Paused.load()) return true;
  host_.clearOutput();
  SetPhase(ScriptPhase::Waiting, std::string(kStatusWaiting));
  host_.outputLine(kOutputWaiting);
  while (!capture_->Paused.load()) {
    // Returning false makes Execute go back to Editing with Abandoned, before the camera or the
    // compiler is touched.
    if (stopAsked_.load()) return false;
    host_.periodic();
    std::this_thread::sleep_for(kParkPoll);
  }
  return true;
}

ExecuteOutcome ScriptController::Execute(std::span<const std::string> lines) {
  if (Busy()) return ExecuteOutcome::Refused;
  // Cleared so that a stop left from an earlier press does not abandon or stop this run.
  stopAsked_.store(false);
  lastRun_ = {};

  // Park first, then touch the camera: it is never driven by both threads at once.
  if (!WaitForPark()) {
    SetPhase(ScriptPhase::Editing, std::string(kStatusIdle));
    return ExecuteOutcome::Abandoned;
  }
  // SetMode(1) runs through the command, so it also refreshes the mode's width, height and
  // binning; gain, offset and speed are set only in the script's state.
  if (Camera() != nullptr) {
    // An out-of-range message here asks for a stop that the run below forgets.
    commands_.SetMode(kFirstMode);
    ScriptCameraState& s = commands_.State();
    s.ScriptGain = kRunGain;
    s.ScriptOffset = kRunOffset;
    s.ScriptSpeed = kRunSpeed;
  }
  const int32_t compiled = Compile(lines);
  // A compile error returns straight to the editor with "Compiler error in line N" as the status.
  if (compiled != 0) {
    SetPhase(ScriptPhase::Editing, status_);
    return ExecuteOutcome::CompileError;
  }

  host_.clearOutput();
  SetPhase(ScriptPhase::Running, std::string(kStatusRunning));
  lastRun_ = engine_.Run();
  // Every finished run shows Finished with "Idle", whether it ended, was stopped or faulted.
  SetPhase(ScriptPhase::Finished, std::string(kStatusIdle));
  switch (lastRun_.Status) {
    case script::RunStatus::Ended:
      return ExecuteOutcome::Ended;
    case script::RunStatus::Fault:
      return ExecuteOutcome::Fault;
    case script::RunStatus::Stopped:
      break;
  }
  return ExecuteOutcome::Stopped;
}

void ScriptController::Stop() {
  stopAsked_.store(true);
  engine_.Stop();
  // The exposure is cancelled only while Busy, so a Stop pressed in Editing or Finished leaves the
  // camera alone.
  if (TCamera* cam = Camera(); cam != nullptr && Busy()) cam->CancelExposure();
}

void ScriptController::Ok() {
  if (phase_.load() == ScriptPhase::Finished) SetPhase(ScriptPhase::Editing, status_);
}

bool ScriptController::RequestClose() {
  if (Busy()) {
    closeRequested_ = true;
    Stop();
    return false;
  }
  closeRequested_ = false;
  // From Finished the window goes back to the editor, so it reopens there.
  if (phase_.load() != ScriptPhase::Editing) SetPhase(ScriptPhase::Editing, status_);
  return true;
}

}  // namespace telvane::windows
