/*
 * Exercises LanguageTable: which single lines ParseLanguageLine keeps, how Translate normalises
 * keys and reports misses, the key cap, and how LoadLanguage treats an END line, a missing END and
 * a missing file. Each shipped language file must define every key of kLanguageKeys, be Latin-1
 * rather than UTF-8 and, apart from English, be translated.
 */
#include "telvane/app/language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace telvane::app {
namespace {

// Each case parses its lines in order into one fresh table, then checks the key count and that
// every expected key translates with found set.
struct LineCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> expected;  // looked up afterwards
  size_t count;
};

class ParseLanguageLineRule : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLanguageLineRule, KeepsWhatTheRulesAllow) {
  LanguageTable table;
  for (const auto& l : GetParam().lines) table.ParseLanguageLine(l);
  EXPECT_EQ(table.Count(), GetParam().count);
  for (const auto& [key, text] : GetParam().expected) {
    bool found = false;
    EXPECT_EQ(table.Translate(key, &found), text) << key;
    EXPECT_TRUE(found) << key;
  }
}

// Keys are trimmed and upper-cased and a '#' comment is cut off, tabs around the text are kept, an
// empty text does not claim its key, a repeated key keeps its first text, the text splits at the
// first '=', and lines without '=', with an empty key or starting with '#' add nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLanguageLineRule,
    ::testing::Values(
        LineCase{"CommentCaseAndSpaces", {"   _menu_file = Datei   # Hauptmenue"}, {{"_MENU_FILE", "Datei"}}, 1},
        LineCase{"TabsStayInTheText", {"_A =\tx\t"}, {{"_A", "\tx\t"}}, 1},
        LineCase{"EmptyTextThenLaterDefinition",
                 {"_BUT_FOCUS =", "_BUT_FOCUS = Fokus"}, {{"_BUT_FOCUS", "Fokus"}}, 1},
        LineCase{"FirstKeyWins", {"_A = one", "_a = two"}, {{"_A", "one"}}, 1},
        LineCase{"NoEqualsOrEmptyKey", {"just words", " = text", "# _A = x"}, {}, 0},
        LineCase{"TextMayHoldEquals", {"_A = a = b"}, {{"_A", "a = b"}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageTable, TranslateUpperCasesTrimsAndReportsMissingKeys) {
  LanguageTable table;
  table.ParseLanguageLine("_MENU_EXIT = Quitter");
  bool found = false;
  EXPECT_EQ(table.Translate("  _menu_exit ", &found), "Quitter");
  EXPECT_TRUE(found);
  EXPECT_EQ(table.Translate("_nope", &found), "UNDEF:_NOPE");
  EXPECT_FALSE(found);
}

TEST(LanguageTable, CapsAt256Keys) {
  LanguageTable table;
  for (int k = 0; k < 300; ++k) table.ParseLanguageLine("K" + std::to_string(k) + " = v");
  EXPECT_EQ(table.Count(), kMaxLanguageKeys);
  // found starts true so the last check shows Translate clears it for a missing key.
  bool found = true;
  table.Translate("K255", &found);
  EXPECT_TRUE(found);
  table.Translate("K256", &found);
  EXPECT_FALSE(found);
}

TEST(LanguageTable, LoadStopsAfterEndAndReportsIt) {
  const std::string path = ::testing::TempDir() + "/end_test.lng";
  {
    std::ofstream out(path, std::ios::binary);
    // The 'end of the list' line stops the load, so _B after it is never read.
    out << "_A = one\r\nend of the list\r\n_B = two\r\n";
  }
  LanguageTable table;
  EXPECT_TRUE(table.LoadLanguage(path));
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Translate("_A"), "one");  // CR LF line ends leave no '\r' behind

  {
    std::ofstream out(path, std::ios::binary);
    out << "_A = one\n_B = two\n";
  }
  // Without an END line the load reports false yet keeps what it parsed and stays opened.
  EXPECT_FALSE(table.LoadLanguage(path));  // end of file without END
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_TRUE(table.Opened());

  // A missing file empties the table and clears Opened.
  EXPECT_FALSE(table.LoadLanguage(path + ".missing"));
  EXPECT_FALSE(table.Opened());
  EXPECT_EQ(table.Count(), 0u);
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the count of continuation bytes the lead byte announces: 0 for ASCII, 1 to 3 for the
    // 110, 1110 and 11110 prefixes; 9 marks a byte that cannot start a sequence.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // Fails when the sequence would run past the end, e.g. a lone 0xC3 as the last byte gives 0 +
    // 1 >= 1; for ASCII the added 1 keeps the test false.
    if (n == 9 || i + n >= s.size() + (n == 0)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

class ShippedLanguageFile : public ::testing::TestWithParam<LanguageChoice> {};

TEST_P(ShippedLanguageFile, HasEveryKeyInLatin1) {
  const std::string path = std::string(TELVANE_LANG_DIR) + "/" + GetParam().file;
  LanguageTable table;
  EXPECT_TRUE(table.LoadLanguage(path)) << path << " should end with an END line";
  for (const LanguageKey& k : kLanguageKeys) {
    bool found = false;
    const std::string text = table.Translate(k.key, &found);
    EXPECT_TRUE(found) << GetParam().file << ": " << k.key;
    if (GetParam().code == 'E') {
      EXPECT_EQ(text, k.english) << k.key;
    }
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool high = false;
  for (unsigned char c : bytes) high = high || c >= 0x80;
  // Accented letters must be single bytes: a UTF-8 file would show two characters each.
  if (high) {
    // Latin-1 text breaks UTF-8 rules: in "Fran\xe7ais" the byte 0xE7 announces two continuation
    // bytes but 'a' is not one, so IsValidUtf8 returns false.
    EXPECT_FALSE(IsValidUtf8(bytes)) << GetParam().file << " looks like UTF-8";
  }
  if (GetParam().code != 'E') {
    // Translated, not a copy of the English file.
    int same = 0;
    for (const LanguageKey& k : kLanguageKeys) same += table.Translate(k.key) == k.english;
    // Up to 11 texts equal to the English ones are tolerated.
    EXPECT_LT(same, 12) << GetParam().file;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ShippedLanguageFile, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(1, info.param.code); });

TEST(Latin1ToUtf8, WidensHighBytes) {
  // The literal is split so the \xe7 escape does not absorb the following 'a'; that byte widens to
  // its two-byte UTF-8 form while ASCII stays unchanged.
  EXPECT_EQ(Latin1ToUtf8("Fran\xe7" "ais"), "Fran\u00e7ais");
  EXPECT_EQ(Latin1ToUtf8("plain"), "plain");
}

}  // namespace
}  // namespace telvane::app
