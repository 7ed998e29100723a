// capture --indi host:port/device: the INDI camera takes the place of a Camera-menu entry.
// Its caption names the device and the server; the device index is not used.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "telvane/camera_registry.h"
#include "telvane/indi/address.h"
#include "telvane/indi/indi_camera.h"

namespace telvane::cli {

std::unique_ptr<TCamera> ConnectIndiCamera(const std::string& address,
                                           std::optional<CameraMenuEntry>& entry) {
  std::string error;
  const std::optional<indi::IndiAddress> parsed = indi::ParseIndiAddress(address, &error);
  if (!parsed) {
    std::fprintf(stderr, "telvane-cli: --indi: %s\n", error.c_str());
    return nullptr;
  }
  std::unique_ptr<INDI> camera = INDI::Connect(*parsed, error);
  if (!camera) {
    std::fprintf(stderr, "telvane-cli: %s\n", error.c_str());
    return nullptr;
  }
  entry = CameraMenuEntry{camera->CameraName() + " (INDI " + parsed->host + ":" +
                              std::to_string(parsed->port) + ")",
                          0};
  return camera;
}

}  // namespace telvane::cli
