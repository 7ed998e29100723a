// Find (Ctrl+F) and Replace (Ctrl+H) over the script editor. Searching runs from the cursor
// to the end of the text; when nothing more is found the dialog says so through `notify`
// ("Finished searching the document. ..." for Find, "Text not found" for Replace).
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace telvane::windows {

class FindReplaceDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { Find, Replace };
  FindReplaceDialog(Mode mode, QPlainTextEdit* editor, std::function<void(const QString&)> notify,
                    QWidget* parent = nullptr);

  Mode DialogMode() const { return mode_; }
  QLineEdit* FindField() const { return find_; }
  QLineEdit* ReplaceField() const { return replace_; }
  QCheckBox* MatchCase() const { return matchCase_; }

 public slots:
  bool FindNext();    // selects the next match; false (and the message) when there is none
  bool ReplaceOne();  // replaces the selected match, then finds the next
  int ReplaceAll();   // from the start of the text; the count replaced

 private:
  bool Matches(const QString& selected) const;

  Mode mode_;
  QPlainTextEdit* editor_;
  std::function<void(const QString&)> notify_;
  QLineEdit* find_;
  QLineEdit* replace_ = nullptr;
  QCheckBox* matchCase_;
  QCheckBox* wholeWord_;
};

}  // namespace telvane::windows
