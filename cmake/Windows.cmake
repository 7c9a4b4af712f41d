# The Windows build: the programs, the native window and the tests that need no POSIX system.
option(OSTRA_WIN32_WINDOW "Build the native Windows window (ostra-tool.exe)" ON)

enable_language(RC)
# The device list (SetupAPI) names the USB adapter behind each COM port.
target_link_libraries(ostra_core PUBLIC setupapi cfgmgr32 user32)

# Icon 147 and the station window's icon as .ico files for the resource script, drawn by the
# windows' own code: a small program built with the build machine's compiler and run there.
find_program(OSTRA_HOST_CXX NAMES c++ g++ REQUIRED)
set(OSTRA_RC_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(OSTRA_ICON_TOOL ${CMAKE_BINARY_DIR}/host/ostra-icon-ico)
set(OSTRA_ICON_TOOL_SOURCES
  ${CMAKE_SOURCE_DIR}/packaging/icon/icon_ico_main.cpp ${CMAKE_SOURCE_DIR}/resources/IconFile.cpp
  ${CMAKE_SOURCE_DIR}/resources/MainIcon.cpp ${CMAKE_SOURCE_DIR}/resources/StationIcon.cpp)
add_custom_command(OUTPUT ${OSTRA_ICON_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${OSTRA_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -I${CMAKE_SOURCE_DIR} ${OSTRA_ICON_TOOL_SOURCES}
          -o ${OSTRA_ICON_TOOL}
  DEPENDS ${OSTRA_ICON_TOOL_SOURCES} ${CMAKE_SOURCE_DIR}/resources/IconFile.h ${CMAKE_SOURCE_DIR}/resources/MainIcon.h
          ${CMAKE_SOURCE_DIR}/resources/StationIcon.h ${CMAKE_SOURCE_DIR}/resources/IconPaint.h
  COMMENT "Icon writer for the build machine"
  VERBATIM)
add_custom_command(OUTPUT ${OSTRA_RC_GENERATED}/ostra.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTRA_RC_GENERATED}
  COMMAND ${OSTRA_ICON_TOOL} ${OSTRA_RC_GENERATED}/ostra.ico
  DEPENDS ${OSTRA_ICON_TOOL}
  VERBATIM)
add_custom_command(OUTPUT ${OSTRA_RC_GENERATED}/station.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTRA_RC_GENERATED}
  COMMAND ${OSTRA_ICON_TOOL} --station ${OSTRA_RC_GENERATED}/station.ico
  DEPENDS ${OSTRA_ICON_TOOL}
  VERBATIM)
add_custom_target(ostra_rc_inputs DEPENDS ${OSTRA_RC_GENERATED}/ostra.ico ${OSTRA_RC_GENERATED}/station.ico)
configure_file(app/win32/version.h.in ${OSTRA_RC_GENERATED}/ostra_version.h @ONLY)
set_source_files_properties(app/win32/ostra.rc PROPERTIES
  INCLUDE_DIRECTORIES "${OSTRA_RC_GENERATED};${CMAKE_SOURCE_DIR}/app/win32"
  OBJECT_DEPENDS "${OSTRA_RC_GENERATED}/ostra.ico;${OSTRA_RC_GENERATED}/station.ico;${CMAKE_SOURCE_DIR}/app/win32/ostra.manifest;${CMAKE_SOURCE_DIR}/app/win32/ostra-tool.manifest")
# Each program: the resources with its own description (OSTRA_RC_PROGRAM, see ostra.rc).
function(ostra_windows_resources target program)
  target_sources(${target} PRIVATE app/win32/ostra.rc)
  target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:OSTRA_RC_PROGRAM=${program}>)
  add_dependencies(${target} ostra_rc_inputs)
endfunction()
ostra_windows_resources(ostra 1)
ostra_windows_resources(ostra-mkimage 3)

if(OSTRA_WIN32_WINDOW)
  add_library(ostra_win32ui STATIC
    ui/win32/Win32Window.cpp ui/win32/DialogResource.cpp ui/win32/PellanAppW32.cpp ui/win32/WindowProgramW32.cpp
    ui/win32/StationWindowW32.cpp
    resources/DialogTemplate.cpp resources/MainIcon.cpp resources/StationIcon.cpp resources/IconFile.cpp)
  target_link_libraries(ostra_win32ui PUBLIC ostra_core comctl32 comdlg32 gdi32 user32)
  add_executable(ostra-tool WIN32 ui/win32/main.cpp)
  target_link_libraries(ostra-tool PRIVATE ostra_win32ui)
  ostra_windows_resources(ostra-tool 2)
  # The window with the screenshot hook (screenshots, the window's download under wine); a test
  # program, not shipped.
  add_library(ostra_win32shot STATIC tools/shot/ScreenshotW32.cpp tools/shot/StationProbeW32.cpp)
  target_link_libraries(ostra_win32shot PUBLIC ostra_win32ui)
  add_executable(ostra-tool-shot WIN32 tools/shot/shot_w32.cpp)
  target_link_libraries(ostra-tool-shot PRIVATE ostra_win32shot)
  ostra_windows_resources(ostra-tool-shot 2)
  include(cmake/WindowsInstaller.cmake)
endif()

# Google Test from the sources Debian ships, built with this compiler.
set(OSTRA_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "Google Test sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${OSTRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The tests that run without ptys, child processes or the simulator.
set(OSTRA_WINDOWS_TESTS
  tests/settings_test.cpp
  tests/os_textfile_test.cpp
  tests/scramble_test.cpp
  tests/sha256_test.cpp
  tests/progress_layout_test.cpp
  tests/send_plan_test.cpp
  tests/image_layout_test.cpp
  tests/serial_logic_test.cpp
  tests/serial_device_ids_test.cpp
  tests/serial_position_test.cpp
  tests/sim_scripted_port_test.cpp)
add_executable(ostra_tests ${OSTRA_WINDOWS_TESTS})
target_link_libraries(ostra_tests PRIVATE ostra_sim gtest gtest_main)
if(OSTRA_WIN32_WINDOW)
  file(GLOB OSTRA_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/*.cpp)
  target_sources(ostra_tests PRIVATE ${OSTRA_WIN32_TEST_SOURCES})
  target_link_libraries(ostra_tests PRIVATE ostra_win32shot)
endif()

enable_testing()
add_test(NAME windows_tests COMMAND ostra_tests)
