// The settings store on QSettings (organisation "TELVANE", application "Telvane", native
// format), and the window positions in FORM.INI in the current folder.
//
// Threading: UI thread only.
#pragma once

#include <QSettings>
#include <QString>

#include "telvane/app/settings.h"

class QWidget;

namespace telvane::app {

class QtSettingsStore : public SettingsStore {
 public:
  QtSettingsStore();
  std::optional<std::string> Read(const std::string& name) override;
  void Write(const std::string& name, const std::string& text) override;

 private:
  QSettings settings_;
};

// Window position keeper: "Left", "Top", "Right", "Bottom", "Maximized" in the given section
// ("Main", "Focus") of FORM.INI. Restore returns false when the section holds no position.
inline constexpr const char* kFormIniFile = "FORM.INI";
bool RestoreFormPosition(QWidget& window, const QString& section,
                         const QString& file = kFormIniFile);
void SaveFormPosition(const QWidget& window, const QString& section,
                      const QString& file = kFormIniFile);

}  // namespace telvane::app
