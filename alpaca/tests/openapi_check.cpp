// Parses every answer openapi_answers.py built from the saved OpenAPI documents with the
// client's own parsers, and says per document how many it read.
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "telvane/alpaca/client.h"
#include "telvane/alpaca/image.h"

using namespace telvane::alpaca;

int main(int argc, char** argv) {
  // Exactly one argument, the answers file, is taken; any other count exits with 2, apart from the
  // 1 that reports failed answers.
  if (argc != 2) return 2;
  std::ifstream in(argv[1]);
  const auto answers = nlohmann::json::parse(in);
  std::map<std::string, int> read;
  int failed = 0;
  // Each entry's kind picks the client parser for its body; the parsed value is discarded, so only
  // whether the call throws matters.
  for (const auto& a : answers) {
    const std::string body = a["body"], kind = a["kind"];
    try {
      if (kind == "bool") answer::Bool(body);
      else if (kind == "int") answer::Int(body);
      else if (kind == "double") answer::Double(body);
      else if (kind == "empty") answer::Empty(body);
      else if (kind == "ints") answer::Ints(body);
      else if (kind == "description") answer::Description(body);
      else if (kind == "devices") answer::Devices(body);
      else if (kind == "image") {
        // Image bodies are decoded into a fixed 64-sample buffer that is never read afterwards.
        std::vector<uint16_t> out(64);
        ImageDecoder().DecodeJson(body.data(), body.size(), 0, out.data(), out.size());
      } else {
        throw std::runtime_error("unknown kind " + kind);
      }
      // Reached only when the parser returned, so a document whose answers all failed is missing
      // from the summary.
      ++read[a["document"]];
    } catch (const std::exception& e) {
      ++failed;
      std::printf("FAIL %s %s %s: %s\n  %s\n", std::string(a["document"]).c_str(),
                  std::string(a["verb"]).c_str(), std::string(a["path"]).c_str(), e.what(),
                  body.c_str());
    }
  }
  for (const auto& [doc, n] : read) std::printf("%s: parsed %d answers\n", doc.c_str(), n);
  // Exits with 1 when any answer threw or had an unknown kind.
  return failed ? 1 : 0;
}
