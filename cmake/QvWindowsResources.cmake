# On Windows the host is a GUI program (no console window of its own) that carries the icon 101,
# the application manifest and the version block of runner/resources/Runner.rc, the same file the
# wine check compiles. The version block's company and legal entries are installation settings,
# given when the build is configured.
enable_language(RC)

set(QV_COMPANY_NAME "" CACHE STRING "CompanyName entry of the Windows version block")
set(QV_LEGAL_COPYRIGHT "" CACHE STRING "LegalCopyright entry of the Windows version block")

set(QV_RUNNER_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../runner/resources)
cmake_path(NORMAL_PATH QV_RUNNER_RESOURCES)

function(qv_windows_gui_program target)
  # The entries reach the resource compiler through a generated file that includes Runner.rc:
  # definitions on the command line lose their quotes on the way through windres.
  string(REPLACE "\"" "\"\"" company "${QV_COMPANY_NAME}")
  string(REPLACE "\"" "\"\"" legal "${QV_LEGAL_COPYRIGHT}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT
       "#define QV_COMPANY_NAME \"@company@\"\n#define QV_LEGAL_COPYRIGHT \"@legal@\"\n#include \"Runner.rc\"\n" @ONLY)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
  target_sources(${target} PRIVATE ${rc})
  # Runner.rc and the icon and manifest it names are found beside it.
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${QV_RUNNER_RESOURCES})
  # The manifest comes from the resource file; the Microsoft linker would add a second one.
  target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:MSVC>:/MANIFEST:NO>)
endfunction()
