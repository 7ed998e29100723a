// telvane-cli's ASCOM cameras (through Alpaca) for `cameras` and `capture`.
//
// The ASCOM entries follow the driver-library cameras in the list, numbered on from them, as
// "ASCOM Camera <device URL>": the simulator's camera with --simulate (telvane-alpaca-sim,
// started for the command and stopped by its pid when it ends) and, with --discover, every
// camera that answers Alpaca discovery. `capture --camera` takes such a number, the text
// "ASCOM Camera" (the first ASCOM entry), an entry's full text, or any camera's device URL
// (no discovery needed). Nothing is sent onto the network unless --discover is given.
#include "alpaca_hook.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "telvane/alpaca/ascom_camera.h"
#include "telvane/alpaca/chooser.h"
#include "telvane/alpaca/sim_process.h"

namespace telvane::cli {
namespace {

using alpaca::DeviceAddress;
using alpaca::DeviceType;

// Alive for the whole command; its destructor (or this process's death) stops the child.
std::unique_ptr<alpaca::SimProcess> gSimulator;

std::string Caption(const std::string& url) { return std::string(alpaca::kAscomCameraName) + " " + url; }

std::vector<std::string> Urls(bool simulate, bool discover, std::string& error) {
  std::vector<std::string> urls;
  if (simulate) {
    if (!gSimulator) gSimulator = alpaca::SimProcess::Start({}, error);
    if (gSimulator) urls.push_back(gSimulator->Address(DeviceType::kCamera).Url());
  }
  if (discover) {
    alpaca::ChooserModel chooser(DeviceType::kCamera);
    chooser.Search();
    for (const alpaca::ChooserEntry& e : chooser.Entries())
      if (std::find(urls.begin(), urls.end(), e.url) == urls.end()) urls.push_back(e.url);
  }
  return urls;
}

}  // namespace

std::vector<std::string> AscomCameraEntries(bool simulate, bool discover) {
  std::string error;
  std::vector<std::string> captions;
  for (const std::string& url : Urls(simulate, discover, error)) captions.push_back(Caption(url));
  if (!error.empty()) std::fprintf(stderr, "telvane-cli: Alpaca simulator: %s\n", error.c_str());
  return captions;
}

std::optional<AscomCameraChoice> TakeAscomCamera(const std::string& arg, bool simulate,
                                                 bool discover, size_t driverEntries,
                                                 std::string& error) {
  std::string url;
  std::string_view text = arg;
  const std::string_view name = alpaca::kAscomCameraName;
  if (text.starts_with(name)) {
    text.remove_prefix(name.size());
    while (text.starts_with(' ')) text.remove_prefix(1);
  }
  if (text.starts_with("http://") || text.starts_with("HTTP://")) {
    url = std::string(text);
  } else if (text.size() < 6 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    // "ASCOM Camera" alone: the first ASCOM entry; a number: the entry of that number.
    const bool named = arg.starts_with(name);
    const size_t number = named ? driverEntries + 1 : size_t(std::stoull(std::string(text)));
    if (!named && number <= driverEntries) return std::nullopt;
    const std::vector<std::string> urls = Urls(simulate, discover, error);
    if (number - driverEntries > urls.size()) {
      if (!named) return std::nullopt;
      if (error.empty()) error = "no ASCOM camera (try --simulate, --discover or a device URL)";
      return AscomCameraChoice{};
    }
    url = urls[number - driverEntries - 1];
  } else {
    return std::nullopt;
  }

  const auto address = DeviceAddress::Parse(url);
  if (!address || address->type != DeviceType::kCamera) {
    error = "'" + url + "' is not an Alpaca camera URL (http://host:port/api/v1/camera/N)";
    return AscomCameraChoice{};
  }
  auto camera = std::make_unique<alpaca::ASCOM>(std::make_shared<alpaca::Device>(*address));
  camera->Create();
  if (!camera->Created()) {
    error = "the ASCOM camera at " + url + " does not answer with its sensor size";
    return AscomCameraChoice{};
  }
  AscomCameraChoice choice;
  choice.entry.caption = Caption(address->Url());
  choice.entry.code = 0;  // device index 0, as the main window passes for ASCOM
  choice.camera = std::move(camera);
  return choice;
}

}  // namespace telvane::cli
