// The script editor: a plain-text editor with a line-number gutter, a monospace font on
// cream, tab stops of four characters, the camera commands' completion list (Ctrl+Space, or
// after two letters of a command) and their parameter hints while the cursor is inside a
// command's parentheses.
#pragma once

#include <QCompleter>
#include <QPlainTextEdit>
#include <QStringList>

class QStandardItemModel;

namespace telvane::windows {

class ScriptHighlighter;

class ScriptEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ScriptEditor(QWidget* parent = nullptr);

  // The lines as the compiler and the file get them: trailing blanks dropped, Latin-1.
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);

  ScriptHighlighter* Highlighter() const { return highlighter_; }
  QCompleter* Completer() const { return completer_; }
  // The parameter hint shown for the cursor's position ("" when none).
  QString CurrentHint() const { return hint_; }

  int GutterWidth() const;

 signals:
  void hintChanged(const QString& hint);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class LineGutter;
  void PaintGutter(QPaintEvent* event);
  void UpdateGutter(const QRect& rect, int dy);
  void InsertCompletion(const QString& name);
  void UpdateHint();
  QString WordBeforeCursor() const;

  QWidget* gutter_;
  ScriptHighlighter* highlighter_;
  QCompleter* completer_;
  QStandardItemModel* completionModel_;
  QString hint_;
};

}  // namespace telvane::windows
