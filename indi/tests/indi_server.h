// Test helper: one indiserver with the given drivers on a port of the private network
// namespace the test runs in (tests/netns.sh). Started with posix_spawn, stopped by pid
// together with the drivers it started; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace telvane::indi::testing {

// True when the only network interface is the loopback, i.e. inside netns.sh.
bool InPrivateNetwork();

class IndiServer {
 public:
  // drivers: executables as indiserver takes them (names on PATH or full paths).
  IndiServer(int port, std::vector<std::string> drivers,
             std::map<std::string, std::string> environment = {});
  ~IndiServer();
  IndiServer(const IndiServer&) = delete;
  IndiServer& operator=(const IndiServer&) = delete;

  // Waits until the port accepts connections; false on timeout or when the server died.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Kills the server and its drivers now (a server that vanishes mid-exposure).
  void Stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace telvane::indi::testing
