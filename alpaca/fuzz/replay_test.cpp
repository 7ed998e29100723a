// Replays the fuzzer's seed corpus and every input that once made it fail through the same
// entry point, in the normal and sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alpaca_fuzz_entry.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs() {
  std::vector<fs::path> files;
  // Both folders sit under ALPACA_FUZZ_DIR, which is defined when the test is compiled. A folder
  // that is missing is skipped rather than treated as an error.
  for (const char* dir : {ALPACA_FUZZ_DIR "/corpus", ALPACA_FUZZ_DIR "/regressions"}) {
    if (!fs::is_directory(dir)) continue;  // git keeps no empty folder
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  // Sorting is needed because directory_iterator order is unspecified. Without it, test order and
  // the duplicate-name checks could differ from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

class AlpacaFuzzReplay : public testing::TestWithParam<fs::path> {};

TEST_P(AlpacaFuzzReplay, KeepsEveryPromise) {
  std::ifstream in(GetParam(), std::ios::binary);
  // The whole file is read in binary mode, so every byte reaches RunAlpacaInput untranslated.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(telvane::alpaca::fuzz::RunAlpacaInput(reinterpret_cast<const uint8_t*>(data.data()),
                                                    data.size()),
            "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, AlpacaFuzzReplay, testing::ValuesIn(inputs()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                           // gtest parameter names may contain only letters, digits and '_'. The
                           // name is therefore the folder, '_', then the file, with every other
                           // character replaced; for example, corpus/seed-1.bin becomes
                           // corpus_seed_1_bin.
                           std::string name = info.param.parent_path().filename().string() + "_" +
                                              info.param.filename().string();
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
