# Installs the build into a scratch prefix and checks that the programs, the
# manual pages and the README land where the README says, and that the
# installed programs run. Run by ctest as: cmake -DBUILD_DIR=... -DPREFIX=... -P
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(tool packsplit partweld deltaweld packjoin)
  foreach(file bin/${tool} share/man/man1/${tool}.1)
    if(NOT EXISTS "${PREFIX}/${file}")
      message(FATAL_ERROR "missing after install: ${file}")
    endif()
  endforeach()
  execute_process(COMMAND "${PREFIX}/bin/${tool}" --version OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${tool} [0-9]+\\.[0-9]+")
    message(FATAL_ERROR "installed ${tool} --version gave ${status}: ${out}")
  endif()
endforeach()
file(GLOB readme "${PREFIX}/share/doc/*/README.md")
if(NOT readme)
  message(FATAL_ERROR "missing after install: share/doc/*/README.md")
endif()
