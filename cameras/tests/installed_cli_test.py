"""The installed program: install the build into a temporary prefix and capture one frame
from the simulator with the installed telvane-cli, nothing taken from the build tree.

usage: installed_cli_test.py <cmake> <build dir> <scratch folder>
"""
import os
import shutil
import subprocess
import sys
import unittest

CMAKE, BUILD, WORK = sys.argv[1:4]
PREFIX = os.path.join(WORK, "prefix")
FRAME_BYTES = 2048 * 1536 * 2  # trimmed full-resolution VER2 frame, 16-bit
RECORD = 2880


class InstalledProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)

    def env(self):
        env = dict(os.environ)
        # Only the installed RUNPATH may find the libraries.
        for name in ("TELVANE_SIMULATOR", "LD_LIBRARY_PATH", "TELVANE_SIM_FAULTS"):
            env.pop(name, None)
        return env

    def test_installs_what_the_program_loads(self):
        for path in ("bin/telvane-cli", "lib/telvane/libcamdrv2.so", "lib/telvane/libprocess.so",
                     "lib/telvane/libtelvane_sim.so", "lib/udev/rules.d/60-telvane.rules"):
            self.assertTrue(os.path.exists(os.path.join(PREFIX, path)), path)

    def test_captures_one_frame_from_the_simulator(self):
        cli = os.path.join(PREFIX, "bin", "telvane-cli")
        listed = subprocess.run([cli, "cameras", "--simulate=camdrv2"], capture_output=True,
                                text=True, timeout=60, env=self.env(), cwd=WORK)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("1: 3.3 MPix Camera device 0", listed.stdout)

        out = os.path.join(WORK, "frame.FIT")
        done = subprocess.run([cli, "capture", "--simulate=camdrv2", "--camera", "1", "--mode", "1",
                               "--exposure", "10", "--count", "1", "--out", out],
                              capture_output=True, text=True, timeout=120, env=self.env(),
                              cwd=WORK)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        saved = os.path.join(WORK, "frame_00000.FIT")
        self.assertTrue(os.path.exists(saved), done.stdout + done.stderr)
        size = os.path.getsize(saved)
        self.assertEqual(size % RECORD, 0)
        self.assertGreaterEqual(size, FRAME_BYTES)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
