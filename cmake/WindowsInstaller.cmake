# ostra-setup-VERSION.exe beside the programs, made with NSIS (makensis runs on the build machine).
option(OSTRA_INSTALLER "Build the Windows installer (needs makensis)" ON)
if(NOT OSTRA_INSTALLER)
  return()
endif()
find_program(OSTRA_MAKENSIS makensis)
if(NOT OSTRA_MAKENSIS)
  message(FATAL_ERROR "makensis not found: install nsis, or configure with -DOSTRA_INSTALLER=OFF")
endif()

set(OSTRA_SETUP ${CMAKE_BINARY_DIR}/ostra-setup-${PROJECT_VERSION}.exe)
set(OSTRA_NSIS_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/windows/ostra.nsi)
# The manual: the README, with Windows line ends.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/README.txt
  COMMAND sed -i "s/$/\\r/" ${CMAKE_BINARY_DIR}/README.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_command(OUTPUT ${OSTRA_SETUP}
  COMMAND ${OSTRA_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBUILD=${CMAKE_BINARY_DIR}
          -DICON=${OSTRA_RC_GENERATED}/ostra.ico -DOUTFILE=${OSTRA_SETUP} ${OSTRA_NSIS_SCRIPT}
  DEPENDS ostra ostra-tool ${CMAKE_BINARY_DIR}/README.txt ${OSTRA_RC_GENERATED}/ostra.ico ${OSTRA_NSIS_SCRIPT}
  COMMENT "Installer ostra-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(ostra_installer ALL DEPENDS ${OSTRA_SETUP})
# Presses through the installer's pages to the Finish page's "Run" box (the round trip under wine).
add_executable(setup_finish_run tests/packaging/setup_finish_run.cpp)
