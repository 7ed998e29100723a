// The main window on the offscreen platform with the simulated VER2 behind its real driver
// library: connection, previews with histogram, the Options and Language menus, the readout,
// a long exposure, the unplugged camera and File, Exit.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include "histogram_view.h"
#include "main_window.h"
#include "preview_widget.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"
#include "telvane/sim/ver2_device.h"

using namespace telvane;
using namespace telvane::app;

// Each test builds a fresh window over in-memory settings. init clears those settings and attaches
// the simulated camera; cleanup exits the window and then disables the simulated bus, so no state
// carries from one test to the next.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window_;
  MemorySettings settings_;

  void Open() {
    ControllerOptions o;
    o.programDir = TELVANE_LANG_DIR;
    o.diagnostics = nullptr;
    window_ = std::make_unique<MainWindow>(o, &settings_);
    // Messages are only recorded in shownMessages, so no box waits for a click during a test.
    window_->quietMessages = true;
    window_->resize(1200, 850);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void ConnectVer2() {
    const auto& ui = window_->Ui();
    // The simulated camera must be the first Camera menu entry. Triggering it connects, and the
    // wait lasts until the capture thread has drawn a frame, for up to 15 s.
    QVERIFY(ui.cameraEntries[0]->isVisible());
    ui.cameraEntries[0]->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window_->Controller().FramesDrawn() >= 1, 15000);
  }
  QString Status() const { return window_->Ui().status->text(); }

 private slots:
  void init() {
    settings_.values.clear();
    sim::AttachFromOption("camdrv2");
  }
  void cleanup() {
    // Exit stops the capture thread before the window is destroyed; its result is ignored so that
    // cleanup still runs after a failed test.
    if (window_) window_->Exit();
    window_.reset();
    // Runs after reset, so the bus is disabled only once the window and its camera are gone.
    sim::Bus::Instance().Disable();
  }

  // Before any camera is chosen, only the Camera and Language menus show, Fit is disabled and the
  // scan lists exactly one entry. The About box opens from its action and is closed by its button.
  void beforeACameraOnlyTheCameraMenuLeadsOn() {
    Open();
    const auto& ui = window_->Ui();
    QCOMPARE(Status(), QString(kStatusSelectCamera));
    QVERIFY(ui.camera->menuAction()->isVisible());
    QVERIFY(!ui.options->menuAction()->isVisible());
    QVERIFY(ui.language->menuAction()->isVisible());
    QVERIFY(!ui.fit->isEnabled());
    QCOMPARE(ui.cameraEntries[0]->text(), QString("3.3 MPix Camera device 0"));
    QVERIFY(!ui.cameraEntries[1]->isVisible());
    QVERIFY(!ui.rescan->isVisible());
    QCOMPARE(ui.offsetStatus->text(), QString("OFFSET: 110"));
    QVERIFY(window_->minimumWidth() == kMinWindowWidth && window_->minimumHeight() == kMinWindowHeight);
    ui.about->trigger();
    auto* version = window_->findChild<QLabel*>("aboutVersion");
    QVERIFY(version && version->isVisible());
    QCOMPARE(version->text(), QString("Version V2.7"));
    // The first push button found in the About box's widget is used as its close button.
    QTest::mouseClick(version->parentWidget()->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(!version->isVisible());
  }

  // After connecting, Camera hides and Options shows, the histogram holds three times
  // kHistogramBinCount points, and the preview at 100 % is wider than 2000 pixels.
  void previewShowsTheSimulatedSkyWithHistogram() {
    Open();
    ConnectVer2();
    const auto& ui = window_->Ui();
    QVERIFY(!ui.camera->menuAction()->isVisible());
    QVERIFY(ui.options->menuAction()->isVisible());
    QVERIFY(ui.modes[2]->isVisible());
    QVERIFY(!ui.modes[3]->isVisible() && !ui.modes[4]->isVisible());  // three modes
    QVERIFY(window_->findChild<QAction*>("cmyg")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(ui.histogram->PointCount() == 3 * kHistogramBinCount, 5000);
    QVERIFY(ui.preview->width() > 2000);  // the full frame at 100 %
    // With automatic levels the sky shows: stars well above the background.
    window_->findChild<QAction*>("autoLevels")->trigger();
    const uint64_t seen = window_->Controller().FramesDrawn();
    // Two more frames are awaited so that at least one whole frame is drawn after automatic levels
    // were switched on, rather than a frame already in progress.
    QTRY_VERIFY_WITH_TIMEOUT(window_->Controller().FramesDrawn() >= seen + 2, 10000);
    const QImage& shown = ui.preview->Shown();
    int brightest = 0;
    qint64 sum = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        // qGray gives a 0..255 value; the brightest pixel must be more than 60 above the mean.
        const int g = qGray(shown.pixel(x, y));
        brightest = std::max(brightest, g);
        sum += g;
      }
    const double mean = double(sum) / (shown.width() * shown.height());
    QVERIFY2(brightest > mean + 60, qPrintable(QString("max %1 mean %2").arg(brightest).arg(mean)));
    // Statistics on; the readout follows the mouse.
    QTest::mouseClick(ui.statistics, Qt::LeftButton);
    // Checked at once, because the click must already have set the capture object's atomic flag.
    QVERIFY(window_->Controller().Capture().ShowStatistics.load());
    ui.zooms[0]->trigger();  // 25 %
    // Waits for a frame drawn at the new zoom to shrink the preview.
    QTRY_VERIFY_WITH_TIMEOUT(ui.preview->width() < 600, 5000);
    // A move event straight to the preview: QTest::mouseMove goes through the cursor, which
    // the offscreen platform does not always turn into an event.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), ui.preview->mapToGlobal(QPointF(40, 30)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(ui.preview, &move);
    // At 25 % zoom, preview point (40,30) maps to image pixel (160,120), that is 40 / 0.25 and 30
    // / 0.25; the readout appears as the progress bar's text format.
    QVERIFY2(ui.progress->format().startsWith("(160,120) = "), qPrintable(ui.progress->format()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ui.preview, &leave);
    // Leaving the preview restores the bar's default percentage format.
    QCOMPARE(ui.progress->format(), QString("%p%"));
  }

  // Each option action must flip its atomic field in the capture object. Automatic levels hide the
  // black and white sliders, and Exit stores the standard keywords flag as 1.
  void optionsReachTheCaptureThread() {
    Open();
    ConnectVer2();
    const auto& ui = window_->Ui();
    TVideoCapture& vc = window_->Controller().Capture();
    struct Row {
      const char* name;
      std::function<bool()> field;
    };
    const Row rows[] = {
        {"hflip", [&] { return vc.FlipHorizontal.load(); }},
        {"invert", [&] { return vc.InvertImage.load(); }},
        {"autoResume", [&] { return vc.AutoResume.load(); }},
        {"stretch", [&] { return vc.StretchHistogram.load(); }},
        {"standardKeywords", [&] { return vc.StandardKeywords.load(); }},
    };
    // Each action is triggered once and compared with its own earlier value, so the check holds
    // whatever the starting state.
    for (const Row& r : rows) {
      QAction* a = window_->findChild<QAction*>(r.name);
      QVERIFY2(a, r.name);
      const bool before = r.field();
      a->trigger();
      QVERIFY2(r.field() != before, r.name);
    }
    window_->findChild<QAction*>("autoLevels")->trigger();
    QVERIFY(!ui.black->isVisible() && !ui.white->isVisible());
    // Exit writes the settings, so STANDARDKEYWORDS is read only after it.
    QVERIFY(window_->Exit());
    QCOMPARE(QString::fromStdString(settings_.values.at("STANDARDKEYWORDS")), QString("1"));
  }

  // The second language renames menus and group boxes at once, stores LANGUAGE as F and shows no
  // message.
  void frenchFromTheLanguageMenu() {
    Open();
    const auto& ui = window_->Ui();
    ui.languages[1]->trigger();
    QCOMPARE(ui.file->title(), QString("Fichier"));
    QCOMPARE(ui.camera->title(), QString::fromUtf8("Cam\u00e9ra"));
    QCOMPARE(ui.previewGroup->title(), QString::fromUtf8("R\u00e9glages de l'aper\u00e7u"));
    QCOMPARE(QString::fromStdString(settings_.values.at("LANGUAGE")), QString("F"));
    QVERIFY(window_->shownMessages.empty());
  }

  // A 300 ms exposure set through the widgets. Fit asks for one save name with the default suffix
  // AVI and shows Cancel and the single-shot status. It then writes m42_00000.FIT beside the
  // chosen name and ends idle or showing the offset warning.
  void fitTakesALongExposureAndReturnsToIdle() {
    Open();
    ConnectVer2();
    const auto& ui = window_->Ui();
    QTemporaryDir dir;
    std::vector<SaveDialogRequest> asked;
    window_->saveDialogOverride = [&](const SaveDialogRequest& r) -> std::optional<std::string> {
      asked.push_back(r);
      return (dir.path() + "/m42.fit").toStdString();
    };
    ui.unit->setCurrentIndex(0);  // " ms"
    // Cleared first so the typed text replaces whatever value the field already held.
    ui.longExposure->clear();
    QTest::keyClicks(ui.longExposure, "300");
    QTest::mouseClick(ui.fit, Qt::LeftButton);
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(QString::fromStdString(asked[0].defaultSuffix), QString("AVI"));
    QVERIFY(ui.cancel->isVisible());
    QCOMPARE(Status(), QString(kStatusSingle));
    // Cancel hides once the exposure and the save have finished, within at most 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(!ui.cancel->isVisible(), 15000);
    QVERIFY(QFile::exists(dir.path() + "/m42_00000.FIT"));
    QVERIFY(Status() == kStatusIdle || Status() == kOffsetWarningText);
  }

  // Unplugging the camera during preview must give the camera-gone status and stop continuous
  // preview, and Exit must still finish within 3 s.
  void unpluggedCameraIsReportedAndExitStillWorks() {
    Open();
    ConnectVer2();
    const auto& ui = window_->Ui();
    ui.expo->setValue(1);
    sim::Bus::Instance().FindModel("VER2")->Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QString(kStatusCameraGone), 15000);
    QVERIFY(!ui.contPreview->isChecked());
    QElapsedTimer t;
    t.start();
    QVERIFY(window_->Exit());
    QVERIFY(t.elapsed() < 3000);
  }

  // Exit while an exposure is running must return within 3 s and still save the chosen file name
  // under FITFILE.
  void exitDuringALongExposureIsPrompt() {
    Open();
    ConnectVer2();
    QTemporaryDir dir;
    window_->saveDialogOverride = [&](const SaveDialogRequest&) -> std::optional<std::string> {
      return (dir.path() + "/long.FIT").toStdString();
    };
    window_->Ui().longExposure->setText("600");
    window_->Controller().SetLongExposure("600", true);
    QTest::mouseClick(window_->Ui().fit, Qt::LeftButton);
    TVideoCapture& vc = window_->Controller().Capture();
    // Waits until the exposure is actually running: capture is on and an end tick has been set.
    QTRY_VERIFY_WITH_TIMEOUT(vc.IsCapture.load() && vc.ExposureEndTick.load() != kNoExposureTick,
                             10000);
    QElapsedTimer t;
    t.start();
    QVERIFY(window_->Exit());
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(QString::fromStdString(settings_.values.at("FITFILE")), dir.path() + "/long.FIT");
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
