#!/usr/bin/env python3
"""telvane-cli capture --indi against Debian's indi_simulator_ccd: the capture thread, the
FITS writer and the INDI camera together. Runs inside netns.sh.

usage: cli_indi_test.py <telvane-cli> <work dir>
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

from astropy.io import fits

from indi_testing import PORT, Server, in_private_network, run

CLI = ""
WORK = ""
CCD = f"localhost:{PORT}/CCD Simulator"


def capture(*args, timeout=120):
    return subprocess.run([CLI, "capture"] + list(args), capture_output=True, text=True,
                          timeout=timeout)


@unittest.skipUnless(in_private_network(), "starts indiserver: run through netns.sh")
class CliIndiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(["indi_simulator_ccd"], "CCD Simulator", WORK)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def folder(self, name):
        path = os.path.join(WORK, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def test_captures_are_saved_as_fits(self):
        cases = [  # mode, exposure ms, count, image shape
            ("1", "1000", "1", (1024, 1280)),
            ("2", "200", "2", (512, 640)),
        ]
        for mode, ms, count, shape in cases:
            with self.subTest(mode=mode):
                out = os.path.join(self.folder(f"mode{mode}"), "SIM.FIT")
                start = time.monotonic()
                r = capture("--indi", CCD, "--mode", mode, "--exposure", ms, "--count", count,
                            "--out", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                files = r.stdout.split()
                self.assertEqual(len(files), int(count))
                self.assertGreaterEqual(time.monotonic() - start, int(ms) * int(count) / 1000)
                for name in files:
                    v = run("fitsverify", "-q", name, check=False)
                    self.assertEqual(v.returncode, 0, v.stdout)
                    with fits.open(name) as hdul:
                        data = hdul[0].data
                        self.assertEqual(data.shape, shape)
                        self.assertGreater(int(data.max()), int(data.min()))
                        self.assertEqual(hdul[0].header["CAMERA"], "CCD Simulator")
                        self.assertAlmostEqual(float(hdul[0].header["EXPOSURE"]),
                                               int(ms) / 1000, places=3)

    def test_failures_are_reported(self):
        out = os.path.join(self.folder("errors"), "X.FIT")
        cases = [  # --indi value, exit status, message on stderr
            (f"localhost:{int(PORT) + 1}/CCD Simulator", 1, "cannot reach the INDI server"),
            (f"localhost:{PORT}/No Camera", 1, "has no device 'No Camera'"),
            ("localhost:99999/CCD Simulator", 1, "the port must be a number"),
            ("", 2, "--indi needs a value"),
        ]
        for address, status, message in cases:
            with self.subTest(address=address):
                r = capture("--indi", address, "--mode", "1", "--exposure", "10", "--count", "1",
                            "--out", out, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
        # The simulator has four modes.
        r = capture("--indi", CCD, "--mode", "5", "--exposure", "10", "--count", "1",
                    "--out", out, timeout=60)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("has modes 1..4", r.stderr)


if __name__ == "__main__":
    CLI, WORK = sys.argv[1], sys.argv[2]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
