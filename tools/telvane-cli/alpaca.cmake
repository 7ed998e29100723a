# ASCOM cameras through Alpaca in `cameras` and `capture` (cmd_alpaca.cpp). alpaca/ is
# configured after tools/, so the wiring waits until the whole tree has been read.
set(TELVANE_CLI_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
function(telvane_cli_add_alpaca)
  if(NOT TARGET telvane_alpaca OR NOT TARGET telvane-alpaca-sim)
    message(STATUS "telvane-cli: no Alpaca client here; the ASCOM camera entries are left out")
    return()
  endif()
  target_sources(telvane-cli PRIVATE ${TELVANE_CLI_SOURCE_DIR}/cmd_alpaca.cpp)
  target_compile_definitions(telvane-cli PRIVATE TELVANE_CLI_ALPACA=1)
  target_link_libraries(telvane-cli PRIVATE telvane_alpaca)
  # --simulate starts the simulator found next to the program.
  add_dependencies(telvane-cli telvane-alpaca-sim)
  if(TELVANE_TESTS)
    add_test(NAME telvane_cli_alpaca_capture
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/alpaca/tests/cli_alpaca_test.py
                     $<TARGET_FILE:telvane-cli> ${CMAKE_BINARY_DIR}/alpaca_cli_test)
    set_tests_properties(telvane_cli_alpaca_capture PROPERTIES LABELS threaded TIMEOUT 300)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL telvane_cli_add_alpaca)
