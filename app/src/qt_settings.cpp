/*
 * Keeps named text settings in QSettings, syncing after each write, and saves and restores window
 * rectangles in a section of an INI file. Right and Bottom are stored as exclusive edges and read
 * back minus one, so Left 10 and Right 810 restore a width of 800.
 */
#include "qt_settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace telvane::app {

QtSettingsStore::QtSettingsStore() : settings_("TELVANE", "Telvane") {}

std::optional<std::string> QtSettingsStore::Read(const std::string& name) {
  const QString key = QString::fromStdString(name);
  // A missing key or a settings error both read as no value.
  if (settings_.status() != QSettings::NoError || !settings_.contains(key)) return std::nullopt;
  return settings_.value(key).toString().toStdString();
}

void QtSettingsStore::Write(const std::string& name, const std::string& text) {
  settings_.setValue(QString::fromStdString(name), QString::fromStdString(text));
  settings_.sync();
}

bool RestoreFormPosition(QWidget& window, const QString& section, const QString& file) {
  QSettings ini(file, QSettings::IniFormat);
  ini.beginGroup(section);
  if (!ini.contains("Left") || !ini.contains("Right")) return false;
  const QRect r(QPoint(ini.value("Left").toInt(), ini.value("Top").toInt()),
                QPoint(ini.value("Right").toInt() - 1, ini.value("Bottom").toInt() - 1));
  // A position from a larger or detached screen must not put the window out of reach.
  const QScreen* screen = QGuiApplication::screenAt(r.center());
  // A rectangle whose centre lies on no screen, or that is under 100 pixels wide or high, counts
  // as no position.
  if (screen == nullptr || r.width() < 100 || r.height() < 100) return false;
  window.setGeometry(r.intersected(screen->availableGeometry()));
  if (ini.value("Maximized").toBool()) window.setWindowState(Qt::WindowMaximized);
  return true;
}

void SaveFormPosition(const QWidget& window, const QString& section, const QString& file) {
  QSettings ini(file, QSettings::IniFormat);
  ini.beginGroup(section);
  // normalGeometry is the unmaximized rectangle, so a maximized window keeps its former size
  // alongside the Maximized flag.
  const QRect r = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
  ini.setValue("Left", r.left());
  ini.setValue("Top", r.top());
  ini.setValue("Right", r.right() + 1);
  ini.setValue("Bottom", r.bottom() + 1);
  ini.setValue("Maximized", window.isMaximized());
}

}  // namespace telvane::app
