#include "telvane/alpaca/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace telvane::alpaca {
namespace {

constexpr char kProgramName[] = "telvane-alpaca-sim";
constexpr char kListening[] = "listening on 127.0.0.1:";

// True for a regular file that this process may execute.
bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Waits for the child up to `limit`; true when it has been reaped.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD means the child is already reaped or is not ours, so it counts as gone. Otherwise
    // WNOHANG is polled every 10 ms.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Looks in this order: a non-empty TELVANE_ALPACA_SIM, then the directory of this executable, then
// the bare name. readlink doesn't add a terminator, so n is used as the length.
std::string SimProcess::FindProgram() {
  if (const char* env = std::getenv("TELVANE_ALPACA_SIM"); env && *env) return env;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, size_t(n));
    // Keeps the directory with its trailing slash: "/a/b/app" becomes "/a/b/".
    dir.resize(dir.find_last_of('/') + 1);
    if (Executable(dir + kProgramName)) return dir + kProgramName;
  }
  return kProgramName;  // execvp searches PATH
}

std::unique_ptr<SimProcess> SimProcess::Start(const std::vector<std::string>& arguments,
                                              std::string& error, std::string program,
                                              std::chrono::milliseconds timeout) {
  if (program.empty()) program = FindProgram();
  // Both ports are passed as 0; the port actually used is read back from the child's first line.
  std::vector<std::string> args{program, "--port", "0", "--discovery-port", "0"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into args, which must stay alive until execvp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // The pipe ends are close-on-exec, but dup2 clears that flag on the child's stdout copy, so only
  // stdout survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // The pid is taken before fork, so the child can tell whether the parent died before
  // PR_SET_PDEATHSIG was armed.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent has already gone, the child quits instead of running orphaned.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With the write end closed here, read returns 0 once the child exits or closes stdout.
  close(out[1]);
  // The child is owned from here on, so every later nullptr return stops it through the
  // destructor.
  std::unique_ptr<SimProcess> child(new SimProcess(pid, 0));

  // The first line, within the timeout.
  std::string line;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // If poll returns without data, the loop ends only when the time is up; otherwise it polls
    // again.
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
      if (left.count() <= 0) break;
      continue;
    }
    char buf[128];
    const ssize_t n = read(out[0], buf, sizeof buf);
    // EOF or a read error ends the wait, for example when exec failed and the child exited with
    // 127.
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  close(out[0]);  // later output goes nowhere: the simulator prints nothing more
  // Only the text before the first newline is kept, even if a read brought more.
  line = line.substr(0, line.find('\n'));
  int port = 0;
  if (line.rfind(kListening, 0) == 0) {
    const char* first = line.data() + std::strlen(kListening);
    const auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), port);
    if (ec != std::errc() || ptr != line.data() + line.size()) port = 0;
  }
  if (port <= 0 || port > 65535) {
    error = program + " did not report its port" + (line.empty() ? "" : ": '" + line + "'");
    return nullptr;  // the destructor stops it
  }
  child->port_ = port;
  return child;
}

std::vector<FoundDevice> SimProcess::Devices(DeviceType type) const {
  return DevicesOn(Host(), port_, type);
}

// Returns true if the child ended within grace after SIGTERM, and false if SIGKILL was needed.
// Setting pid_ to -1 makes later calls, including the destructor's, do nothing.
bool SimProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  bool clean = Reap(pid_, grace);
  if (!clean) {
    kill(pid_, SIGKILL);
    // Waits up to 5 s for the killed child to be reaped.
    Reap(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  return clean;
}

SimProcess::~SimProcess() { Stop(); }

}  // namespace telvane::alpaca
