# telvane_add_driver_library(<name> EXPORTS <table macro> SOURCES <files>...
#                            COMMON_EXPORTS <set>... [INCLUDE_DIRS <dirs>...])
#
# Builds one camera driver library: <name>_core, a static archive with the library's own
# sources and the shared export sources it asks for (COMMON_EXPORTS: common, exposure7,
# exposure8, close, setexpomode; see drivers/common/src/exports/), which tests link to call
# the exports directly; and lib<name>.so, that archive linked whole, exporting exactly the
# names of its table in telvane/camdrv_exports.h (EXPORTS, e.g. TELVANE_CAMDRV2_EXPORTS).
function(telvane_add_driver_library name)
  cmake_parse_arguments(D "" "EXPORTS" "SOURCES;COMMON_EXPORTS;INCLUDE_DIRS" ${ARGN})
  cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH common)
  set(export_sources)
  foreach(set IN LISTS D_COMMON_EXPORTS)
    if(set STREQUAL "common")
      list(APPEND export_sources ${common}/src/exports/common_exports.cpp)
    elseif(set STREQUAL "exposure7")
      list(APPEND export_sources ${common}/src/exports/exposure7_exports.cpp)
    elseif(set STREQUAL "exposure8")
      list(APPEND export_sources ${common}/src/exports/exposure8_exports.cpp)
    elseif(set STREQUAL "close")
      list(APPEND export_sources ${common}/src/exports/close_export.cpp)
    elseif(set STREQUAL "setexpomode")
      list(APPEND export_sources ${common}/src/exports/setexpomode_export.cpp)
    else()
      message(FATAL_ERROR "telvane_add_driver_library(${name}): unknown export set ${set}")
    endif()
  endforeach()

  add_library(${name}_core STATIC ${D_SOURCES} ${export_sources})
  target_include_directories(${name}_core PUBLIC ${D_INCLUDE_DIRS})
  target_link_libraries(${name}_core PUBLIC telvane_drivers_common Threads::Threads)
  set_target_properties(${name}_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  add_custom_command(
    OUTPUT ${map}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${common}/include
            -DTELVANE_LIBRARY_EXPORTS=${D_EXPORTS} ${common}/cmake/version_script.map.in
            -o ${map}
    DEPENDS ${common}/cmake/version_script.map.in ${common}/include/telvane/camdrv_exports.h
    COMMENT "Version script of lib${name}.so"
    VERBATIM)
  add_custom_target(${name}_version_script DEPENDS ${map})

  add_library(${name} SHARED ${common}/src/exports/library.cpp)
  add_dependencies(${name} ${name}_version_script)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_core>")
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE CXX
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map}
    # Installed beside libtelvane_sim.so, which it links.
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}")
  # Every symbol a driver uses must resolve at link time, not at a user's dlopen (left out
  # where clang keeps the sanitizer runtime out of shared libraries).
  target_link_options(${name} PRIVATE ${TELVANE_SHARED_LINK_OPTIONS})

  if(TARGET driver_conformance_tests)
    add_dependencies(driver_conformance_tests ${name})
  endif()

  # Next to libprocess, where the installed program's RUNPATH points.
  install(TARGETS ${name} LIBRARY DESTINATION lib/telvane)
endfunction()
