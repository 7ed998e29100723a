target_sources(telvane-cli PRIVATE cmd_camera.cpp)

# cameras / capture: the camera registry and bindings, the capture thread, and the simulated
# bus (--simulate). The driver libraries are not linked: the bindings dlopen them at run time
# from <build>/lib, so building the CLI also builds them.
target_link_libraries(telvane-cli PRIVATE telvane_cameras telvane_capture telvane_sim)
if(TARGET camdrv2)
  add_dependencies(telvane-cli camdrv2)
endif()

if(TELVANE_TESTS AND TARGET camdrv2)
  # Runs the built program against the simulated camera: listing, captures, naming, usage
  # errors and Ctrl-C. The capture thread and the driver's readout thread both run.
  add_test(NAME telvane_cli_camera_commands
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cameras/tests/cli_camera_test.py
                   $<TARGET_FILE:telvane-cli> ${CMAKE_CURRENT_BINARY_DIR}/camera_cli_test)
  set_tests_properties(telvane_cli_camera_commands PROPERTIES LABELS threaded TIMEOUT 300)
endif()

if(TELVANE_TESTS AND TARGET camdrv2)
  # The capture command in-process against the simulated VER2, with faults injected below
  # the driver through the simulated device.
  add_executable(cli_capture_faults_test ${CMAKE_CURRENT_LIST_DIR}/tests/capture_faults_test.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/cmd_camera.cpp)
  target_include_directories(cli_capture_faults_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(cli_capture_faults_test PRIVATE telvane_cameras telvane_capture telvane_sim
                        GTest::gtest_main)
  add_dependencies(cli_capture_faults_test camdrv2)
  gtest_discover_tests(cli_capture_faults_test PROPERTIES LABELS threaded TIMEOUT 300)
endif()
