"""telvane-cli script: what it reads, and the camera commands against the simulated VER2.

usage: cli_script_test.py <telvane-cli> <scratch folder>

The FITS files SaveFit writes are checked by fitsverify and read back with astropy (Debian's
/usr/bin/python3) when those are installed.
"""
import datetime
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

CLI = sys.argv[1]
WORK = sys.argv[2]
RECORD = 2880
DEBIAN_PYTHON = "/usr/bin/python3"


def run(*args, cwd=None, timeout=120, stdin=subprocess.DEVNULL):
    env = dict(os.environ)
    env.pop("TELVANE_SIMULATOR", None)
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout, env=env,
                          cwd=cwd, stdin=stdin)


def header(path):
    with open(path, "rb") as f:
        record = f.read(RECORD).decode("ascii")
    cards = [record[k:k + 80] for k in range(0, RECORD, 80)]
    values = {}
    for card in cards:
        if card[8:10] == "= ":
            values[card[:8].rstrip()] = card[10:].strip().strip("'")
    return cards, values


def has_astropy():
    if not os.path.exists(DEBIAN_PYTHON):
        return False
    return subprocess.run([DEBIAN_PYTHON, "-c", "import astropy.io.fits"], capture_output=True).returncode == 0


class ScriptFiles(unittest.TestCase):
    """Paths that are no script file are refused before anything is read."""

    def setUp(self):
        self.dir = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def test_refuses_what_is_not_a_bounded_regular_file(self):
        huge = os.path.join(self.dir, "huge.tvs")
        with open(huge, "wb") as f:  # sparse: 17 MiB that cost no disk
            f.truncate(17 << 20)
        fifo = os.path.join(self.dir, "fifo.tvs")
        os.mkfifo(fifo)
        cases = [
            (self.dir, "is not a regular file"),
            ("/dev/zero", "is not a regular file"),
            (fifo, "is not a regular file"),
            (huge, "is larger than 16 MiB"),
            (os.path.join(self.dir, "missing.tvs"), "cannot read"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                start = time.monotonic()
                r = run("script", path, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertLess(time.monotonic() - start, 10)

    def test_a_nul_byte_is_a_compile_error_on_its_line(self):
        path = os.path.join(self.dir, "nul.tvs")
        with open(path, "wb") as f:
            f.write(b'PRINT "a"\r\nPRINT "b"\x00\r\nPRINT "c"\r\n')
        r = run("script", path)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, "")
        self.assertIn("ERROR Line 2: NUL character in the text", r.stderr)


class CameraScripts(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def script(self, text, name="run.tvs"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(text.replace("\n", "\r\n").encode())
        return path

    def test_camera_commands_expose_and_save_a_valid_fits_file(self):
        path = self.script('SetMode(3)\nSetGain(150)\nSetOffset(-5)\nexposure(1500)\n'
                           'SaveFit("m3.fit")\nPRINT "saved"\n')
        start = datetime.datetime.now(datetime.timezone.utc)
        r = run("script", "--simulate=camdrv2", "--camera", "1", path, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "saved\n")
        fit = os.path.join(self.dir, "m3.fit")
        cards, values = header(fit)
        self.assertEqual(cards[16].rstrip(), "END")
        self.assertTrue(all(c == " " * 80 for c in cards[17:]))
        # The binned mode's geometry, and exactly its pixels padded to whole records.
        self.assertEqual((values["NAXIS1"], values["NAXIS2"]), ("1024", "768"))
        self.assertEqual(os.path.getsize(fit), RECORD + -(-1024 * 768 * 2 // RECORD) * RECORD)
        self.assertEqual((values["EXPTIME"], values["GAIN"], values["OFFSET"]), ("1.5000", "100%", "60"))
        self.assertEqual(values["TIMESYS"], "UTC")
        obs = datetime.datetime.strptime(values["DATE-OBS"], "%Y-%m-%dT%H:%M:%S.0").replace(
            tzinfo=datetime.timezone.utc)
        self.assertLess(abs((obs - start).total_seconds()), 5)

        if shutil.which("fitsverify"):
            v = subprocess.run(["fitsverify", "-q", fit], capture_output=True, text=True)
            self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
            self.assertIn("verification OK", v.stdout)
        if has_astropy():
            a = subprocess.run([DEBIAN_PYTHON, "-c",
                                "import sys; from astropy.io import fits\n"
                                "h = fits.open(sys.argv[1])[0]\n"
                                "print(h.data.shape, h.data.dtype, h.header['DATE-OBS'], int(h.data.max()) > 0)",
                                fit], capture_output=True, text=True)
            self.assertEqual(a.returncode, 0, a.stderr)
            self.assertEqual(a.stdout.split()[:3], ["(768,", "1024)", "uint16"])
            self.assertEqual(a.stdout.split()[-1], "True")

    def test_without_a_camera_the_commands_do_not_exist(self):
        path = self.script('PRINT 1\nexposure(10)\n')
        r = run("script", path)
        self.assertEqual(r.returncode, 2)
        self.assertIn("ERROR Line 2: Unknown function with such parameters", r.stderr)

    def test_command_messages_and_usage_errors(self):
        cases = [
            (["--simulate=camdrv2", "--camera", "1", self.script('SetMode(0)\nPRINT "no"\n', "a.tvs")], 3, "",
             "ERROR: Setmode parameter out of boundaries"),
            (["--simulate=camdrv2", "--camera", "1", self.script('SaveFit("x.fit")\nPRINT "no"\n', "b.tvs")], 3, "",
             "SaveFIT : make exposure first"),
            (["--simulate=camdrv2", "--camera", "3", self.script('PRINT 1\n', "c.tvs")], 1, "", "no camera entry '3'"),
            (["--simulate=camdrv7", "--camera", "1", self.script('PRINT 1\n', "d.tvs")], 2, "",
             "unknown simulated camera library: camdrv7"),
        ]
        for args, code, out, message in cases:
            with self.subTest(args=args):
                r = run("script", *args, cwd=self.dir)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stdout, out)
                self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.fit")))

    def test_ctrl_c_cancels_a_long_exposure(self):
        path = self.script('PRINT "go"\nexposure(600000)\nPRINT "after"\n')
        env = dict(os.environ)
        env.pop("TELVANE_SIMULATOR", None)
        p = subprocess.Popen([CLI, "script", "--simulate=camdrv2", "--camera", "1", path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, cwd=self.dir)
        try:
            self.assertEqual(p.stdout.readline(), "go\n")  # the exposure starts right after
            time.sleep(0.5)
            start = time.monotonic()
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(out, "")
        self.assertLess(time.monotonic() - start, 30)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
