/*
 * Extends QPlainTextEdit with three additions: line numbers in a side gutter, a popup list of
 * command completions, and a parameter hint for the cursor's position. The gutter is a child
 * widget that the editor itself paints. The viewport's left margin is kept at GutterWidth,
 * updateRequest scrolls or repaints the gutter, and resizeEvent lays the gutter over that margin.
 * keyPressEvent first lets the base editor insert the key, then passes the word before the cursor
 * to the QCompleter, and an activated entry goes through InsertCompletion. Each cursor move
 * recomputes the hint, while Lines and SetLines convert to and from Latin-1 strings with trailing
 * blanks trimmed.
 */
#include "script_editor.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QToolTip>

#include "script_highlighter.h"
#include "telvane/windows/script_editor_text.h"

namespace telvane::windows {

namespace {
const QColor kCream(0xFF, 0xFD, 0xD0);
const QColor kGutter(0xEC, 0xE9, 0xD8);
constexpr int kTabSize = 4;
constexpr int kCompletionPrefix = 2;  // letters of a command before the list opens by itself
// Role that holds the bare command name: the completer matches typed text against it, while the
// popup shows the entry's display text.
constexpr int kNameRole = Qt::UserRole + 1;
}  // namespace

// The gutter forwards its size and its painting to the editor, its parent, so all of the gutter's
// geometry and drawing logic stays in ScriptEditor.
class LineGutter : public QWidget {
 public:
  explicit LineGutter(ScriptEditor* editor) : QWidget(editor), editor_(editor) {}
  QSize sizeHint() const override { return {editor_->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { editor_->PaintGutter(event); }

 private:
  ScriptEditor* editor_;
};

ScriptEditor::ScriptEditor(QWidget* parent)
    : QPlainTextEdit(parent), gutter_(new LineGutter(this)) {
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(10);
  setFont(font);
  QPalette p = palette();
  p.setColor(QPalette::Base, kCream);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  // A tab stop is four widths of a space; this holds for every character only because the font is
  // fixed-pitch.
  setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * kTabSize);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  highlighter_ = new ScriptHighlighter(document());

  // The list shows the entries' texts and matches the command names typed so far.
  completionModel_ = new QStandardItemModel(this);
  for (const CompletionEntry& e : CameraCompletions()) {
    auto* item = new QStandardItem(QString::fromStdString(e.Display));
    item->setData(QString::fromStdString(e.Name), kNameRole);
    completionModel_->appendRow(item);
  }
  completer_ = new QCompleter(completionModel_, this);
  completer_->setWidget(this);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  // Matching uses the name role case-insensitively, so "setg" finds the SetGain entry even though
  // the popup lists its longer display text.
  completer_->setCompletionRole(kNameRole);
  connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
          [this](const QModelIndex& index) { InsertCompletion(index.data(kNameRole).toString()); });

  // The margin must follow the block count because the digit count can grow: going from 999 to
  // 1000 lines needs a fourth digit.
  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, &ScriptEditor::UpdateGutter);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ScriptEditor::UpdateHint);
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

int ScriptEditor::GutterWidth() const {
  int digits = 1;
  // Counts decimal digits by dividing by ten. For 1234 blocks: 1234→123 gives 2, 123→12 gives 3,
  // 12→1 gives 4 digits. At least three digit widths plus 8 pixels are reserved, so short scripts
  // keep a steady gutter.
  for (int max = std::max(1, blockCount()); max >= 10; max /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

void ScriptEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect cr = contentsRect();
  // Places the gutter at the left of the contents rect, exactly over the margin reserved by
  // setViewportMargins.
  gutter_->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

void ScriptEditor::UpdateGutter(const QRect& rect, int dy) {
  // When the view scrolled (dy non-zero), the gutter's pixels are scrolled along with it;
  // otherwise only the horizontal band of the updated rect is repainted.
  if (dy != 0)
    gutter_->scroll(0, dy);
  else
    gutter_->update(0, rect.y(), gutter_->width(), rect.height());
}

void ScriptEditor::PaintGutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  painter.fillRect(event->rect(), kGutter);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setFont(font());
  QTextBlock block = firstVisibleBlock();
  // contentOffset turns the first visible block's document position into viewport coordinates. The
  // loop then walks block by block, stopping once a block's top passes the bottom of the area to
  // repaint.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
      // Numbers are 1-based and right-aligned, leaving 4 pixels before the text area.
      painter.drawText(0, top, gutter_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
  }
}

std::vector<std::string> ScriptEditor::Lines() const {
  std::vector<std::string> lines;
  // Trailing blanks are dropped here, so a line of spaces comes back empty.
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    lines.push_back(TrimTrailingBlanks(b.text().toLatin1().toStdString()));
  // An empty editor, or one ending in a line end, has no extra empty last line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// No lines give an empty document rather than a lone line end; a lone line end would read back
// through Lines as one empty line instead of none. For example, ["a", ""] becomes "a\n\n", whose
// blocks "a", "", "" read back as ["a", ""].
void ScriptEditor::SetLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& l : lines) text << QString::fromLatin1(TrimTrailingBlanks(l));
  // Every line ends with a line end, so an empty last line survives the way back (Lines()).
  setPlainText(text.isEmpty() ? QString() : text.join('\n') + '\n');
}

// Scans left from the cursor over letters, digits and underscores. With "x = SetG|" it returns
// "SetG"; right after a space or parenthesis it returns "".
QString ScriptEditor::WordBeforeCursor() const {
  const QTextCursor c = textCursor();
  const QString line = c.block().text().left(c.positionInBlock());
  int start = int(line.size());
  while (start > 0 && (line[start - 1].isLetterOrNumber() || line[start - 1] == '_')) --start;
  return line.mid(start);
}

void ScriptEditor::InsertCompletion(const QString& name) {
  QTextCursor c = textCursor();
  // Selects the typed word leftwards, so the insertion replaces it. "setg" becomes "SetGain(" in
  // the command's own case, and the "(" puts the cursor inside the parentheses, where UpdateHint
  // finds the parameters.
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(WordBeforeCursor().size()));
  c.insertText(name + "(");
  setTextCursor(c);
}

void ScriptEditor::UpdateHint() {
  const QTextCursor c = textCursor();
  const QString before = c.block().text().left(c.positionInBlock());
  const QString hint = QString::fromStdString(ParameterHintAt(before.toLatin1().toStdString()));
  // Only a change emits hintChanged and touches the tooltip, so typing within one command's
  // parentheses does not re-show it on every key.
  if (hint == hint_) return;
  hint_ = hint;
  emit hintChanged(hint_);
  // A hidden editor still records and emits the hint but shows no tooltip.
  if (!isVisible()) return;
  if (hint_.isEmpty()) {
    QToolTip::hideText();
  } else {
    const QRect r = cursorRect();
    QToolTip::showText(viewport()->mapToGlobal(r.bottomLeft()), hint_, this);
  }
}

void ScriptEditor::keyPressEvent(QKeyEvent* event) {
  QAbstractItemView* popup = completer_->popup();
  if (popup->isVisible()) {
    switch (event->key()) {
      case Qt::Key_Enter:
      case Qt::Key_Return:
      case Qt::Key_Escape:
      case Qt::Key_Tab:
        event->ignore();  // the completer takes these
        return;
      default:
        break;
    }
  }
  // Ctrl+Space is kept from the base editor so no space is typed. It opens the list with any
  // prefix, even an empty one.
  const bool forced = event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier);
  if (!forced) QPlainTextEdit::keyPressEvent(event);

  const QString prefix = WordBeforeCursor();
  // Keys that produce no text (arrows, modifiers) or a word shorter than two characters close the
  // list: "Se" opens it, "S" does not.
  if (!forced && (event->text().isEmpty() || prefix.size() < kCompletionPrefix)) {
    popup->hide();
    return;
  }
  completer_->setCompletionPrefix(prefix);
  if (completer_->completionCount() == 0) {
    popup->hide();
    return;
  }
  // Preselects the first match so that Return accepts it without an arrow key.
  popup->setCurrentIndex(completer_->completionModel()->index(0, 0));
  QRect r = cursorRect();
  // The popup is as wide as its widest entry plus a scroll bar, and it is anchored at the cursor's
  // rectangle.
  r.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width());
  completer_->complete(r);
}

}  // namespace telvane::windows
