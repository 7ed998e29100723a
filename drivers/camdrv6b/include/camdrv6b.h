/* libcamdrv6b.so: the DAV6/255 camera driver. Exports the names of the common driver-library
 * set of telvane/camdrv_api.h plus setexpomode, CloseCamera and Guide
 * (TELVANE_CAMDRV6B_EXPORTS); its Exposure and ThreadExposure take eight arguments
 * (TELVANE_CAMDRV_EXPOSURE8_EXPORTS): exposure ms, x start, y start, width, height,
 * horizontal binning, vertical binning, exposure option.
 *
 * DAV6/255 specifics a host needs:
 * - Exposure returns 1 when the frame is in the buffer, ThreadExposure 0 when started; both
 *   return 9 when refused (no camera, an exposure running, a binning other than 1 and 2, a
 *   region that does not fit, or the camera did not take the start).
 * - FrameSize modes: 1 full resolution, 2 both halved, 3 height halved.
 * - Guide(x, y): pulses the guide relays for 2 x (|x| + |y|) (16 bits) in the directions of
 *   the signs; always returns 1.
 */
#ifndef TELVANE_CAMDRV6B_H
#define TELVANE_CAMDRV6B_H

#include "telvane/camdrv_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Function-pointer types of the eight-argument pair: camdrv6b_Exposure_fn, ... */
#define TELVANE_CAMDRV6B_TYPEDEF(name, result, params) typedef result(*camdrv6b_##name##_fn) params;
TELVANE_CAMDRV_EXPOSURE8_EXPORTS(TELVANE_CAMDRV6B_TYPEDEF)
#undef TELVANE_CAMDRV6B_TYPEDEF

#ifdef __cplusplus
}
#endif

#endif /* TELVANE_CAMDRV6B_H */
