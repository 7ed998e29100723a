/*
 * Implements a Find or Replace dialog that acts directly on a QPlainTextEdit's document. FindNext
 * searches forward from the editor's cursor and selects the match. ReplaceOne swaps the current
 * selection only if it equals the search text, then moves on through FindNext. ReplaceAll walks
 * the whole document from the start. When a search comes up empty, the notify callback gets a
 * message chosen by the mode.
 */
#include "find_replace_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "telvane/windows/script_editor_text.h"

namespace telvane::windows {

FindReplaceDialog::FindReplaceDialog(Mode mode, QPlainTextEdit* editor,
                                     std::function<void(const QString&)> notify, QWidget* parent)
    : QDialog(parent), mode_(mode), editor_(editor), notify_(std::move(notify)) {
  setWindowTitle(mode == Mode::Find ? tr("Find") : tr("Replace"));
  auto* form = new QFormLayout;
  find_ = new QLineEdit(this);
  form->addRow(tr("Find what:"), find_);
  // replace_ stays null in Find mode, so the replace paths fall back to an empty string.
  if (mode == Mode::Replace) {
    replace_ = new QLineEdit(this);
    form->addRow(tr("Replace with:"), replace_);
  }
  matchCase_ = new QCheckBox(tr("Match case"), this);
  wholeWord_ = new QCheckBox(tr("Whole words only"), this);
  form->addRow(matchCase_);
  form->addRow(wholeWord_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* next = buttons->addButton(tr("Find Next"), QDialogButtonBox::ActionRole);
  // Being the default button, Find Next is what Enter triggers.
  next->setDefault(true);
  connect(next, &QPushButton::clicked, this, &FindReplaceDialog::FindNext);
  if (mode == Mode::Replace) {
    connect(buttons->addButton(tr("Replace"), QDialogButtonBox::ActionRole), &QPushButton::clicked,
            this, &FindReplaceDialog::ReplaceOne);
    connect(buttons->addButton(tr("Replace All"), QDialogButtonBox::ActionRole),
            &QPushButton::clicked, this, &FindReplaceDialog::ReplaceAll);
  }
  // Close only hides the dialog, so the typed text and options are still there when it is shown
  // again.
  connect(buttons->addButton(QDialogButtonBox::Close), &QPushButton::clicked, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

namespace {
QTextDocument::FindFlags Flags(bool matchCase, bool wholeWord) {
  QTextDocument::FindFlags f;
  if (matchCase) f |= QTextDocument::FindCaseSensitively;
  if (wholeWord) f |= QTextDocument::FindWholeWords;
  return f;
}
}  // namespace

bool FindReplaceDialog::FindNext() {
  const QString what = find_->text();
  if (!what.isEmpty()) {
    // When the cursor has a selection, the search begins after it, so repeated calls step from
    // match to match.
    const QTextCursor found = editor_->document()->find(
        what, editor_->textCursor(), Flags(matchCase_->isChecked(), wholeWord_->isChecked()));
    if (!found.isNull()) {
      editor_->setTextCursor(found);
      return true;
    }
  }
  // An empty search field skips the search and goes straight to the not-found message.
  const std::string_view text = mode_ == Mode::Find ? kFindNotFound : kReplaceNotFound;
  if (notify_) notify_(QString::fromLatin1(text.data(), int(text.size())));
  return false;
}

bool FindReplaceDialog::Matches(const QString& selected) const {
  return !selected.isEmpty() &&
         selected.compare(find_->text(),
                          matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

bool FindReplaceDialog::ReplaceOne() {
  QTextCursor c = editor_->textCursor();
  // The first press on a fresh selection only finds; a replacement happens only when the selected
  // text equals the search text.
  if (Matches(c.selectedText())) {
    c.insertText(replace_ ? replace_->text() : QString());
    editor_->setTextCursor(c);
  }
  return FindNext();
}

int FindReplaceDialog::ReplaceAll() {
  const QString what = find_->text();
  int count = 0;
  // A separate cursor brackets the loop so that moving c does not end the edit block.
  QTextCursor group(editor_->document());
  group.beginEditBlock();  // one undo step for all of them
  // c starts at the top of the document, so this ignores the editor's cursor.
  QTextCursor c(editor_->document());
  const auto flags = Flags(matchCase_->isChecked(), wholeWord_->isChecked());
  while (!what.isEmpty()) {
    // Searching from the end of the inserted text never re-matches a replacement, e.g. "a"→"aa"
    // over "a a" gives "aa aa" and count 2.
    c = editor_->document()->find(what, c, flags);
    if (c.isNull()) break;
    c.insertText(replace_ ? replace_->text() : QString());
    ++count;
  }
  group.endEditBlock();
  if (count == 0 && notify_)
    notify_(QString::fromLatin1(kReplaceNotFound.data(), int(kReplaceNotFound.size())));
  return count;
}

}  // namespace telvane::windows
