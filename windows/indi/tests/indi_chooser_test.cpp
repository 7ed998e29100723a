// The chooser against a real indiserver with Debian's simulators, offscreen. With
// TELVANE_SCREENSHOT=<file.png> it also saves a picture of the listed dialog.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "indi_chooser_dialog.h"
#include "indi_server.h"

using telvane::IndiChooserDialog;
using telvane::indi::DeviceKind;
using telvane::indi::testing::IndiServer;

class IndiChooserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The test starts a real indiserver, so it only runs inside the private network that the
    // script sets up.
    if (!telvane::indi::testing::InPrivateNetwork())
      QSKIP("starts indiserver: run through indi/tests/netns.sh");
    // The server runs the camera, focuser and wheel simulators on port 7624.
    server_ = std::make_unique<IndiServer>(
        7624, std::vector<std::string>{"indi_simulator_ccd", "indi_simulator_focus",
                                       "indi_simulator_wheel"});
    QVERIFY(server_->WaitReady());
  }
  void cleanupTestCase() { server_.reset(); }

  void listsOnlyTheWantedKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("camera") << int(DeviceKind::kCamera) << QStringList{"CCD Simulator"};
    QTest::newRow("focuser") << int(DeviceKind::kFocuser) << QStringList{"Focuser Simulator"};
    // The CCD simulator carries a wheel of its own.
    QTest::newRow("wheel") << int(DeviceKind::kFilterWheel)
                           << QStringList{"CCD Simulator", "Filter Simulator"};
  }
  // The kind travels through the data table as an int and is cast back to DeviceKind here.
  void listsOnlyTheWantedKind() {
    QFETCH(int, kind);
    QFETCH(QStringList, names);
    IndiChooserDialog dialog{DeviceKind(kind)};
    QSignalSpy listed(&dialog, &IndiChooserDialog::listed);
    dialog.show();
    // Construction already starts the listing, so this waits up to ten seconds for its listed
    // signal.
    QVERIFY(listed.wait(10000));
    auto* list = dialog.findChild<QListWidget*>("devices");
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
      shown << list->item(i)->data(Qt::UserRole).toString();
    QCOMPARE(shown, names);

    // Picking the last row checks that the selection, not just the first row, reaches the address,
    // e.g. "localhost:7624/Filter Simulator" for the wheel row.
    list->setCurrentRow(names.size() - 1);
    dialog.accept();
    const auto address = dialog.SelectedAddress();
    QVERIFY(address.has_value());
    QCOMPARE(QString::fromStdString(address->ToString()),
             "localhost:7624/" + names.last());
    if (kind == int(DeviceKind::kCamera)) Screenshot(dialog);
  }

  void unreachableOrMalformedServerSaysWhyAndOffersNothing_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");
    // Nothing listens on port 7699, so the worker's connection attempt fails.
    QTest::newRow("no server") << "localhost:7699" << "cannot reach the INDI server";
    // 70000 is outside the TCP port range, so parsing rejects it before any thread starts.
    QTest::newRow("bad port") << "localhost:70000" << "the port must be a number";
  }
  void unreachableOrMalformedServerSaysWhyAndOffersNothing() {
    QFETCH(QString, server);
    QFETCH(QString, message);
    IndiChooserDialog dialog(DeviceKind::kCamera, server);
    // A malformed address is answered at once, an unreachable server after the attempt.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.findChild<QLabel*>("status")->text().contains(message),
                             10000);
    QCOMPARE(dialog.findChild<QListWidget*>("devices")->count(), 0);
    dialog.accept();
    // Even when accepted, a failed listing yields no address because no server was recorded.
    QVERIFY(!dialog.SelectedAddress().has_value());
  }

  void closingWhileListingWaitsForTheWorker() {
    // The worker ends within its timeout; the dialog must not be left to a dangling call.
    auto dialog = std::make_unique<IndiChooserDialog>(DeviceKind::kCamera, "localhost:7624");
    // Destroying the dialog at once, mid-listing, exercises the destructor's join.
    dialog.reset();
  }

 private:
  static void Screenshot(QWidget& w) {
    const QByteArray path = qgetenv("TELVANE_SCREENSHOT");
    // A screenshot is taken only when the environment variable names a file.
    if (!path.isEmpty()) QVERIFY(w.grab().save(QString::fromLocal8Bit(path)));
  }
  std::unique_ptr<IndiServer> server_;
};

QTEST_MAIN(IndiChooserTest)
#include "indi_chooser_test.moc"
