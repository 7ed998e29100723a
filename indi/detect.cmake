# Whether this machine can build the INDI module: sets TELVANE_INDI_AVAILABLE, and
# TELVANE_INDI_INCLUDE_DIRS, TELVANE_INDICLIENT_LIB, TELVANE_INDIDRIVER_LIB for its users.
# Included by indi/ and by telvane-cli, which is configured before indi/ (each in its own
# directory scope, so each runs the checks; the library paths are cached).
pkg_check_modules(TELVANE_INDI QUIET libindi)
# The shared libindiclient from the same package: the static one needs libnova, which
# Debian ships without a development link.
find_library(TELVANE_INDICLIENT_LIB NAMES indiclient)
find_library(TELVANE_INDIDRIVER_LIB NAMES indidriver)
pkg_check_modules(TELVANE_INDI_CFITSIO QUIET IMPORTED_TARGET cfitsio)
if(TELVANE_INDI_FOUND AND TELVANE_INDICLIENT_LIB AND TELVANE_INDIDRIVER_LIB
   AND TELVANE_INDI_CFITSIO_FOUND)
  set(TELVANE_INDI_AVAILABLE ON)
else()
  set(TELVANE_INDI_AVAILABLE OFF)
endif()
