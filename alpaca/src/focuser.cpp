/*
 * Opens the focuser's Alpaca setup page in a browser, and throws a connection error if no browser
 * opens.
 */
#include "telvane/alpaca/focuser.h"

namespace telvane::alpaca {

void AscomFocuser::SetupDialog() {
  const std::string url = device_->Address().SetupUrl();
  if (!OpenInBrowser(url)) throw AlpacaError(Failure::kConnection, "no browser opened " + url);
}

}  // namespace telvane::alpaca
