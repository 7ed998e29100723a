# script: compiles and runs a script file headless (or prints its assembly listing), with the
# script window's controller; --camera drives a camera through its camera commands.
target_sources(telvane-cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cmd_script.cpp)
target_link_libraries(telvane-cli PRIVATE telvane_script telvane_windows_core telvane_cameras telvane_capture
                      telvane_sim)
