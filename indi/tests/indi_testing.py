"""Helpers of the INDI tool tests: the namespace check, Debian's INDI tools, and an
indiserver started and stopped by pid together with the drivers it started."""
import os
import signal
import subprocess
import time

PORT = "7624"
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")


def in_private_network():
    with open("/proc/self/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f if ":" in line]
    return names == ["lo"]


def run(*args, timeout=20, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr}")
    return result


def setprop(assignment):
    run("indi_setprop", "-p", PORT, "-t", "5", assignment)


def getprop(query, timeout=5):
    r = run("indi_getprop", "-p", PORT, "-t", str(timeout), "-1", query, timeout=timeout + 10,
            check=False)
    return r.stdout.strip() if r.returncode == 0 else None


def wait_for(expression, seconds=10):
    """indi_eval -w: true once the expression holds, false when it did not in time."""
    r = run("indi_eval", "-p", PORT, "-t", str(seconds), "-w", expression, timeout=seconds + 10,
            check=False)
    return r.returncode == 0


class Server:
    """indiserver with drivers; stopped by pid together with the drivers it started."""

    def __init__(self, drivers, ready_device, work, env=None):
        env = dict(os.environ, LSAN_OPTIONS="suppressions=" + SUPPRESSIONS, **(env or {}))
        self.log = open(os.path.join(work, "indiserver.log"), "w")
        self.proc = subprocess.Popen(["indiserver", "-p", PORT, "-r", "0"] + drivers, env=env,
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if getprop(f"{ready_device}.CONNECTION.CONNECT", timeout=1) is not None:
                return
            if self.proc.poll() is not None:
                break
        self.stop()
        raise AssertionError(f"indiserver with {drivers} did not come up")

    def children(self):
        out = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid:
                out.append(int(pid))
        return out

    def stop(self):
        drivers = self.children()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
        for pid in drivers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        for pid in drivers:
            while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                os.kill(pid, signal.SIGKILL)
        self.log.close()


