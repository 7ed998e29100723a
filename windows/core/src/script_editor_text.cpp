/*
 * Builds the editor's word lists, camera completions and parameter hints from the compiler's
 * keyword table, the built-in library and the camera command table, so colouring and hints follow
 * whatever those tables contain. The word lists are built once, on first use, and kept;
 * completions and hints are worked out again on each call. Table entry names carry an "@" suffix
 * that NameOf cuts off, and camera names are compared in lower case.
 */
#include "telvane/windows/script_editor_text.h"

#include <algorithm>
#include <cctype>

#include "telvane/script/basic_parser.h"
#include "telvane/script/builtins.h"
#include "telvane/windows/script_camera.h"

namespace telvane::windows {
namespace {

// Cuts at the first "@": "SetMode@n" gives "SetMode"; an entry without "@" stays whole, since find
// returns npos.
std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('@'))); }

std::string Lower(std::string s) {
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const EditorWords& ScriptEditorWords() {
  // A function-local static: built on the first call, with initialisation guarded by the language.
  static const EditorWords words = [] {
    EditorWords w;
    for (std::string_view k : script::TBasicParser::Keywords()) w.Keywords.emplace_back(k);
    for (const script::CallableEntry& e : script::Builtins().Joined()) {
      std::string name = NameOf(e.Name);
      // A name that appears in several entries of the library is kept once, in the order first
      // seen.
      if (std::find(w.Builtins.begin(), w.Builtins.end(), name) == w.Builtins.end())
        w.Builtins.push_back(name);
    }
    for (const CameraCommandText& c : CameraCommandTexts())
      w.CameraKeywords.push_back(Lower(NameOf(c.Entry)));
    return w;
  }();
  return words;
}

std::vector<CompletionEntry> CameraCompletions() {
  std::vector<CompletionEntry> out;
  for (const CameraCommandText& c : CameraCommandTexts()) {
    // Commands without completion text, such as SetSpeed, get no entry, so seven commands give six
    // completions.
    if (c.Completion.empty()) continue;
    // The name as the entry text writes it ("Procedure Exposure ( ..." -> "Exposure").
    std::string_view d = c.Completion.substr(c.Completion.find(' ') + 1);
    std::size_t end = 0;
    while (end < d.size() && (std::isalnum(static_cast<unsigned char>(d[end])) || d[end] == '_'))
      ++end;
    out.push_back({std::string(d.substr(0, end)), std::string(c.Completion)});
  }
  return out;
}

std::string ParameterHintAt(std::string_view text) {
  // Positions of the "(" still open at the cursor, outside string literals.
  std::vector<std::size_t> open;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each quote toggles the state, so brackets inside a string literal are ignored:
    // "SaveFit(\"a(b" leaves only SaveFit's bracket open.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') open.push_back(i);
    // A ")" with nothing open is ignored.
    if (c == ')' && !open.empty()) open.pop_back();
  }
  // The innermost one that belongs to a camera command owns the hint.
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    std::size_t end = *it;
    while (end > 0 && text[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 &&
           (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
      --start;
    const std::string name = Lower(std::string(text.substr(start, end - start)));
    for (const CameraCommandText& cmd : CameraCommandTexts())
      if (Lower(NameOf(cmd.Entry)) == name) return std::string(cmd.Hint);
  }
  return {};
}

std::string TrimTrailingBlanks(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return std::string(line.substr(0, end));
}

}  // namespace telvane::windows
