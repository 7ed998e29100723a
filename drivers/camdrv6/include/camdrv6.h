/* libcamdrv6.so: the VAV6 camera driver. Exports the common driver-library set of
 * telvane/camdrv_api.h plus setexpomode, CloseCamera and Guide.
 *
 * VAV6 specifics a host needs:
 * - Exposure returns 1 when the frame is in the buffer, ThreadExposure 0 when started; both
 *   return 9 when refused (no camera, an exposure running, binning other than 1 and 2, a
 *   region that does not fit, or the camera did not take the start). The start goes out
 *   from the call itself in both.
 * - FrameSize modes: 1 full resolution, 2 binned 2x2.
 * - Guide(x, y): pulses the guide relays for 2 x (|x| + |y|) (16 bits) in the directions of
 *   the signs; always returns 1.
 * - CloseCamera only closes the device; a running readout then fails.
 */
#ifndef TELVANE_CAMDRV6_H
#define TELVANE_CAMDRV6_H

#include "telvane/camdrv_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELVANE_CAMDRV_DECLARE(name, result, params) \
  __attribute__((visibility("default"))) result name params;
TELVANE_CAMDRV6_EXPORTS(TELVANE_CAMDRV_DECLARE)
#undef TELVANE_CAMDRV_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* TELVANE_CAMDRV6_H */
