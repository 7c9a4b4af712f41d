# The Windows build: the programs, the native window and the tests that need no POSIX system.
option(OSTRA_WIN32_WINDOW "Build the native Windows window (ostra-tool.exe)" ON)

enable_language(RC)
target_sources(ostra PRIVATE app/win32/ostra.rc)

if(OSTRA_WIN32_WINDOW)
  add_library(ostra_win32ui STATIC
    ui/win32/Win32Window.cpp ui/win32/DialogResource.cpp ui/win32/ScreenshotW32.cpp ui/win32/PellanAppW32.cpp
    resources/DialogTemplate.cpp resources/MainIcon.cpp)
  target_link_libraries(ostra_win32ui PUBLIC ostra_core comctl32 comdlg32 gdi32 user32)
  add_executable(ostra-tool WIN32 app/win32/main.cpp app/win32/ostra.rc)
  target_link_libraries(ostra-tool PRIVATE ostra_win32ui)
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
  tests/progress_layout_test.cpp
  tests/send_plan_test.cpp
  tests/image_layout_test.cpp
  tests/serial_logic_test.cpp
  tests/sim_scripted_port_test.cpp)
add_executable(ostra_tests ${OSTRA_WINDOWS_TESTS})
target_link_libraries(ostra_tests PRIVATE ostra_sim gtest gtest_main)
if(OSTRA_WIN32_WINDOW)
  file(GLOB OSTRA_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/*.cpp)
  target_sources(ostra_tests PRIVATE ${OSTRA_WIN32_TEST_SOURCES})
  target_link_libraries(ostra_tests PRIVATE ostra_win32ui)
endif()

enable_testing()
add_test(NAME windows_tests COMMAND ostra_tests)
