// Takes the screenshots of docs/: a real window on the X server it runs on (xvfb-run), the
// simulated VER2, the whole screen grabbed so open menus show. Usage: telvane_screenshots DIR
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "main_window.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"

using namespace telvane::app;

namespace {

// Waits while handling events in slices of up to 20 ms, so menus, timers and the capture thread's
// blocking draw calls keep advancing during the pause.
void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Grabs window 0, which is the whole primary screen, so open popup menus outside the main window
// appear too; the outcome is printed to stderr and returned.
bool Shot(const QString& dir, const char* name) {
  const QString path = dir + "/" + name;
  const bool ok = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
  std::fprintf(stderr, "%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fputs("usage: telvane_screenshots DIR\n", stderr);
    return 2;
  }
  // The first argument is the output folder.
  const QString dir = argv[2 - 1];
  telvane::sim::AttachFromOption("camdrv2");
  MemorySettings settings;
  ControllerOptions options;
  options.programDir = QCoreApplication::applicationDirPath().toStdString();
  MainWindow window(options, &settings);
  window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  window.show();
  Wait(1500);
  bool ok = Shot(dir, "main-no-camera.png");

  const auto& ui = window.Ui();
  ui.cameraEntries[0]->trigger();
  window.Controller().ExposureChanged(500);
  window.Controller().ChooseZoom(kZoomAuto);
  window.Controller().SetOption(MainController::Option::kAutoLevels, true);
  // Queued with a zero timer, so the statistics click runs from the event loop during the
  // following wait.
  QTimer::singleShot(0, [&] { window.Controller().StatisticsClicked(); });
  Wait(5000);
  window.Controller().ChooseZoom(kZoomAuto);
  Wait(2500);
  ok = Shot(dir, "main-preview.png") && ok;

  // Opens Options under its menu-bar title, then the histogram submenu at the right edge of its
  // entry, so both appear in one grab.
  const QPoint at = ui.options->menuAction() ? window.menuBar()->actionGeometry(ui.options->menuAction()).bottomLeft() : QPoint();
  ui.options->popup(window.menuBar()->mapToGlobal(at));
  Wait(300);
  ui.histogramMenu->popup(ui.options->mapToGlobal(ui.options->actionGeometry(ui.histogramMenu->menuAction()).topRight()));
  Wait(800);
  ok = Shot(dir, "main-options-menu.png") && ok;
  ui.histogramMenu->hide();
  ui.options->hide();

  ui.languages[1]->trigger();
  window.Controller().GainOffsetClicked(true);
  window.Controller().OverlayClicked(false, true);
  Wait(2500);
  ok = Shot(dir, "main-french.png") && ok;

  // Exit stops the capture thread before the window is destroyed at the end of main; its result
  // does not change the exit code.
  window.Exit();
  // The result is 1 if any shot failed to save.
  return ok ? 0 : 1;
}
