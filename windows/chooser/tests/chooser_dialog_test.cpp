/*
 * Starts one Alpaca simulator process for the whole suite and drives the chooser against it: it
 * checks that a stored id is listed and preselected, that a manual URL is composed from host and
 * number, and that a server given as host:port is listed through the worker thread. Widgets are
 * reached by type or button text through findChild, so each test expects a single line edit, spin
 * box and list.
 */
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "chooser_dialog.h"
#include "telvane/alpaca/sim_process.h"

using telvane::alpaca::DeviceType;
using telvane::alpaca::SimProcess;
using telvane::windows::AlpacaChooserDialog;

class ChooserDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Started once for all cases and stopped in cleanupTestCase.
  void initTestCase() {
    std::string error;
    sim_ = SimProcess::Start({}, error, TELVANE_ALPACA_SIM_PATH);
    QVERIFY2(sim_ != nullptr, error.c_str());
  }
  void cleanupTestCase() {
    if (sim_) QVERIFY(sim_->Stop());
  }

  void listsAndPreselects() {
    const QString url = QString::fromStdString(sim_->Address(DeviceType::kCamera).Url());
    AlpacaChooserDialog dialog(DeviceType::kCamera, url);
    dialog.AddKnown(sim_->Devices(DeviceType::kCamera));
    auto* list = dialog.findChild<QListWidget*>();
    QCOMPARE(list->count(), 1);
    QVERIFY(list->item(0)->text().startsWith("Telvane Alpaca Camera (127.0.0.1:"));
    // The stored id was put into the manual fields; it names the listed device.
    QCOMPARE(dialog.ChosenUrl(), url);
    // Emptying the manual field leaves the list selection, so the same URL is still chosen.
    dialog.findChild<QLineEdit*>()->clear();
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(dialog.ChosenUrl(), url);
    if (qEnvironmentVariableIsSet("TELVANE_CHOOSER_SCREENSHOT")) {
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      dialog.grab().save(TELVANE_CHOOSER_SCREENSHOT_DIR "/alpaca_chooser.png");
    }
  }

  void manualEntry() {
    AlpacaChooserDialog dialog(DeviceType::kFilterWheel, QString());
    dialog.findChild<QLineEdit*>()->setText("observatory.local:11111");
    dialog.findChild<QSpinBox*>()->setValue(2);
    QCOMPARE(dialog.ChosenUrl(), QString("http://observatory.local:11111/api/v1/filterwheel/2"));
    // Text without a port gives no manual URL, and an invalid manual entry does not fall back to
    // the list.
    dialog.findChild<QLineEdit*>()->setText("no port");
    QCOMPARE(dialog.ChosenUrl(), QString());
  }

  void listsAServerByHostPort() {
    AlpacaChooserDialog dialog(DeviceType::kFocuser, QString());
    dialog.findChild<QLineEdit*>()->setText(QString("127.0.0.1:%1").arg(sim_->Port()));
    QSignalSpy done(&dialog, &AlpacaChooserDialog::searchFinished);
    // The button is found by its caption. done.wait runs the event loop so the worker's queued
    // result can reach Finished, and it gives up after 10 s.
    QMetaObject::invokeMethod(&dialog, [&] {
      for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "List its devices") b->click();
    });
    QVERIFY(done.wait(10000));
    auto* list = dialog.findChild<QListWidget*>();
    QCOMPARE(list->count(), 1);
    QVERIFY(list->item(0)->text().startsWith("Telvane Alpaca Focuser"));
  }

 private:
  std::unique_ptr<SimProcess> sim_;
};

QTEST_MAIN(ChooserDialogTest)
#include "chooser_dialog_test.moc"
