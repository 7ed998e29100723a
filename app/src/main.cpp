// telvane: the desktop program. `telvane --simulate` attaches the simulated cameras, so the
// program can be tried without a camera.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "main_window.h"
#include "qt_settings.h"
#include "telvane/sim/bus.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Telvane");
  QApplication::setOrganizationName("TELVANE");
  QApplication::setApplicationDisplayName(QString("Telvane") + telvane::app::kVersionText);
  QApplication::setDesktopFileName("telvane");

  QCommandLineParser parser;
  parser.setApplicationDescription("Capture program for astronomical USB CCD cameras");
  parser.addHelpOption();
  QCommandLineOption simulate("simulate", "Attach the simulated cameras (try Telvane without one).");
  parser.addOption(simulate);
  parser.process(app);
  if (parser.isSet(simulate)) telvane::sim::Bus::Instance().Enable();

  telvane::app::ControllerOptions options;
  options.programDir = QCoreApplication::applicationDirPath().toStdString();
  // Installed as <prefix>/bin/telvane with the texts in <prefix>/share/telvane/lang.
  options.dataDir = (QCoreApplication::applicationDirPath() + "/../share/telvane/lang").toStdString();
  telvane::app::MainWindow window(options);
  if (!telvane::app::RestoreFormPosition(window, "Main")) {
    // Starts maximised; without a window manager that means the screen's free area.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      window.setGeometry(screen->availableGeometry());
    window.setWindowState(Qt::WindowMaximized);
  }
  window.show();
  const int code = app.exec();
  if (code != 0) {
    // The camera never returned from its exposure: the capture thread still runs in the
    // driver, so leave without the destructors it might still reach.
    std::fputs("telvane: the camera did not stop; exiting anyway\n", stderr);
    std::fflush(stderr);
    std::_Exit(code);
  }
  return code;
}
