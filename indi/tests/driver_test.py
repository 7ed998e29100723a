#!/usr/bin/env python3
"""indi_telvane_ccd through Debian's own INDI tools (indi_getprop, indi_setprop, indi_eval),
the simulated VER2 behind it. Runs inside netns.sh: indiserver listens on all interfaces.

usage: driver_test.py <indi_telvane_ccd> <work dir>
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

from astropy.io import fits

from indi_testing import PORT, Server, getprop, in_private_network, run, setprop, wait_for

DRIVER = ""
WORK = ""
DEV = "Telvane CCD"


@unittest.skipUnless(in_private_network(), "starts indiserver: run through netns.sh")
class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server([DRIVER], DEV, WORK, {"TELVANE_SIMULATOR": "camdrv2"})
        setprop(f"{DEV}.CONNECTION.CONNECT=On")
        if not wait_for(f'"{DEV}.CONNECTION.CONNECT"==1 && "{DEV}.CCD_INFO.CCD_MAX_X">0'):
            cls.server.stop()
            raise AssertionError("the driver did not connect to the simulated camera")
        cls.shots = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def expose(self, seconds, timeout=30):
        """Starts an exposure and returns the FITS file of its BLOB as indi_getprop saved it."""
        DriverTest.shots += 1
        folder = os.path.join(WORK, f"shot{DriverTest.shots}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # indi_getprop saves BLOBs as device.property.element.format in its folder.
        getter = subprocess.Popen(["indi_getprop", "-p", PORT, "-t", str(timeout),
                                   f"{DEV}.CCD1.CCD1"], cwd=folder,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.3)  # its getProperties and enableBLOB reach the server first
            setprop(f"{DEV}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE={seconds}")
            getter.wait(timeout=timeout + 5)
        finally:
            if getter.poll() is None:
                getter.kill()
                getter.wait(timeout=5)
        path = os.path.join(folder, f"{DEV}.CCD1.CCD1.fits")
        self.assertTrue(os.path.exists(path), "no BLOB arrived")
        return path

    def check_fits(self, path, shape):
        r = run("fitsverify", "-q", path, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with fits.open(path) as hdul:
            data = hdul[0].data
            self.assertEqual(data.shape, shape)
            self.assertEqual(str(data.dtype), "uint16")
            self.assertGreater(int(data.max()), int(data.min()), "a flat frame")
            return hdul[0].header.copy(), data.copy()

    def test_a_properties_describe_the_camera(self):
        self.assertEqual(getprop(f"{DEV}.CCD_INFO.CCD_MAX_X"), "2048")
        self.assertEqual(getprop(f"{DEV}.CCD_INFO.CCD_MAX_Y"), "1536")
        self.assertEqual(getprop(f"{DEV}.READOUT_MODE.MODE_1"), "On")
        self.assertEqual(getprop(f"{DEV}.READOUT_MODE.MODE_3"), "Off")
        self.assertEqual(getprop(f"{DEV}.CCD_GAIN.GAIN"), "50")
        # The VER2 has no cooler: no temperature to read or set.
        self.assertIsNone(getprop(f"{DEV}.CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE", timeout=2))

    def test_b_full_frame_blob_is_valid_fits(self):
        header, _ = self.check_fits(self.expose(0.2), (1536, 2048))
        self.assertEqual(header["INSTRUME"], DEV)
        self.assertAlmostEqual(header["EXPTIME"], 0.2, places=3)
        self.assertAlmostEqual(header["PIXSIZE1"], 3.45, places=2)

    def test_c_binning_and_subframe(self):
        cases = [  # binning, frame in sensor pixels, expected image shape
            ("2;2", "0;0;2048;1536", (768, 1024)),
            ("1;1", "100;200;400;300", (300, 400)),
            ("2;2", "200;100;800;600", (300, 400)),
        ]
        for binning, frame, shape in cases:
            with self.subTest(binning=binning, frame=frame):
                setprop(f"{DEV}.CCD_BINNING.HOR_BIN;VER_BIN={binning}")
                setprop(f"{DEV}.CCD_FRAME.X;Y;WIDTH;HEIGHT={frame}")
                header, _ = self.check_fits(self.expose(0.1), shape)
                self.assertEqual(header["XBINNING"], int(binning[0]))
        # Binning 2 is the "2X2" readout mode, and choosing a mode sets its binning.
        setprop(f"{DEV}.CCD_BINNING.HOR_BIN;VER_BIN=2;2")
        self.assertTrue(wait_for(f'"{DEV}.READOUT_MODE.MODE_3"==1', 5))
        setprop(f"{DEV}.READOUT_MODE.MODE_1=On")
        self.assertTrue(wait_for(f'"{DEV}.CCD_BINNING.HOR_BIN"==1', 5))
        setprop(f"{DEV}.CCD_FRAME.X;Y;WIDTH;HEIGHT=0;0;2048;1536")

    def test_d_refused_requests_leave_the_driver_working(self):
        setprop(f"{DEV}.CCD_BINNING.HOR_BIN;VER_BIN=3;3")  # no mode bins 3x3
        self.assertTrue(wait_for(f'"{DEV}.CCD_BINNING._STATE"==3', 5))
        setprop(f"{DEV}.CCD_FRAME.X;Y;WIDTH;HEIGHT=0;0;4096;1536")  # wider than the sensor
        self.assertTrue(wait_for(f'"{DEV}.CCD_FRAME._STATE"==3', 5))
        self.assertEqual(getprop(f"{DEV}.CCD_BINNING.HOR_BIN"), "1")
        self.check_fits(self.expose(0.1), (1536, 2048))

    def test_e_abort_ends_a_long_exposure(self):
        setprop(f"{DEV}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=30")
        self.assertTrue(wait_for(f'"{DEV}.CCD_EXPOSURE._STATE"==2', 5))
        start = time.monotonic()
        setprop(f"{DEV}.CCD_ABORT_EXPOSURE.ABORT=On")
        self.assertTrue(wait_for(f'"{DEV}.CCD_EXPOSURE._STATE"!=2', 5))
        self.assertLess(time.monotonic() - start, 5)
        # The camera is free again at once.
        self.check_fits(self.expose(0.1), (1536, 2048))


if __name__ == "__main__":
    DRIVER, WORK = sys.argv[1], sys.argv[2]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
