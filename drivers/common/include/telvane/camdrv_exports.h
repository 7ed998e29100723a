/* The export tables of the camera driver libraries: X(name, result, parameter list) rows.
 * One table per library lists everything it exports; it feeds the library's version script
 * (cmake/TelvaneDriver.cmake runs it through the preprocessor, so this header holds macros
 * only), the export tests and, through the BOUND tables, the bindings' symbol resolution.
 */
#ifndef TELVANE_CAMDRV_EXPORTS_H
#define TELVANE_CAMDRV_EXPORTS_H

/* X(name, result, parameter list) for the seventeen functions every library exports. */
#define TELVANE_CAMDRV_COMMON_EXPORTS(X)                                                  \
  X(OpenCamera, int, (int index))                                                       \
  X(checkdevice, int, (int index))                                                      \
  X(GetName, const char*, (void))                                                       \
  X(Copyright, const char*, (void))                                                     \
  X(PixSize, void, (int bin, double* width, double* height))                            \
  X(FrameSize, void, (int mode, int* width, int* height))                               \
  X(ShowOB, void, (int on))                                                             \
  X(SetColorMode, void, (int mode))                                                     \
  X(setgain, void, (int gain))                                                          \
  X(setoffset, void, (int offset))                                                      \
  X(SetBufferMode, void, (int mode))                                                    \
  X(Exposure, int,                                                                      \
    (int exposureMs, int xStart, int yStart, int width, int height, int binning,        \
     int option))                                                                       \
  X(ThreadExposure, int,                                                                \
    (int exposureMs, int xStart, int yStart, int width, int height, int binning,        \
     int option))                                                                       \
  X(IsExposing, int, (void))                                                            \
  X(CancelExposure, void, (void))                                                       \
  X(GetBuffer, void, (void* destination, int count))                                    \
  X(getbufptr, uint16_t*, (void))

/* setexpomode: libcamdrv2, libcamdrv6, libcamdrv6b and libcamdrv6p. */
#define TELVANE_CAMDRV_SETEXPOMODE_EXPORT(X) X(setexpomode, void, (int mode))

/* Extras of libcamdrv2.so (VER2). */
#define TELVANE_CAMDRV2_EXTRA_EXPORTS(X)                                                  \
  TELVANE_CAMDRV_SETEXPOMODE_EXPORT(X)                                                  \
  X(SetDelayParameters, void, (int first, int second))

/* CloseCamera exists in every library except libcamdrv2.so. */
#define TELVANE_CAMDRV_CLOSE_EXPORT(X) X(CloseCamera, void, (void))

/* libcamdrv6b.so takes horizontal and vertical binning: eight exposure arguments. */
#define TELVANE_CAMDRV_EXPOSURE8_EXPORTS(X)                                               \
  X(Exposure, int,                                                                      \
    (int exposureMs, int xStart, int yStart, int width, int height, int binning,        \
     int verticalBinning, int option))                                                  \
  X(ThreadExposure, int,                                                                \
    (int exposureMs, int xStart, int yStart, int width, int height, int binning,        \
     int verticalBinning, int option))

/* ---- per library ---- */

/* libcamdrv2.so: every export, and what the VER2 binding resolves beyond the common set. */
#define TELVANE_CAMDRV2_EXPORTS(X) TELVANE_CAMDRV_COMMON_EXPORTS(X) TELVANE_CAMDRV2_EXTRA_EXPORTS(X)
#define TELVANE_CAMDRV2_BOUND(X) TELVANE_CAMDRV_SETEXPOMODE_EXPORT(X)

/* Guide (libcamdrv6.so and libcamdrv6b.so): guide relay pulse, always 1. */
#define TELVANE_CAMDRV_GUIDE_EXPORT(X) X(Guide, int, (int x, int y))
/* libcamdrv6.so: every export; the VAV6 binding resolves setexpomode beyond the common set. */
#define TELVANE_CAMDRV6_EXPORTS(X) TELVANE_CAMDRV_COMMON_EXPORTS(X) TELVANE_CAMDRV_SETEXPOMODE_EXPORT(X) TELVANE_CAMDRV_CLOSE_EXPORT(X) TELVANE_CAMDRV_GUIDE_EXPORT(X)
/* libcamdrv6b.so: the same names; its Exposure and ThreadExposure are the eight-argument ones
 * of TELVANE_CAMDRV_EXPOSURE8_EXPORTS. */
#define TELVANE_CAMDRV6B_EXPORTS(X) TELVANE_CAMDRV6_EXPORTS(X)

#endif /* TELVANE_CAMDRV_EXPORTS_H */
