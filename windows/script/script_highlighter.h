// Colouring of the script editor: comments navy italic, numbers red bold, strings blue,
// symbols teal, the compiler's keywords and built-in functions green and the "Camera
// Keywords" bold green. The word lists come from the language tables (script_editor_text.h).
#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace telvane::windows {

class ScriptHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit ScriptHighlighter(QTextDocument* document);

  // Formats by role, for tests and the legend.
  const QTextCharFormat& CommentFormat() const { return comment_; }
  const QTextCharFormat& KeywordFormat() const { return keyword_; }
  const QTextCharFormat& CameraFormat() const { return camera_; }
  const QTextCharFormat& NumberFormat() const { return number_; }
  const QTextCharFormat& StringFormat() const { return string_; }
  const QTextCharFormat& SymbolFormat() const { return symbol_; }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QSet<QString> keywords_, builtins_, camera_words_;  // upper case
  QTextCharFormat comment_, keyword_, camera_, number_, string_, symbol_;
};

}  // namespace telvane::windows
