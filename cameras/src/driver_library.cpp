/*
 * Opens a driver library at construction and reports a failed load once through the sink. Later,
 * Symbol looks up exports by name. The first missing required export is reported, and any missing
 * required export marks the library unusable.
 */
#include "telvane/driver_library.h"

#include <cstdio>

#include "telvane/platform/dynamic_library.h"

namespace telvane {

DiagnosticSink StderrDiagnostics() {
  return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

DriverLibrary::DriverLibrary(std::string owner, std::string file, DiagnosticSink diagnostics)
    : owner_(std::move(owner)), file_(std::move(file)), diagnostics_(std::move(diagnostics)) {
  // Replaces an empty sink so the reports below always have a target.
  if (!diagnostics_) diagnostics_ = StderrDiagnostics();
  std::string why;
  handle_ = platform::LoadLibrary(file_, &why);
  // With a null handle, every later Symbol call returns null without a report.
  if (!handle_) diagnostics_(owner_ + ": cannot load " + file_ + ": " + why);
}

void* DriverLibrary::Symbol(const char* name, bool required) {
  if (!handle_) return nullptr;
  dlerror();  // clear a stale error so the one below belongs to this lookup
  void* symbol = dlsym(handle_, name);
  if (!symbol && required) {
    // Only the first missing required export is reported; later ones only keep the flag set.
    if (!missingRequired_) {
      const char* why = dlerror();
      diagnostics_(owner_ + ": " + file_ + " lacks " + name + ": " +
                   (why ? why : "symbol is null"));
    }
    missingRequired_ = true;
  }
  return symbol;
}

}  // namespace telvane
