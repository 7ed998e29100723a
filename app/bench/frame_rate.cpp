// Frames per second the main window draws from the simulated VER2 with 1 ms previews (mode
// 1, full frame, AUTO zoom in a 1280 x 1024 window), measured over a fixed time.
//   QT_QPA_PLATFORM=offscreen app_frame_rate [seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "main_window.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"

using namespace telvane::app;

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  telvane::sim::AttachFromOption("camdrv2");
  MemorySettings settings;
  ControllerOptions options;
  options.programDir = QCoreApplication::applicationDirPath().toStdString();
  MainWindow window(options, &settings);
  window.resize(1280, 1024);
  window.show();
  window.Ui().cameraEntries[0]->trigger();
  window.Controller().ExposureChanged(1);
  window.Controller().ChooseZoom(kZoomAuto);
  auto run = [&](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  };
  run(2000);  // first frames, zoom settles
  const uint64_t before = window.Controller().FramesDrawn();
  QElapsedTimer t;
  t.start();
  run(seconds * 1000);
  const double fps = double(window.Controller().FramesDrawn() - before) * 1000.0 / t.elapsed();
  std::printf("GUI frames per second with 1 ms previews: %.2f\n", fps);
  window.Exit();
  return 0;
}
