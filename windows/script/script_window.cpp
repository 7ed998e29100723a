/*
 * Builds the script window's widgets and forwards its button and menu presses to a
 * ScriptController. The controller answers through the private ScriptWindowHost methods, which
 * show messages, ask for input, write output and switch the phase. ShowPhase, through ViewOf,
 * decides which pane, buttons and file actions are shown or enabled. Execute runs the script
 * synchronously; periodic lets events such as Stop or a close be handled during the run. A close
 * asked for during a run is refused and completed after Execute returns.
 */
#include "script_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "find_replace_dialog.h"
#include "script_editor.h"
#include "telvane/script/dbasic.h"
#include "telvane/windows/script_editor_text.h"

namespace telvane::windows {
namespace {

// Events are processed at most this often from the engine's periodic calls: often enough
// for a live window, rarely enough not to slow a tight loop.
constexpr auto kEventInterval = std::chrono::milliseconds(10);
const QSize kWindowSize(720, 520);

// Converts as Latin-1 with an explicit length, so the views need no terminating null.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), int(s.size())); }

}  // namespace

ScriptWindow::ScriptWindow(TVideoCapture* capture, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setWindowTitle(Q(kScriptCaption));
  // The default boxes are modal dialogs; the members are public std::function values so tests can
  // swap in recorders.
  MessageBox = [this](const QString& text) {
    QMessageBox::information(this, Q(kScriptCaption), text);
  };
  InputBox = [this](const QString& caption, const QString& prompt, QString& answer) {
    bool ok = false;
    answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, QString(), &ok);
    return ok;
  };

  editor_ = new ScriptEditor;
  output_ = new QPlainTextEdit;
  output_->setReadOnly(true);
  output_->setLineWrapMode(QPlainTextEdit::NoWrap);
  output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  output_->setFont(editor_->font());

  // The output area lies over the editor; OK sits small in its lower right corner.
  auto* outputPage = new QWidget;
  auto* outputLayout = new QVBoxLayout(outputPage);
  outputLayout->setContentsMargins(0, 0, 0, 0);
  outputLayout->addWidget(output_);
  ok_ = new QPushButton(tr("OK"));
  ok_->setFixedWidth(60);
  auto* okRow = new QHBoxLayout;
  okRow->addStretch();
  okRow->addWidget(ok_);
  outputLayout->addLayout(okRow);
  // Page 0 is the editor and page 1 is the output with its OK button; ShowPhase picks the page.
  panes_ = new QStackedWidget;
  panes_->addWidget(editor_);
  panes_->addWidget(outputPage);

  check_ = new QPushButton(tr("Check"));
  execute_ = new QPushButton(tr("Execute"));
  stop_ = new QPushButton(tr("Stop"));
  exit_ = new QPushButton(tr("Exit"));
  // Page 0 is Execute and page 1 is Stop.
  executeStop_ = new QStackedWidget;  // Stop takes Execute's place
  executeStop_->addWidget(execute_);
  executeStop_->addWidget(stop_);
  // Sized to the largest of the three buttons, so swapping Execute for Stop does not shift the
  // row.
  executeStop_->setFixedSize(
      check_->sizeHint().expandedTo(execute_->sizeHint()).expandedTo(stop_->sizeHint()));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(check_);
  buttons->addWidget(executeStop_);
  buttons->addStretch();
  buttons->addWidget(exit_);

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(panes_, 1);
  layout->addLayout(buttons);
  setCentralWidget(central);
  status_ = new QLabel;
  statusBar()->addWidget(status_, 1);
  statusBar()->setSizeGripEnabled(false);

  QMenu* file = menuBar()->addMenu(tr("&File"));
  open_ = file->addAction(tr("&Open"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                          &ScriptWindow::OpenClicked);
  save_ = file->addAction(tr("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S), this,
                          &ScriptWindow::SaveClicked);
  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  find_ = edit->addAction(tr("&Find"), QKeySequence(Qt::CTRL | Qt::Key_F), this,
                          &ScriptWindow::FindClicked);
  replace_ = edit->addAction(tr("&Replace"), QKeySequence(Qt::CTRL | Qt::Key_H), this,
                             &ScriptWindow::ReplaceClicked);

  connect(check_, &QPushButton::clicked, this, &ScriptWindow::CheckClicked);
  connect(execute_, &QPushButton::clicked, this, &ScriptWindow::ExecuteClicked);
  connect(stop_, &QPushButton::clicked, this, &ScriptWindow::StopClicked);
  connect(exit_, &QPushButton::clicked, this, &ScriptWindow::ExitClicked);
  connect(ok_, &QPushButton::clicked, this, &ScriptWindow::OkClicked);

  setFixedSize(kWindowSize);
  // The controller is created after every widget exists, because the ShowPhase call just below
  // touches them all.
  ScriptWindowHost& host = *this;  // a private base: convert here, where it is accessible
  controller_ = std::make_unique<ScriptController>(host, capture);
  ShowPhase(ScriptPhase::Editing, "");
}

// Stops the controller before the window's widgets are destroyed.
ScriptWindow::~ScriptWindow() { controller_->Stop(); }

QString ScriptWindow::StatusText() const { return status_->text(); }

// --- ScriptWindowHost ------------------------------------------------------------------

void ScriptWindow::showMessage(std::string_view text) { MessageBox(Q(text)); }

bool ScriptWindow::inputBox(std::string_view caption, std::string_view prompt,
                            std::string& answer) {
  QString a;
  const bool ok = InputBox(Q(caption), Q(prompt), a);
  // A cancelled box leaves the answer empty and returns false.
  answer = ok ? a.toLatin1().toStdString() : std::string();
  return ok;
}

std::string ScriptWindow::clipboardText() {
  return QApplication::clipboard()->text().toLatin1().toStdString();
}
void ScriptWindow::setClipboardText(std::string_view text) {
  QApplication::clipboard()->setText(Q(text));
}

void ScriptWindow::outputLine(std::string_view line) { output_->appendPlainText(Q(line)); }
void ScriptWindow::clearOutput() { output_->clear(); }

void ScriptWindow::periodic() {
  const auto now = std::chrono::steady_clock::now();
  // Throttles event processing. With calls at 0, 4, 9 and 12 ms, events run at 0 and 12 only.
  // lastEvents_ starts at the clock's epoch, so the first call always processes.
  if (now - lastEvents_ < kEventInterval) return;
  lastEvents_ = now;
  QApplication::processEvents();
}

void ScriptWindow::ShowPhase(ScriptPhase phase, std::string_view status) {
  const ScriptPhaseView& v = ViewOf(phase);
  panes_->setCurrentIndex(v.OutputVisible ? 1 : 0);
  executeStop_->setCurrentIndex(v.StopVisible ? 1 : 0);
  ok_->setVisible(v.OkVisible);
  exit_->setEnabled(v.ExitEnabled);
  open_->setEnabled(v.FileEnabled);
  save_->setEnabled(v.FileEnabled);
  check_->setEnabled(v.CheckEnabled);
  status_->setText(Q(status));
}

// --- Buttons and menus ------------------------------------------------------------------

void ScriptWindow::CheckClicked() { controller_->Check(editor_->Lines()); }

// Execute returns only after the run has ended, so everything below it sees the finished run.
void ScriptWindow::ExecuteClicked() {
  const std::vector<std::string> lines = editor_->Lines();
  controller_->Execute(lines);
  // A close asked for during the run: the run has ended, the window may go now.
  if (controller_->CloseRequested()) ExitClicked();
}

void ScriptWindow::StopClicked() { controller_->Stop(); }
void ScriptWindow::OkClicked() { controller_->Ok(); }

void ScriptWindow::ExitClicked() {
  // RequestClose refuses while a script runs; then the window stays as it is.
  if (!controller_->RequestClose()) return;
  HideFindDialogs();
  hide();
}

void ScriptWindow::closeEvent(QCloseEvent* event) {
  if (controller_->RequestClose()) {
    HideFindDialogs();
    event->accept();
  } else {
    event->ignore();  // the run stops first; ExecuteClicked hides the window after it
  }
}

void ScriptWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Only hides made by the program emit hidden, whether by hide() or an accepted close. A hide
  // made by the window system, such as a minimise, is spontaneous and does not end the hand-over.
  if (!event->spontaneous()) emit hidden();
}

void ScriptWindow::HideFindDialogs() {
  if (findDialog_) findDialog_->hide();
  if (replaceDialog_) replaceDialog_->hide();
}

bool ScriptWindow::LoadFile(const QString& path) {
  // The path is converted with the local 8-bit file-name encoding. On failure, the editor keeps
  // its text.
  const script::ScriptFileText file = script::ReadScriptFile(QFile::encodeName(path).toStdString());
  if (!file.Ok) {
    MessageBox(QString::fromStdString(file.Error));
    return false;
  }
  editor_->SetLines(script::SplitLines(file.Text));
  return true;
}

bool ScriptWindow::SaveFile(const QString& path) {
  std::string error;
  if (!script::WriteScriptFile(QFile::encodeName(path).toStdString(), editor_->Lines(), error)) {
    MessageBox(QString::fromStdString(error));
    return false;
  }
  return true;
}

void ScriptWindow::OpenClicked() {
  QFileDialog dialog(this, Q(kOpenDialogTitle), openFolder_, Q(kScriptFileFilter));
  dialog.setDefaultSuffix(Q(kScriptDefaultSuffix));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  // Both dialog folders follow a successful open; a failed load leaves them unchanged.
  if (LoadFile(path)) saveFolder_ = openFolder_ = QFileInfo(path).absolutePath();
}

void ScriptWindow::SaveClicked() {
  QFileDialog dialog(this, Q(kSaveDialogTitle), saveFolder_, Q(kScriptFileFilter));
  dialog.setDefaultSuffix(Q(kScriptDefaultSuffix));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  if (SaveFile(path)) openFolder_ = saveFolder_ = QFileInfo(path).absolutePath();
}

FindReplaceDialog* ScriptWindow::FindDialog() {
  // findDialog_ is a QPointer, so a dialog that was deleted reads as null here and is created
  // again.
  if (!findDialog_)
    findDialog_ = new FindReplaceDialog(
        FindReplaceDialog::Mode::Find, editor_, [this](const QString& t) { MessageBox(t); }, this);
  return findDialog_;
}

FindReplaceDialog* ScriptWindow::ReplaceDialog() {
  if (!replaceDialog_)
    replaceDialog_ = new FindReplaceDialog(
        FindReplaceDialog::Mode::Replace, editor_, [this](const QString& t) { MessageBox(t); },
        this);
  return replaceDialog_;
}

void ScriptWindow::FindClicked() {
  // At most one of the two dialogs is shown at a time; the other is hidden first.
  if (replaceDialog_) replaceDialog_->hide();
  FindDialog()->show();
  FindDialog()->raise();
}

void ScriptWindow::ReplaceClicked() {
  if (findDialog_) findDialog_->hide();
  ReplaceDialog()->show();
  ReplaceDialog()->raise();
}

}  // namespace telvane::windows
