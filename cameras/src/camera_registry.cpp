/*
 * Builds one camera object per driver-library family and owns them until a menu entry is taken.
 * The constructor asks each family's factory for an object and keeps only those whose library
 * loaded. Scan asks the kept objects which device indices answer and builds menu entries that pack
 * family and index into one code. Take hands out one family's object and drops all the others, so
 * Scan and Objects find nothing afterwards.
 */
#include "telvane/camera_registry.h"

#include "telvane/cameras/vav6.h"
#include "telvane/cameras/vav6_2.h"
#include "telvane/cameras/ver2.h"

namespace telvane {
namespace {

template <typename Camera>
std::unique_ptr<TCamera> CreateIfAvailable(const BindingContext& context) {
  // Only the diagnostic sink reaches these constructors; the other BindingContext members are not
  // passed on.
  auto camera = std::make_unique<Camera>(context.diagnostics);
  // An object whose binding is not Available() is dropped here, so that family gets no slot and
  // Create() is never called for it.
  if (!camera->Available()) return nullptr;
  camera->Create();
  return camera;
}

}  // namespace

std::vector<CameraFamilyEntry> DriverLibraryFamilies() {
  return {
      {CameraFamily::kVER2, "VER2", CreateIfAvailable<VER2>},
      {CameraFamily::kVAV6, "VAV6", CreateIfAvailable<VAV6>},
      {CameraFamily::kVAV6_2, "VAV6_2", CreateIfAvailable<VAV6_2>},
  };
}

CameraRegistry::CameraRegistry(DiagnosticSink diagnostics,
                               std::vector<CameraFamilyEntry> families)
    : CameraRegistry(BindingContext(std::move(diagnostics)), std::move(families)) {}

CameraRegistry::CameraRegistry(BindingContext context, std::vector<CameraFamilyEntry> families) {
  // A context with an empty sink gets stderr, so factories can always report through it.
  if (!context.diagnostics) context.diagnostics = StderrDiagnostics();
  for (auto& f : families) {
    // A factory that returns null leaves no slot; Scan, Take and Objects never see that family.
    if (auto camera = f.create(context)) slots_.push_back({f.family, std::move(camera)});
  }
}

const std::vector<CameraMenuEntry>& CameraRegistry::Scan() {
  entries_.clear();
  // Index-major order: every family's device 0 comes before any family's device 1.
  for (int j = 0; j < kDeviceIndices && int(entries_.size()) < kMaxEntries; ++j) {
    for (CameraFamily family : kScanOrder) {
      if (int(entries_.size()) >= kMaxEntries) break;
      for (Slot& slot : slots_) {
        if (slot.family != family || !slot.camera) continue;
        if (slot.camera->DeviceAvailable(j) == 0) continue;
        // Asked after DeviceAvailable: some libraries name the model only once they saw it.
        entries_.push_back({slot.camera->CameraName() + " device " + std::to_string(j),
                            uint16_t(int(family) * 256 + j)});
      }
    }
  }
  return entries_;
}

std::unique_ptr<TCamera> CameraRegistry::Take(const CameraMenuEntry& entry) {
  std::unique_ptr<TCamera> chosen;
  for (Slot& slot : slots_) {
    // If several slots share the family, the last one with an object is taken.
    if (slot.family == entry.Family() && slot.camera) chosen = std::move(slot.camera);
  }
  // If nothing matched, the slots stay and a later Scan still works.
  if (chosen) slots_.clear();  // release the others, as choosing a camera does
  return chosen;
}

std::vector<TCamera*> CameraRegistry::Objects() const {
  std::vector<TCamera*> out;
  for (const Slot& slot : slots_) {
    if (slot.camera) out.push_back(slot.camera.get());
  }
  return out;
}

}  // namespace telvane
