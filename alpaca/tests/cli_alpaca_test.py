#!/usr/bin/python3
"""telvane-cli with the Alpaca camera: `cameras --simulate` lists the simulator's camera as
"ASCOM Camera <URL>", `capture` from it writes FITS files that fitsverify and astropy accept,
and a dead URL fails cleanly. Every run has a timeout; the CLI stops its simulator itself.

usage: cli_alpaca_test.py <telvane-cli> <work folder>
"""
import os
import re
import shutil
import subprocess
import sys

cli, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def run(*args, timeout=120):
    return subprocess.run([cli, *args], capture_output=True, text=True, timeout=timeout)


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


r = run("cameras", "--simulate")
check(r.returncode == 0, "cameras --simulate exits 0")
ascom = [l for l in r.stdout.splitlines() if "ASCOM Camera http://127.0.0.1:" in l]
check(len(ascom) == 1, "cameras --simulate lists one ASCOM camera: " + r.stdout.strip())
number = ascom[0].split(":")[0] if ascom else "0"

# A plain listing sends nothing anywhere and has no ASCOM entry.
r = run("cameras")
check("ASCOM" not in r.stdout, "cameras without --simulate has no ASCOM entry")

base = os.path.join(work, "ascom.FIT")
for camera in (number, "ASCOM Camera"):
    r = run("capture", "--simulate", "--camera", camera, "--mode", "2", "--exposure", "200",
            "--count", "2", "--out", base)
    check(r.returncode == 0, "capture --camera '%s' exits 0 (%s)" % (camera, r.stderr.strip()))
    files = r.stdout.split()
    check(len(files) == 2, "two files named: %s" % files)
    for f in files:
        v = subprocess.run(["/usr/bin/fitsverify", "-q", f], capture_output=True, text=True,
                           timeout=60)
        check(v.returncode == 0 and "verification OK" in v.stdout + v.stderr,
              "fitsverify accepts %s: %s" % (os.path.basename(f), (v.stdout + v.stderr).strip()))
        header = open(f, "rb").read(2880).decode("ascii")
        check("ASCOM Camera" in header, "CAMERA card names the ASCOM camera")
        temp = re.search(r"TEMPERAT= '([^']*)'", header)
        check(temp is not None and temp.group(1).endswith("degC"),
              "TEMPERAT card in ASCII degC: %s" % (temp.group(1) if temp else None))

probe = """
import sys
from astropy.io import fits
d = fits.getdata(sys.argv[1])
print(d.shape[1], d.shape[0], int(d.max()) > int(d.min()))
"""
r = subprocess.run(["/usr/bin/python3", "-c", probe, files[0]], capture_output=True, text=True,
                   timeout=120)
check(r.stdout.split() == ["800", "600", "True"], "astropy reads 800 x 600 of sky: " + r.stdout + r.stderr)

# A URL where nothing answers: a clear error, no hang.
r = run("capture", "--camera", "http://127.0.0.1:9/api/v1/camera/0", "--mode", "1",
        "--exposure", "10", "--count", "1", "--out", base, timeout=60)
check(r.returncode == 1 and "does not answer" in r.stderr, "dead URL fails: " + r.stderr.strip())
r = run("capture", "--camera", "ASCOM Camera", "--mode", "1", "--exposure", "10", "--count", "1",
        "--out", base, timeout=60)
check(r.returncode == 1 and "no ASCOM camera" in r.stderr, "no ASCOM camera without --simulate")

sys.exit(1 if failures else 0)
