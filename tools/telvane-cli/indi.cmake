# capture --indi host:port/device: an INDI camera instead of one of ours, when the INDI
# module can be built here.
include(${PROJECT_SOURCE_DIR}/indi/detect.cmake)
if(TELVANE_INDI_AVAILABLE)
  target_sources(telvane-cli PRIVATE cmd_indi.cpp)
  # telvane_indi is defined later (indi/ comes after tools/); CMake resolves it at the end.
  target_link_libraries(telvane-cli PRIVATE telvane_indi)
  target_compile_definitions(telvane-cli PRIVATE TELVANE_CLI_INDI)
endif()
