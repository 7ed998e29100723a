// Language files: "KEY = text" lines in single-byte (Latin-1) text, read into a table of at
// most 256 keys, and the 46 keys the main window applies, in the order it looks them up.
//
// Line rules: everything from the first '#' on is a comment; the key is the part before the
// first '=', the text the part after it, both stripped of spaces (tabs stay); the key is
// upper-cased (ASCII letters). A line without '=', or with an empty key or text, adds
// nothing; the first occurrence of a key wins; keys beyond 256 are ignored. Reading stops
// after the first line whose first three characters, upper-cased, are "END".
//
// Threading: UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvane::app {

inline constexpr size_t kMaxLanguageKeys = 256;

struct LanguageKey {
  const char* key;
  const char* english;  // the text of english.lng
};

// The 46 keys in lookup order, with their English texts.
inline constexpr std::array<LanguageKey, 46> kLanguageKeys{{
    {"_MSG_OVERWRITE", "File exists. Overwrite?"},
    {"_MSG_SETFITFILE", "Please choose a FIT file first"},
    {"_MSG_CAPIMAGE", "Telvane - Capture to File"},
    {"_MSG_FITNAMEERROR", "The file name must end in .FIT"},
    {"_MSG_BMPNAMEERROR", "The file name must end in .BMP"},
    {"_MSG_AVINAMEERROR", "The file name must end in .AVI"},
    {"_MSG_CAMERA_CONNECTING", "Connecting camera..."},
    {"_MSG_CAMERA_CONNECTED", "Camera connected"},
    {"_MSG_ABOUT", "ABOUT"},
    {"_MSG_LICENSED_FROM", "Licensed from"},
    {"_BUT_STOP_CAPTURE", "Cancel Exposure(s)"},
    {"_BUT_SNAPSHOT", "Snapshot"},
    {"_BUT_AVI", "AVI"},
    {"_FRAME_RESOLUTION", "Resolution"},
    {"_FRAME_SETTINGS", "Settings"},
    {"_FRAME_EXPOSURE", "Preview Settings"},
    {"_FRAME_HISTO", "Histogram / Statistics"},
    {"_FRAME_PREVIEW", "Preview"},
    {"_FRAME_FIT", "Sequence Capture"},
    {"_LABEL_LENGTH", "Length"},
    {"_LABEL_COUNT", "Count"},
    {"_LABEL_GAIN", "Gain"},
    {"_LABEL_PREVIEW", "Preview"},
    {"_LABEL_SPEED", "High Speed Download"},
    {"_LABEL_FOCUS", "Focus"},
    {"_LABEL_HOT", "Hot/Cold pixel remover"},
    {"_LABEL_HIST", "Histogram"},
    {"_MENU_FILE", "File"},
    {"_MENU_EXIT", "Exit"},
    {"_MENU_CAPTURE", "Capture Files"},
    {"_MENU_CAPFIT", "Snapshot (FITS)"},
    {"_MENU_CAMERA", "Camera"},
    {"_MENU_LANGUE", "Language"},
    {"_BUT_AUTOEXPO", "Auto Expo"},
    {"_BUT_PREVIEW", "Cont. Preview"},
    {"_BUT_FOCUS", "Focus"},
    {"_MENU_HOTCOLD", "Hot/Cold pixel remover"},
    {"_MENU_HFLIP", "Horizontal Flip"},
    {"_MENU_INVERT", "Invert Image"},
    {"_MENU_OPTICS", "Optics Configuration"},
    {"_MENU_AUTORESUME", "Auto Resume Preview"},
    {"_MENU_HIGHSPEED", "High Speed Download"},
    {"_MENU_SAVEASBMP", "Save as BMP"},
    {"_FOCUS_ABSOLUTE", "Absolute Display"},
    {"_HISTO_STRETCH", "Histogram Stretch"},
    {"_HISTO_BW", "Auto Black/White Level"},
}};

// Position of a key in kLanguageKeys.
enum class Lk : int {
  MsgOverwrite, MsgSetFitFile, MsgCapImage, MsgFitNameError, MsgBmpNameError, MsgAviNameError,
  MsgCameraConnecting, MsgCameraConnected, MsgAbout, MsgLicensedFrom, ButStopCapture,
  ButSnapshot, ButAvi, FrameResolution, FrameSettings, FrameExposure, FrameHisto, FramePreview,
  FrameFit, LabelLength, LabelCount, LabelGain, LabelPreview, LabelSpeed, LabelFocus, LabelHot,
  LabelHist, MenuFile, MenuExit, MenuCapture, MenuCapFit, MenuCamera, MenuLangue, ButAutoExpo,
  ButPreview, ButFocus, MenuHotCold, MenuHFlip, MenuInvert, MenuOptics, MenuAutoResume,
  MenuHighSpeed, MenuSaveAsBmp, FocusAbsolute, HistoStretch, HistoBw,
};

struct LanguageChoice {
  char code;            // stored under LANGUAGE
  const char* caption;  // Language menu entry (UTF-8)
  const char* file;
};

inline constexpr std::array<LanguageChoice, 7> kLanguages{{
    {'E', "English", "english.lng"},
    {'F', "Fran\u00e7ais", "french.lng"},
    {'N', "Nederlands", "dutch.lng"},
    {'G', "Deutsch", "german.lng"},
    {'S', "Espa\u00f1ol", "spanish.lng"},
    {'I', "Italiano", "italian.lng"},
    {'J', "Catalan", "catalan.lng"},
}};

// The entry of a code letter; English for an unknown one.
const LanguageChoice& LanguageByCode(char code);

class LanguageTable {
 public:
  // Clears the table and reads the file. True when an "END" line was met, false at the end
  // of the file (or when it cannot be opened: see Opened()).
  bool LoadLanguage(const std::string& path);
  bool Opened() const { return opened_; }
  // Adds at most one pair. Text is kept as the file's bytes (Latin-1).
  void ParseLanguageLine(std::string_view line);
  void Clear();
  // The text of key, or "UNDEF:" + key when it is missing (then found is false).
  std::string Translate(std::string_view key, bool* found = nullptr) const;
  size_t Count() const { return pairs_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  bool opened_ = false;
};

// Latin-1 bytes as UTF-8 (the widgets take UTF-8).
std::string Latin1ToUtf8(std::string_view text);

// Where a language file is looked for: the program's folder, then the shared data folder.
std::string FindLanguageFile(const std::string& programDir, const std::string& dataDir,
                             const std::string& file);

}  // namespace telvane::app
