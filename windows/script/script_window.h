// TScript, the script window: the editor, the output area that covers it while a script
// runs, Check / Execute / Stop / Exit / OK, File Open and Save, Edit Find and Replace, and the
// status panel. The window only draws the controller's phase and forwards presses; the
// engine, the camera commands and the states live in ScriptController (windows/core).
//
// For the main window: create it once with the capture thread, and on the " Script" button
//   if (handOver.Begin()) { window->show(); mainWindow->setEnabled(false); }
// and on the window's hidden() signal: handOver.End(); mainWindow->setEnabled(true).
// The window hides only after a running script has stopped, so the capture thread never
// resumes under a running script.
//
// Threading: the UI thread only. Execute runs the script on it; events are processed from
// the engine's periodic calls and while camera commands wait.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "telvane/windows/script_controller.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace telvane::windows {

class FindReplaceDialog;
class ScriptEditor;

class ScriptWindow : public QMainWindow, private ScriptWindowHost {
  Q_OBJECT
 public:
  // `capture`: the capture thread whose camera the commands drive (null: no camera commands).
  explicit ScriptWindow(TVideoCapture* capture, QWidget* parent = nullptr);
  ~ScriptWindow() override;

  ScriptController& Controller() { return *controller_; }
  ScriptEditor* Editor() const { return editor_; }
  QPlainTextEdit* Output() const { return output_; }
  QPushButton* CheckButton() const { return check_; }
  QPushButton* ExecuteButton() const { return execute_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* ExitButton() const { return exit_; }
  QPushButton* OkButton() const { return ok_; }
  QAction* OpenAction() const { return open_; }
  QAction* SaveAction() const { return save_; }
  QString StatusText() const;
  FindReplaceDialog* FindDialog();
  FindReplaceDialog* ReplaceDialog();

  // Message and input boxes; tests replace them so nothing waits for a user.
  std::function<void(const QString&)> MessageBox;
  std::function<bool(const QString& caption, const QString& prompt, QString& answer)> InputBox;

 public slots:
  bool LoadFile(const QString& path);  // replaces the editor's text
  bool SaveFile(const QString& path);  // the editor's lines with CR LF
  void CheckClicked();
  void ExecuteClicked();
  void StopClicked();
  void OkClicked();
  void ExitClicked();
  void OpenClicked();
  void SaveClicked();
  void FindClicked();
  void ReplaceClicked();

 signals:
  void hidden();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // ScriptWindowHost.
  void showMessage(std::string_view text) override;
  bool inputBox(std::string_view caption, std::string_view prompt, std::string& answer) override;
  std::string clipboardText() override;
  void setClipboardText(std::string_view text) override;
  void outputLine(std::string_view line) override;
  void clearOutput() override;
  void periodic() override;
  void ShowPhase(ScriptPhase phase, std::string_view status) override;

  void HideFindDialogs();

  std::unique_ptr<ScriptController> controller_;
  ScriptEditor* editor_;
  QPlainTextEdit* output_;
  QStackedWidget* panes_;
  QStackedWidget* executeStop_;
  QPushButton *check_, *execute_, *stop_, *exit_, *ok_;
  QAction *open_, *save_, *find_, *replace_;
  QLabel* status_;
  QPointer<FindReplaceDialog> findDialog_, replaceDialog_;
  QString openFolder_, saveFolder_;
  std::chrono::steady_clock::time_point lastEvents_{};
};

}  // namespace telvane::windows
