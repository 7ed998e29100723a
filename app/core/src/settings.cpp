/*
 * Settings are read and written as named texts through any SettingsStore; MemorySettings keeps
 * them in a map and counts every write, overwrites included.
 */
#include "telvane/app/settings.h"

namespace telvane::app {

std::string ReadSetting(SettingsStore& store, const std::string& name,
                        const std::string& defaultText) {
  std::optional<std::string> v = store.Read(name);
  // Only an absent name falls back to defaultText; a stored empty text is returned as it is.
  return v ? *v : defaultText;
}

void WriteSetting(SettingsStore& store, const std::string& name, const std::string& text) {
  store.Write(name, text);
}

std::optional<std::string> MemorySettings::Read(const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void MemorySettings::Write(const std::string& name, const std::string& text) {
  values[name] = text;
  ++writes;
}

}  // namespace telvane::app
