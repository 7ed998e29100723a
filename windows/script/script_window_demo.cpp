// The script window on the in-memory camera behind a parked capture thread, as the main
// window would hand it over. Shows a sample script; with --shots DIR it saves two
// screenshots (editing a coloured script, a finished run's output) and exits.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "script_editor.h"
#include "script_window.h"
#include "telvane/display.h"
#include "telvane/host.h"
#include "telvane/script/dbasic.h"
#include "telvane/video_capture.h"
#include "test_camera.h"

namespace {

class Quiet : public telvane::MessageSink,
              public telvane::MessageBoxHost,
              public telvane::DisplayHost {
 public:
  void post(int) override {}
  void showMessage(const std::string&) override {}
  void UpdateDisplay(const telvane::DisplayInputs&, const telvane::DisplayFrame&) override {}
};

constexpr const char* kSample =
    "' Dark frames at three gains, then a short report\n"
    "' files: dark_20.fit, dark_40.fit, dark_60.fit\n"
    "SetMode(2)\n"
    "SetOffset(110)\n"
    "FOR g = 20 TO 60 STEP 20\n"
    "  SetGain(g)\n"
    "  exposure(300)  ' 0.3 s\n"
    "  SaveFit(\"dark_\" + str$(g) + \".fit\")\n"
    "  PRINT \"saved dark at gain \"; g; \"%\"\n"
    "NEXT\n"
    "SleepMS(100)\n"
    "IF int(-2) = -3 THEN PRINT \"int rounds below: \"; int(-2)\n"
    "PRINT \"done\"\n";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString shots;
  for (int i = 1; i + 1 < argc; ++i)
    if (QString(argv[i]) == "--shots") shots = argv[i + 1];

  Quiet quiet;
  telvane::testing::TestCamera camera;
  auto capture = std::make_shared<telvane::TVideoCapture>(quiet, quiet, quiet);
  capture->Camera = &camera;
  capture->OpenCamera();
  capture->Start();
  telvane::windows::CapturePauseHandOver handOver(*capture);
  handOver.Begin();

  telvane::windows::ScriptWindow window(capture.get());
  window.Editor()->SetLines(telvane::script::SplitLines(kSample));
  window.show();
  if (!shots.isEmpty()) {
    // Unattended: a message goes to stderr instead of waiting for a click.
    window.MessageBox = [](const QString& text) {
      std::fprintf(stderr, "%s\n", text.toLatin1().constData());
    };
    QDir().mkpath(shots);
    QDir::setCurrent(QDir::tempPath());  // the sample's FITS files
    QTimer::singleShot(300, [&] {
      window.Editor()->moveCursor(QTextCursor::End);
      window.CheckClicked();
      window.grab().save(shots + "/script-editing.png");
      window.ExecuteClicked();
      QApplication::processEvents();
      const bool saved = window.grab().save(shots + "/script-run.png");
      std::fprintf(stderr, "run: %s, status '%s'\n", saved ? "saved" : "not saved",
                   window.StatusText().toLatin1().constData());
      app.quit();
    });
  }
  QObject::connect(&window, &telvane::windows::ScriptWindow::hidden, &app, &QApplication::quit);
  const int code = app.exec();
  handOver.End();
  capture->Shutdown();
  return code;
}
