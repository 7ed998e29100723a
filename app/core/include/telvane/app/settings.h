// The user settings: string values under fixed names, read when the main window is created
// and written when the program exits. The GUI stores them with QSettings (organisation
// "TELVANE", application "Telvane"); tests use MemorySettings.
//
// Threading: UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace telvane::app {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text, or nothing when the value does not exist or cannot be read.
  virtual std::optional<std::string> Read(const std::string& name) = 0;
  // Errors are ignored: a setting that cannot be written is simply not kept.
  virtual void Write(const std::string& name, const std::string& text) = 0;
};

// Value names and the defaults used when a value is missing.
inline constexpr const char* kSettingExpoRange = "EXPORANGE";
inline constexpr const char* kSettingExposure = "EXPOSURE";
inline constexpr const char* kSettingGain = "GAIN";
inline constexpr const char* kSettingOffset = "OFFSET";
inline constexpr const char* kSettingFitFile = "FITFILE";
inline constexpr const char* kSettingResolution = "RESOLUTION";
inline constexpr const char* kSettingLanguage = "LANGUAGE";
inline constexpr const char* kSettingSelectedCamera = "SelectedCamera";
inline constexpr const char* kSettingSelectedFilterWheel = "SelectedFilterWheel";
// "1" when the extra FITS keywords other astronomy software reads are written.
inline constexpr const char* kSettingStandardKeywords = "STANDARDKEYWORDS";

inline constexpr const char* kDefaultExpoRange = "5";
inline constexpr const char* kDefaultExposure = "100";
inline constexpr const char* kDefaultGain = "50";
inline constexpr const char* kDefaultOffset = "50";

std::string ReadSetting(SettingsStore& store, const std::string& name,
                        const std::string& defaultText);
void WriteSetting(SettingsStore& store, const std::string& name, const std::string& text);

// An in-memory store (tests, and the fall-back when no store is given).
class MemorySettings : public SettingsStore {
 public:
  std::optional<std::string> Read(const std::string& name) override;
  void Write(const std::string& name, const std::string& text) override;
  std::map<std::string, std::string> values;
  int writes = 0;
};

}  // namespace telvane::app
