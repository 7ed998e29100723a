// Runs telvane-alpaca-sim as a child process for --simulate and for the tests: started on
// 127.0.0.1 with a port the system chooses, its first line ("listening on 127.0.0.1:<port>")
// read within a timeout, stopped by its pid (SIGTERM, then SIGKILL) when the object goes.
// The child also receives SIGTERM if this process dies first.
//
// The GUI's --simulate keeps one SimProcess for the program's life (e.g. a member of the main
// window's controller), and adds SimProcess::Devices(type) to its chooser model.
//
// Threading: one owner thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "telvane/alpaca/discovery.h"

namespace telvane::alpaca {

class SimProcess {
 public:
  // `program` empty: FindProgram(). The arguments follow "--port 0"; discovery stays off
  // unless the arguments ask for a discovery port. nullptr and a reason on failure.
  static std::unique_ptr<SimProcess> Start(const std::vector<std::string>& arguments,
                                           std::string& error, std::string program = {},
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // $TELVANE_ALPACA_SIM, else telvane-alpaca-sim next to this program, else on PATH.
  static std::string FindProgram();

  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1"; }
  DeviceAddress Address(DeviceType type, int number = 0) const {
    return DeviceAddress{Host(), port_, type, number};
  }
  // The simulator's devices of a type, as the chooser lists them.
  std::vector<FoundDevice> Devices(DeviceType type) const;

  // SIGTERM, then SIGKILL after `grace`; true when the child exited on SIGTERM or by itself.
  bool Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  SimProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

}  // namespace telvane::alpaca
