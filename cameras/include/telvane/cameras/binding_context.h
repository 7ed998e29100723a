// What the factory hands each binding: the one-line diagnostic sink, access to the program's
// settings, the temperature window's set-point (where that window exists) and the message
// sink of the main window. Members left empty mean "not available here" (the CLI has no
// temperature window, a test no settings).
//
// Threading: the functions are called from the capture thread (set-point, messages) and the
// thread that builds the registry (diagnostics, settings); whoever fills them makes them safe
// for that.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "telvane/driver_library.h"

namespace telvane {

struct BindingContext {
  BindingContext() = default;
  // A context with a diagnostic sink alone, as the registry's callers build it.
  BindingContext(DiagnosticSink sink) : diagnostics(std::move(sink)) {}  // NOLINT: implicit

  DiagnosticSink diagnostics = StderrDiagnostics();
  // Reads a setting ("section", "key") as text; nullopt when unset or no settings exist.
  std::function<std::optional<std::string>(const std::string&, const std::string&)> setting;
  // The temperature window's set-point in degrees Celsius; nullopt while there is no window.
  std::function<std::optional<int32_t>()> setPoint;
  // Posts a message (code, two parameters) to the main window.
  std::function<void(uint32_t, intptr_t, intptr_t)> post;

  // Factories written for a sink alone keep working.
  operator const DiagnosticSink&() const { return diagnostics; }  // NOLINT: implicit
};

}  // namespace telvane
