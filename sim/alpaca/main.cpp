// telvane-alpaca-sim [--port N] [--discovery-port N] [--focus-best POSITION]
//                    [--seeing FWHM_PX] [--faults LIST]
// An Alpaca camera, focuser and filter wheel on 127.0.0.1 for trying Telvane (or any Alpaca
// client) without hardware. Prints "listening on 127.0.0.1:<port>" first and serves until
// SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "alpaca_sim.h"

namespace {

constexpr const char* kUsage =
    "usage: telvane-alpaca-sim [--port N] [--discovery-port N] [--focus-best POSITION]\n"
    "                          [--seeing FWHM_PX] [--faults LIST]\n"
    "  --port N            HTTP port on 127.0.0.1 (default: chosen by the system)\n"
    "  --discovery-port N  UDP discovery port (default 32227, 0: no discovery)\n"
    "  --focus-best P      focuser position of the sharpest stars (default 5000)\n"
    "  --seeing F          star FWHM in pixels at best focus (default 2.5)\n"
    "  --faults LIST       device.member=kind[:arg],... with kind errornumber[:N], http400,\n"
    "                      http404, http500, http400json, http500json, slow:MS, drop, garbage,\n"
    "                      truncated ('*' for any device or member)\n";

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 0;
  (void)!write(gStopPipe[1], &c, 1);
}

template <typename T>
bool Parse(std::string_view text, T& out, T lo, T hi) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  telvane::sim::alpaca::SimConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return std::fputs(kUsage, stdout), 0;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "telvane-alpaca-sim: '%s' needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--port")
      ok = Parse(value, config.port, 0, 65535);
    else if (arg == "--discovery-port")
      ok = Parse(value, config.discoveryPort, 0, 65535);
    else if (arg == "--focus-best")
      ok = Parse(value, config.focusBest, 0.0, 1e6);
    else if (arg == "--seeing")
      ok = Parse(value, config.seeing, 0.3, 100.0);
    else if (arg == "--faults")
      config.faults = std::string(value);
    else {
      std::fprintf(stderr, "telvane-alpaca-sim: unknown argument '%s'\n%s", argv[i - 1], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "telvane-alpaca-sim: bad value '%s' for %s\n%s", argv[i], argv[i - 1],
                   kUsage);
      return 2;
    }
  }

  // SIGTERM/SIGINT may arrive on any thread (sanitizer runtimes start their own): the handler
  // only writes to a pipe that a thread of ours waits on.
  if (pipe(gStopPipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  telvane::sim::alpaca::AlpacaSim sim(config);
  std::string error;
  const int port = sim.Bind(error);
  if (port < 0) {
    std::fprintf(stderr, "telvane-alpaca-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::thread watcher([&] {
    char c;
    while (read(gStopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    sim.Stop();
    // Kept-alive client connections would hold the HTTP workers for their idle timeout; a
    // simulator has nothing to save, so it leaves at once.
    std::fflush(stdout);
    std::_Exit(0);
  });
  sim.Serve();
  watcher.join();
  return 0;
}
