// telvane-alpaca-sim: an Alpaca server on 127.0.0.1 with a camera (the sky renderer), an
// absolute focuser whose position sets the stars' FWHM along a V-curve, and a five-slot filter
// wheel; the management API, setup pages, UDP discovery, and switches that inject faults per
// member.
//
// Fault switches: "device.member=kind[:arg]" items separated by ',' ("*" matches any device or
// member), given with --faults or PUT /sim/faults (form field Faults; empty clears them):
//   errornumber[:N]  a JSON answer with ErrorNumber N (default 0x500)
//   http400 | http404 | http500            that status with a plain text body
//   http400json | http500json              that status with an Alpaca JSON error body
//   slow:MS          the normal answer after MS milliseconds
//   drop             the headers, then the connection is closed without a body
//   garbage          200 with a body that is not JSON
//   truncated        200 with the first half of the normal body
// PUT /sim/config (form fields as in SimConfig, lower-case names) changes the camera and
// focuser set-up at run time; GET /sim/raw?bytes=N sends N bytes as they are (a baseline for
// download timings).
//
// Threading: the HTTP workers and the discovery thread call the devices; each device guards
// its state with its own mutex.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace telvane::sim::alpaca {

struct SimConfig {
  int port = 0;            // 0: chosen by the OS
  int discoveryPort = 32227;  // 0: no discovery listener
  double focusBest = 5000;
  double seeing = 2.5;     // FWHM in sensor pixels at best focus
  std::string faults;
};

class AlpacaSim {
 public:
  explicit AlpacaSim(SimConfig config);
  ~AlpacaSim();

  // Binds 127.0.0.1 and the discovery socket; returns the bound HTTP port, or -1 (and a
  // message in error) when it cannot bind or the fault text is malformed.
  int Bind(std::string& error);
  // Serves until Stop() (from another thread or a signal-watching thread).
  void Serve();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvane::sim::alpaca
