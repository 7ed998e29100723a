// The script window under the offscreen platform. Message and input boxes are replaced by
// recorders; presses during a run come from timers, which fire while the script runs
// because the window processes its events from the engine's periodic calls.
#include "script_window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "find_replace_dialog.h"
#include "script_editor.h"
#include "script_highlighter.h"
#include "telvane/display.h"
#include "telvane/host.h"
#include "telvane/video_capture.h"
#include "telvane/windows/script_editor_text.h"
#include "test_camera.h"

using namespace telvane::windows;

// Each test gets a fresh window from init, without a camera, and cleanup destroys it.
class ScriptWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScriptWindow> window_;
  QStringList messages_;
  QStringList answers_;

  // What the user sees of the buttons and panes, in one comparable text.
  QString Seen() const {
    const ScriptWindow& w = *window_;
    // isVisibleTo the window tracks the stacked pages and button swaps, whatever the on-screen
    // state. Each flag prints as 1 or 0.
    const bool outputShown = w.Output()->isVisibleTo(const_cast<ScriptWindow*>(&w));
    return QString("output=%1 execute=%2 stop=%3 ok=%4 exit=%5 check=%6 file=%7")
        .arg(outputShown)
        .arg(w.ExecuteButton()->isVisibleTo(&*window_))
        .arg(w.StopButton()->isVisibleTo(&*window_))
        .arg(w.OkButton()->isVisibleTo(&*window_))
        .arg(w.ExitButton()->isEnabled())
        .arg(w.CheckButton()->isEnabled())
        .arg(w.OpenAction()->isEnabled() && w.SaveAction()->isEnabled());
  }
  // Sets the editor's text directly, without the trimming that SetLines does.
  void SetScript(const QString& text) { window_->Editor()->setPlainText(text); }

 private slots:
  void init() {
    messages_.clear();
    answers_.clear();
    window_ = std::make_unique<ScriptWindow>(nullptr);
    window_->MessageBox = [this](const QString& t) { messages_ << t; };
    // Answers are handed out in order; an empty list acts like a cancelled box.
    window_->InputBox = [this](const QString&, const QString&, QString& answer) {
      if (answers_.isEmpty()) return false;
      answer = answers_.takeFirst();
      return true;
    };
    window_->show();
    // Waits for exposure, so visibility checks and mouse clicks reach a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void phasesShowTheRightButtons() {
    const QString editing = "output=0 execute=1 stop=0 ok=0 exit=1 check=1 file=1";
    QCOMPARE(Seen(), editing);
    QCOMPARE(window_->windowTitle(), QString("Script"));

    // The loop is long enough to still be running when the 100 ms timer fires.
    SetScript("FOR i = 1 TO 100000000\nNEXT\nPRINT \"never\"");
    QString running, statusRunning, checkStatus;
    // The timer fires inside the run because periodic processes events. The click on Execute below
    // returns only after this Stop has ended the run.
    QTimer::singleShot(100, this, [&] {
      running = Seen();
      statusRunning = window_->StatusText();
      window_->CheckClicked();  // refused while the script runs
      checkStatus = window_->StatusText();
      QTest::mouseClick(window_->StopButton(), Qt::LeftButton);
    });
    QTest::mouseClick(window_->ExecuteButton(), Qt::LeftButton);
    QCOMPARE(running, QString("output=1 execute=0 stop=1 ok=0 exit=0 check=0 file=0"));
    QCOMPARE(statusRunning, QString("Running..."));
    QCOMPARE(checkStatus, QString("Running..."));
    // After a stop, the output stays up with OK shown, and the buttons are enabled again.
    QCOMPARE(Seen(), QString("output=1 execute=1 stop=0 ok=1 exit=1 check=1 file=1"));
    QCOMPARE(window_->StatusText(), QString("Idle"));
    QVERIFY(!window_->Output()->toPlainText().contains("never"));

    // OK returns to the editing view.
    QTest::mouseClick(window_->OkButton(), Qt::LeftButton);
    QCOMPARE(Seen(), editing);

    QSignalSpy hidden(window_.get(), &ScriptWindow::hidden);
    QTest::mouseClick(window_->ExitButton(), Qt::LeftButton);
    QVERIFY(!window_->isVisible());
    QCOMPARE(hidden.count(), 1);
  }

  void finishedRunShowsItsOutputAndInput() {
    answers_ << "Vega";
    // INPUT takes "Vega" from answers_. CLS empties the output, so only the text after it remains,
    // and no message box is used.
    SetScript(
        "PRINT \"first\"\nINPUT \"Star\", s$\nPRINT \"star \"; s$\nCLS\nPRINT \"after cls\"; 2 + "
        "3");
    window_->ExecuteClicked();
    QCOMPARE(window_->Output()->toPlainText(), QString("after cls 5 "));
    QVERIFY(messages_.isEmpty());
  }

  void compileErrorLeavesTheEditor() {
    SetScript("PRINT 1\nx = \nPRINT 2");
    window_->ExecuteClicked();
    QCOMPARE(Seen(), QString("output=0 execute=1 stop=0 ok=0 exit=1 check=1 file=1"));
    QCOMPARE(window_->StatusText(), QString("Compiler error in line 2"));
    QCOMPARE(messages_, QStringList{"ERROR Line 2: Value expected"});
    SetScript("PRINT 1");
    window_->CheckClicked();
    QCOMPARE(window_->StatusText(), QString("No errors"));
  }

  void closingDuringARunStopsItFirst() {
    SetScript("WHILE i < 100000000\ni = i + 1\nENDWHILE");
    QSignalSpy hidden(window_.get(), &ScriptWindow::hidden);
    bool visibleAfterClose = false;
    QTimer::singleShot(100, this, [&] {
      // The close is refused while running; ExecuteClicked hides the window once the run has
      // stopped.
      window_->close();
      visibleAfterClose = window_->isVisible();  // still there until the run has ended
    });
    window_->ExecuteClicked();
    QVERIFY(visibleAfterClose);
    QCOMPARE(window_->Controller().LastRun().Status, telvane::script::RunStatus::Stopped);
    QVERIFY(!window_->isVisible());
    QCOMPARE(hidden.count(), 1);
  }

  // The compiler's keywords, the built-ins and the camera commands get their formats.
  void colouringReadsTheLanguageTables() {
    // The last keyword of the compiler's table is written in lower case, which tests that matching
    // ignores case.
    const QString keyword =
        QString::fromStdString(ScriptEditorWords().Keywords.back());  // from the compiler
    SetScript(keyword.toLower() + " x\nSetGain(12) ' a note\nPRINT mid$(\"ab\", 1)");
    const ScriptHighlighter* h = window_->Editor()->Highlighter();
    // Looks up the format range the highlighter set on that line; a column outside every range
    // gets the default format.
    auto formatAt = [&](int line, int column) {
      const QTextBlock b = window_->Editor()->document()->findBlockByNumber(line);
      for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (column >= r.start && column < r.start + r.length) return r.format;
      return QTextCharFormat();
    };
    QCOMPARE(formatAt(0, 0).foreground(), h->KeywordFormat().foreground());
    QVERIFY(formatAt(0, 0).fontWeight() != QFont::Bold);
    QCOMPARE(formatAt(1, 0).foreground(), h->CameraFormat().foreground());
    QCOMPARE(formatAt(1, 0).fontWeight(), int(QFont::Bold));
    // In "SetGain(12) ' a note", column 8 is the 1 and column 14 lies inside the comment.
    QCOMPARE(formatAt(1, 8).foreground(), h->NumberFormat().foreground());
    QVERIFY(formatAt(1, 14).fontItalic());                                   // the comment
    // In "PRINT mid$("ab", 1)", column 6 starts mid$, column 10 is "(" and column 11 is the
    // string's opening quote.
    QCOMPARE(formatAt(2, 6).foreground(), h->KeywordFormat().foreground());  // mid$
    QCOMPARE(formatAt(2, 11).foreground(), h->StringFormat().foreground());
    QCOMPARE(formatAt(2, 10).foreground(), h->SymbolFormat().foreground());   // (
    QVERIFY(formatAt(0, 9).foreground() != h->KeywordFormat().foreground());  // plain name x
  }

  void completionAndHints() {
    ScriptEditor* e = window_->Editor();
    e->setFocus();
    // Four letters pass the two-letter threshold, so the list opens with its first entry
    // preselected.
    QTest::keyClicks(e, "SetG");
    QAbstractItemView* popup = e->Completer()->popup();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->currentIndex().data().toString(),
             QString("Procedure SetGain ( Percent as integer )"));
    // Return on the popup activates the entry, which replaces "SetG" with the name and an opening
    // parenthesis.
    QTest::keyClick(popup, Qt::Key_Return);
    QCOMPARE(e->toPlainText(), QString("SetGain("));
    QCOMPARE(e->CurrentHint(), QString("SetGain( int Procent ) [default 50%]"));
    // The closing parenthesis takes the cursor out of the call, so the hint becomes empty.
    QTest::keyClicks(e, "5)");
    QCOMPARE(e->CurrentHint(), QString());
    // "pr" meets the threshold but matches no camera command, so no list opens.
    QTest::keyClicks(e, " pr");  // PRINT is no camera command: no list
    QVERIFY(!popup->isVisible());
  }

  void findAndReplace() {
    SetScript("alpha beta\nALPHA gamma");
    window_->Editor()->moveCursor(QTextCursor::Start);
    window_->FindClicked();
    FindReplaceDialog* find = window_->FindDialog();
    find->FindField()->setText("alpha");
    QVERIFY(find->FindNext());
    // Find ignores case unless Match case is checked.
    QVERIFY(find->FindNext());  // case-insensitive: the second line's ALPHA
    QCOMPARE(window_->Editor()->textCursor().selectedText(), QString("ALPHA"));
    // A third search finds nothing and reports it through MessageBox.
    QVERIFY(!find->FindNext());
    QCOMPARE(messages_,
             QStringList{QString::fromLatin1(kFindNotFound.data(), int(kFindNotFound.size()))});

    messages_.clear();
    window_->ReplaceClicked();
    // Opening Replace hides the Find dialog.
    QVERIFY(!find->isVisible());
    FindReplaceDialog* replace = window_->ReplaceDialog();
    replace->FindField()->setText("alpha");
    replace->ReplaceField()->setText("delta");
    // With Match case on, only the lower-case "alpha" is replaced. The second ReplaceAll finds
    // nothing and reports it.
    replace->MatchCase()->setChecked(true);
    QCOMPARE(replace->ReplaceAll(), 1);
    QCOMPARE(window_->Editor()->toPlainText(), QString("delta beta\nALPHA gamma"));
    QCOMPARE(replace->ReplaceAll(), 0);
    QCOMPARE(messages_, QStringList{"Text not found"});
    window_->Editor()->undo();  // the replacement was one undo step
    QCOMPARE(window_->Editor()->toPlainText(), QString("alpha beta\nALPHA gamma"));
  }

  // The window stays live during an exposure: its Stop cancels it and the run ends after it.
  void stopDuringAnExposureOfTheCamera() {
    struct Quiet : telvane::MessageSink, telvane::MessageBoxHost, telvane::DisplayHost {
      void post(int) override {}
      void showMessage(const std::string&) override {}
      void UpdateDisplay(const telvane::DisplayInputs&, const telvane::DisplayFrame&) override {}
    } quiet;
    telvane::testing::TestCamera camera;
    // The camera's exposure now ends only when it is cancelled.
    camera.SetBlockInExpose(true);  // only a cancel ends it
    auto capture = std::make_shared<telvane::TVideoCapture>(quiet, quiet, quiet);
    capture->Camera = &camera;
    QVERIFY(capture->OpenCamera());
    QVERIFY(capture->Start());
    CapturePauseHandOver handOver(*capture);
    // The hand-over must be begun before the window's commands drive the camera, and ended only
    // after the window is gone.
    QVERIFY(handOver.Begin());
    {
      ScriptWindow window(capture.get());
      window.MessageBox = [this](const QString& t) { messages_ << t; };
      window.Editor()->setPlainText("PRINT \"go\"\nexposure(600000)\nPRINT \"after\"");
      QTimer poll;
      poll.setInterval(20);
      // Presses Stop once the camera is exposing; this is possible because events are processed
      // while camera commands wait.
      connect(&poll, &QTimer::timeout, this, [&] {
        if (camera.InExpose()) QTest::mouseClick(window.StopButton(), Qt::LeftButton);
      });
      poll.start();
      QTimer::singleShot(10000, this, [&] {  // a watchdog: a Stop that fails must not hang
        camera.SetBlockInExpose(false);
        camera.CancelExposure();
      });
      QElapsedTimer took;
      took.start();
      window.ExecuteClicked();
      // Finishing before the watchdog fires shows that Stop, not the watchdog, ended the exposure.
      QVERIFY(took.elapsed() < 10000);
      // "after" is missing because the run stopped during the exposure.
      QCOMPARE(window.Output()->toPlainText(), QString("go"));
      QCOMPARE(window.Controller().LastRun().Status, telvane::script::RunStatus::Stopped);
      QVERIFY(camera.CountOf("CancelExposure") >= 1);
      QVERIFY(window.OkButton()->isVisibleTo(&window));
    }
    handOver.End();
    capture->Shutdown();
    QVERIFY(messages_.isEmpty());
  }

  void openAndSaveRoundTripWithCrLf() {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.tvs"), out = dir.filePath("out.tvs");
    // Each case pairs the bytes written with the bytes expected after load and save: trailing
    // blanks dropped, LF written as CR LF, blank lines kept and 8-bit bytes unchanged.
    const struct {
      QByteArray Written, Saved;
    } cases[] = {
        {"PRINT 1\r\nPRINT \"b\"   \r\n\r\nEND", "PRINT 1\r\nPRINT \"b\"\r\n\r\nEND\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"x\r\n\r\n", "x\r\n\r\n"},
        {"caf\xe9\r\n", "caf\xe9\r\n"},  // 8-bit text stays as it is
    };
    for (const auto& c : cases) {
      QFile f(in);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(c.Written);
      f.close();
      QVERIFY(window_->LoadFile(in));
      QVERIFY(window_->SaveFile(out));
      QFile g(out);
      QVERIFY(g.open(QIODevice::ReadOnly));
      QCOMPARE(g.readAll(), c.Saved);
    }
    const QString before = window_->Editor()->toPlainText();
    // Loading a directory fails with exactly one message and leaves the editor's text unchanged.
    QVERIFY(!window_->LoadFile(dir.path()));
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_.front().contains("is not a regular file"));
    QCOMPARE(window_->Editor()->toPlainText(), before);
  }
};

QTEST_MAIN(ScriptWindowTest)
#include "script_window_test.moc"
