/*
 * Runs indiserver as a child process on a loopback port with the given drivers and extra
 * environment variables, and stops the server along with the drivers it launched. WaitReady polls
 * the port with short connects until one succeeds, giving up if the server exits first or the
 * timeout passes. Stop takes the server's children from /proc before signalling it, then ends each
 * one with SIGTERM, falling back to SIGKILL. InPrivateNetwork tells tests whether they run in a
 * namespace whose only interface is the loopback.
 */
#include "indi_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The spawned server starts from a copy of this process's environment.
extern char** environ;

namespace telvane::indi::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Children of pid, read from /proc (the drivers indiserver started).
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    // Non-numeric entries such as "self" parse as 0 and are skipped.
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so parse after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    // The first field after the command name is the state, the second the parent pid.
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// SIGTERM, then SIGKILL if it has not gone after timeout. Reaps it when it is our child.
void StopPid(pid_t pid, bool child, std::chrono::milliseconds timeout) {
  if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // A child is reaped once it has exited; for a non-child, kill with signal 0 fails once the pid
    // is gone.
    if (child ? waitpid(pid, nullptr, WNOHANG) == pid : kill(pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  if (child) waitpid(pid, nullptr, 0);
}

}  // namespace

bool InPrivateNetwork() {
  // /proc/net/dev lists the interfaces of this process's namespace (/sys/class/net would
  // show the host's unless sysfs were mounted again).
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  bool onlyLoopback = true;
  while (std::getline(dev, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two header lines
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    ++interfaces;
    if (name != "lo") onlyLoopback = false;
  }
  // An unreadable file gives zero interfaces, which counts as not private.
  return interfaces > 0 && onlyLoopback;
}

IndiServer::IndiServer(int port, std::vector<std::string> drivers,
                       std::map<std::string, std::string> environment)
    : port_(port) {
  std::vector<std::string> args = {"indiserver", "-p", std::to_string(port), "-r", "0"};
  args.insert(args.end(), drivers.begin(), drivers.end());
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive the spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An inherited variable whose name is also in environment is dropped, so the given value
    // replaces it rather than appearing twice.
    if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The server's chatter goes to a log next to the test rather than into its output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = "indiserver_" + std::to_string(port) + ".log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "indiserver", &actions, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

IndiServer::~IndiServer() { Stop(); }

bool IndiServer::WaitReady(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The server exited before the port opened; reaping it here also makes Stop a no-op.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // A fresh socket is used for each try and closed at once, so each attempt only checks whether
    // the port accepts connections.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void IndiServer::Stop() {
  if (pid_ <= 0) return;
  // The drivers are listed before the server is killed, because after it exits they are reparented
  // and no longer show up as its children.
  const std::vector<pid_t> drivers = ChildrenOf(pid_);
  StopPid(pid_, /*child=*/true, std::chrono::seconds(3));
  for (pid_t d : drivers) StopPid(d, /*child=*/false, std::chrono::seconds(3));
  // Resetting pid_ makes a later Stop, including the one in the destructor, do nothing.
  pid_ = -1;
}

}  // namespace telvane::indi::testing
