// The camera commands of the script window: the host callable table a script uses to choose
// the readout mode, set gain, offset and readout speed, expose, wait and save the last frame
// as a FITS file, and the script-camera state those commands keep for the program's life.
//
// Threading: every command runs on the thread that runs the script (the GUI's UI thread, the
// CLI's main thread), and only while the capture thread is parked, so the commands are the
// only caller that starts exposures. An exposure runs on a short-lived helper thread while
// the script's thread keeps calling the context's KeepAlive (the window stays live and its
// Stop button can cancel the exposure); the script's thread waits for it before going on.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "telvane/camera.h"
#include "telvane/script/callable.h"

namespace telvane::windows {

// Texts the commands show; the first three end the run or report and go on as noted.
inline constexpr std::string_view kSetModeOutOfBounds =
    "ERROR: Setmode parameter out of boundaries";
inline constexpr std::string_view kSaveFitNoExposure = "SaveFIT : make exposure first";
inline constexpr std::string_view kSaveFitCannotCreate =
    "Error Creating ";  // + name; the run goes on
inline constexpr std::string_view kSaveFitCannotWrite =
    "Error writing ";                                                 // + name + reason; goes on
inline constexpr std::string_view kNoCamera = "No camera connected";  // ends the run

// One set for the program, kept between runs.
struct ScriptCameraState {
  // Geometry the camera reported for the mode last chosen with SetMode.
  int32_t ModeWidth = 0, ModeHeight = 0, ModeBinning = 0;
  // Values last set by the script; Execute resets them to 50, 110 and 0.
  int32_t ScriptGain = 50, ScriptOffset = 110, ScriptSpeed = 0;
  // The last exposure made by a script command; ExposureTaken is never cleared.
  int32_t LastExposureMs = 0;
  bool ExposureTaken = false;
  // Frame geometry and UTC start time of that exposure (what SaveFit records).
  int32_t ExposureWidth = 0, ExposureHeight = 0;
  std::chrono::system_clock::time_point ExposureStart{};
};

// What the commands need from their owner (the script controller).
class ScriptCommandContext {
 public:
  virtual ~ScriptCommandContext() = default;
  // The camera the commands drive, or null when none is connected.
  virtual TCamera* Camera() = 0;
  virtual void ShowMessage(std::string_view text) = 0;
  // Asks the engine to end the run after the current instruction.
  virtual void RequestStop() = 0;
  virtual bool StopRequested() = 0;
  // Called about every 10 ms while a command waits (SleepMS, an exposure): the window
  // processes its events here, the terminal runner looks at Ctrl-C.
  virtual void KeepAlive() = 0;
};

// Name in the editor's "Camera Keywords" group, the completion entry and the parameter hint
// of one command; empty texts where the window offers none.
struct CameraCommandText {
  std::string_view Entry;       // callable entry, "SetGain@n"
  std::string_view Completion;  // auto-completion list entry
  std::string_view Hint;        // parameter hint between ( and )
  script::CallableFn Fn;        // calls the command on the entry's ScriptCameraCommands
};

// The seven commands in the order of the host table.
std::span<const CameraCommandText> CameraCommandTexts();

class ScriptCameraCommands {
 public:
  explicit ScriptCameraCommands(ScriptCommandContext& context);
  ScriptCameraCommands(const ScriptCameraCommands&) = delete;
  ScriptCameraCommands& operator=(const ScriptCameraCommands&) = delete;

  // The host callable table: SleepMS, SetGain, SetOffset, SetSpeed, SetMode, exposure,
  // SaveFit. Its entries point at this object, which must outlive every run using them.
  const script::CallableTable& Table() const { return table_; }

  ScriptCameraState& State() { return state_; }
  const ScriptCameraState& State() const { return state_; }

  // The commands, also used by Execute itself (SetMode(1) before every run).
  void SleepMS(double ms);
  void SetGain(double percent);
  void SetOffset(double offset);
  void SetSpeed(double speed);
  void SetMode(double mode);
  void Exposure(double ms);
  void SaveFit(const std::string& name);

 private:
  TCamera* CameraOrStop();

  ScriptCommandContext& context_;
  ScriptCameraState state_;
  script::CallableTable table_;
};

// DATE-OBS text of a UTC time: "yyyy-mm-ddThh:mm:ss.0".
std::string FitsUtcDateText(std::chrono::system_clock::time_point when);

}  // namespace telvane::windows
