// What the script editor colours, completes and says, taken from the tables that define the
// language (the compiler's keywords, the built-in library, the camera commands), so the
// editor can never disagree with the compiler. Qt-free; the window turns it into formats.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::windows {

inline constexpr std::string_view kScriptCaption = "Script";
inline constexpr std::string_view kOpenDialogTitle = "Open TVS Sctript file";
inline constexpr std::string_view kSaveDialogTitle = "Save TVS Script File";
inline constexpr std::string_view kScriptFileFilter = "TVS Script (*.tvs)";
inline constexpr std::string_view kScriptDefaultSuffix = "TVS";
inline constexpr std::string_view kFindNotFound =
    "Finished searching the document. The search item was not found.";
inline constexpr std::string_view kReplaceNotFound = "Text not found";
// Characters the styler shows as symbols.
inline constexpr std::string_view kSymbolCharacters = " ,;:.(){}[]=-*/^%<>#";

struct EditorWords {
  std::vector<std::string> Keywords;        // the compiler's keywords, upper case
  std::vector<std::string> Builtins;        // built-in function names ("mid$", "abs")
  std::vector<std::string> CameraKeywords;  // "Camera Keywords": the camera commands, lower case
};

// Built from the compiler's keyword table, the built-in library and the camera command table.
const EditorWords& ScriptEditorWords();

struct CompletionEntry {
  std::string Name;     // what is inserted: "Exposure"
  std::string Display;  // the list's text: "Procedure Exposure ( DurationMS as integer ) "
};
std::vector<CompletionEntry> CameraCompletions();

// The parameter hint for a cursor after `textBeforeCursor` on its line: the hint of the
// innermost camera command whose "(" is still open, or "" when there is none.
std::string ParameterHintAt(std::string_view textBeforeCursor);

// The editor drops trailing blanks (spaces and tabs) from every line it hands on.
std::string TrimTrailingBlanks(std::string_view line);

}  // namespace telvane::windows
