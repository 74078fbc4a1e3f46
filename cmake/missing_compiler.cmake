# Included by the toolchain files: stops the configure with our message
# alone when the compiler is missing. CMake goes on after a toolchain
# file's fatal error, finds neither the build tool nor the compiler and
# says so, which sends a newcomer after the wrong thing; a stand-in for
# each keeps it quiet.
macro(linecount_missing_compiler compiler package)
  set(CMAKE_MAKE_PROGRAM make)
  set(CMAKE_CXX_COMPILER ${compiler})
  message(FATAL_ERROR "No ${compiler} (apt-get install -y ${package}).")
endmacro()
