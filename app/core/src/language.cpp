/*
 * Reads a language file of KEY=text lines into a table, looks keys up in it, converts its Latin-1
 * texts to UTF-8 and finds the file beside the program or in a data directory. LoadLanguage clears
 * the table, marks it opened once the file can be read and hands each line to ParseLanguageLine
 * until a line starting with END.
 */
#include "telvane/app/language.h"

#include <sys/stat.h>

#include <fstream>

namespace telvane::app {
namespace {

std::string_view StripSpaces(std::string_view s) {
  // Only the space character: tabs are part of a text.
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const LanguageChoice& LanguageByCode(char code) {
  for (const LanguageChoice& l : kLanguages)
    if (l.code == code) return l;
  return kLanguages[0];
}

void LanguageTable::Clear() {
  pairs_.clear();
  opened_ = false;
}

bool LanguageTable::LoadLanguage(const std::string& path) {
  Clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  opened_ = true;
  std::string line;
  // Each line is parsed before the END test, so a pair on the END line still counts; without an
  // END line the result is false but the pairs read are kept.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // files written on Windows
    ParseLanguageLine(line);
    // Only the first three characters are compared, in any case, so "End" and "ENDING" both stop
    // the read.
    if (UpperAscii(std::string_view(line).substr(0, 3)) == "END") return true;
  }
  return false;
}

void LanguageTable::ParseLanguageLine(std::string_view line) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos)
    line = line.substr(0, hash);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string key = UpperAscii(StripSpaces(line.substr(0, eq)));
  const std::string_view text = StripSpaces(line.substr(eq + 1));
  // Later duplicates and pairs past kMaxLanguageKeys are dropped; the first text for a key wins.
  if (key.empty() || text.empty() || pairs_.size() >= kMaxLanguageKeys) return;
  for (const auto& p : pairs_)
    if (p.first == key) return;
  pairs_.emplace_back(key, std::string(text));
}

std::string LanguageTable::Translate(std::string_view key, bool* found) const {
  const std::string k(StripSpaces(UpperAscii(key)));
  for (const auto& p : pairs_) {
    if (p.first == k) {
      if (found) *found = true;
      return p.second;
    }
  }
  if (found) *found = false;
  return "UNDEF:" + k;
}

// Each byte is taken as a Latin-1 code point, so 0xE9 becomes the two bytes 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string FindLanguageFile(const std::string& programDir, const std::string& dataDir,
                             const std::string& file) {
  const std::string local = programDir + "/" + file;
  // With no data directory, or no file in either place, the program-directory path is returned
  // anyway.
  if (IsFile(local) || dataDir.empty()) return local;
  const std::string shared = dataDir + "/" + file;
  return IsFile(shared) ? shared : local;
}

}  // namespace telvane::app
