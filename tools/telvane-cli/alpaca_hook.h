// The ASCOM entries of `cameras` and `capture` (cmd_alpaca.cpp), kept apart from the
// driver-library camera code in cmd_camera.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telvane/camera.h"
#include "telvane/camera_registry.h"

namespace telvane::cli {

// Captions "ASCOM Camera <url>" to list after the driver-library entries.
std::vector<std::string> AscomCameraEntries(bool simulate, bool discover);

struct AscomCameraChoice {
  CameraMenuEntry entry;  // caption and device index 0
  std::unique_ptr<TCamera> camera;  // created; nullptr when error says why
};

// nullopt when `arg` names no ASCOM entry (the driver-library lookup goes on); otherwise the
// created camera, or a choice without camera and the reason in error.
std::optional<AscomCameraChoice> TakeAscomCamera(const std::string& arg, bool simulate,
                                                 bool discover, size_t driverEntries,
                                                 std::string& error);

}  // namespace telvane::cli
