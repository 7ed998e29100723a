/*
 * A QSyntaxHighlighter that colours one line (block) at a time by scanning it left to right.
 * Comments, strings, numbers and words are each consumed as one run, and any other character is
 * checked against the symbol set. The only state carried between lines is whether a { comment was
 * left open. Word sets are upper-cased once at construction, and each scanned word is upper-cased
 * too, so matching ignores case.
 */
#include "script_highlighter.h"

#include "telvane/windows/script_editor_text.h"

namespace telvane::windows {
namespace {

constexpr int kInBraceComment = 1;  // block state: a { comment } runs on into the next line

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == '_' || c == '$' || c == '#'; }

}  // namespace

ScriptHighlighter::ScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  const EditorWords& words = ScriptEditorWords();
  // Upper-casing here pairs with the toUpper of each scanned word, so "print", "Print" and "PRINT"
  // all match.
  for (const std::string& k : words.Keywords) keywords_.insert(QString::fromStdString(k).toUpper());
  for (const std::string& b : words.Builtins) builtins_.insert(QString::fromStdString(b).toUpper());
  for (const std::string& c : words.CameraKeywords)
    camera_words_.insert(QString::fromStdString(c).toUpper());

  comment_.setForeground(QColor(0x00, 0x00, 0x80));
  comment_.setFontItalic(true);
  number_.setForeground(QColor(0xFF, 0x00, 0x00));
  number_.setFontWeight(QFont::Bold);
  string_.setForeground(QColor(0x00, 0x00, 0xFF));
  symbol_.setForeground(QColor(0x00, 0x80, 0x80));
  keyword_.setForeground(QColor(0x00, 0x80, 0x00));
  camera_.setForeground(QColor(0x00, 0x80, 0x00));
  camera_.setFontWeight(QFont::Bold);
}

void ScriptHighlighter::highlightBlock(const QString& text) {
  const QString symbols =
      QString::fromLatin1(kSymbolCharacters.data(), int(kSymbolCharacters.size()));
  int i = 0;
  const int n = int(text.size());
  // Resetting to 0 first means a line that closes its brace comment, or has none, ends the
  // carry-over. Qt re-highlights the following lines when a line's state changes.
  setCurrentBlockState(0);
  // A line after an unclosed { is comment up to and including its first }. Without a }, the whole
  // line is comment and the state carries on.
  if (previousBlockState() == kInBraceComment) {
    const int close = int(text.indexOf('}'));
    const int end = close < 0 ? n : close + 1;
    setFormat(0, end, comment_);
    if (close < 0) setCurrentBlockState(kInBraceComment);
    i = end;
  }
  while (i < n) {
    const QChar c = text[i];
    if (c == '\'') {  // a comment to the end of the line, as the compiler reads it
      setFormat(i, n - i, comment_);
      return;
    }
    if (c == '{') {
      const int close = int(text.indexOf('}', i));
      const int end = close < 0 ? n : close + 1;
      setFormat(i, end - i, comment_);
      if (close < 0) setCurrentBlockState(kInBraceComment);
      i = end;
      continue;
    }
    if (c == '"') {
      // An unclosed string runs to the end of the line but sets no state, so strings never span
      // lines.
      const int close = int(text.indexOf('"', i + 1));
      const int end = close < 0 ? n : close + 1;
      setFormat(i, end - i, string_);
      i = end;
      continue;
    }
    // A run of digits, dots and e/E is one number, so "1.5e3" is coloured as one run; a sign after
    // the e is not included.
    if (c.isDigit() || (c == '.' && i + 1 < n && text[i + 1].isDigit())) {
      int j = i;
      while (j < n && (text[j].isDigit() || text[j] == '.' || text[j] == 'e' || text[j] == 'E'))
        ++j;
      setFormat(i, j - i, number_);
      i = j;
      continue;
    }
    // Words may continue with $ and #, so "mid$" and "str$" are looked up as whole words.
    if (c.isLetter() || c == '_') {
      int j = i;
      while (j < n && IsWordChar(text[j])) ++j;
      const QString word = text.mid(i, j - i).toUpper();
      if (word == "REM") {  // the compiler skips the rest of the line
        setFormat(i, j - i, keyword_);
        setFormat(j, n - j, comment_);
        return;
      }
      if (camera_words_.contains(word)) {
        setFormat(i, j - i, camera_);
      } else if (keywords_.contains(word) || builtins_.contains(word)) {
        setFormat(i, j - i, keyword_);
      }
      i = j;
      continue;
    }
    // Any other character is coloured only if it appears in kSymbolCharacters; spaces and
    // everything else keep the plain format.
    if (symbols.contains(c)) setFormat(i, 1, symbol_);
    ++i;
  }
}

}  // namespace telvane::windows
