# Makes the Debian package of the build with cpack, unpacks it with
# dpkg-deb and checks what it holds: the programs, their gzipped manual
# pages and the README below /usr, the control fields (the project's
# version, a Depends line with libpng), root as the owner of every file, and
# that the unpacked programs give the build's --version and, on the bundled
# examples, byte for byte the output trees of the build's programs.
# Everything happens in a fresh temporary directory below the build tree
# that is removed at the end, after a failure too. Run by ctest as:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -P deb_package_check.cmake
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  # Matched by the test's SKIP_REGULAR_EXPRESSION.
  message("dpkg-deb not found: the Debian package is not checked")
  return()
endif()

# In the build tree rather than /tmp, which may be mounted noexec.
execute_process(COMMAND mktemp -d "${BUILD_DIR}/deb-package-check.XXXXXX"
                OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${tmp}")
  message(FATAL_ERROR "mktemp -d failed: ${status}")
endif()

function(fail text)
  file(REMOVE_RECURSE "${tmp}")
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command and leaves its output in run_out; on failure removes the
# temporary directory and stops with the output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    fail("${what} failed (${status}):\n${out}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "." "\\." version_re "${VERSION}")
run("cpack" "${CMAKE_CPACK_COMMAND}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${tmp}/package")
run("dpkg --print-architecture" dpkg --print-architecture)
string(STRIP "${run_out}" arch)
set(name "partsuite_${VERSION}_${arch}.deb")
file(GLOB made RELATIVE "${tmp}/package" "${tmp}/package/*.deb")
if(NOT made STREQUAL name)
  fail("cpack made '${made}', not ${name}")
endif()
set(deb "${tmp}/package/${name}")

run("dpkg-deb -f" "${DPKG_DEB}" -f "${deb}" Package Version Depends)
if(NOT run_out MATCHES "(^|\n)Package: partsuite\n"
   OR NOT run_out MATCHES "(^|\n)Version: ${version_re}\n"
   OR NOT run_out MATCHES "(^|\n)Depends: ([^\n]*, )?libpng16-16[ ,\n]")
  fail("control fields of ${name} lack Package: partsuite, Version: ${VERSION} or a Depends on libpng16-16:\n${run_out}")
endif()
message("${run_out}")

run("dpkg-deb -c" "${DPKG_DEB}" -c "${deb}")
string(REGEX MATCHALL "[^\n]+" entries "${run_out}")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^[^ ]+ root/root ")
    fail("not owned by root/root in ${name}: ${entry}")
  endif()
endforeach()

set(root "${tmp}/root")
run("dpkg-deb -x" "${DPKG_DEB}" -x "${deb}" "${root}")
foreach(tool packsplit partweld deltaweld packjoin)
  set(page "${root}/usr/share/man/man1/${tool}.1.gz")
  if(NOT EXISTS "${page}")
    fail("missing from ${name}: usr/share/man/man1/${tool}.1.gz")
  endif()
  run("gzip -dc ${tool}.1.gz" gzip -dc "${page}")
  file(READ "${SOURCE_DIR}/man/${tool}.1" source_page)
  if(NOT run_out STREQUAL source_page)
    fail("usr/share/man/man1/${tool}.1.gz in ${name} is not man/${tool}.1 gzipped")
  endif()
  if(EXISTS "${root}/usr/share/man/man1/${tool}.1")
    fail("${name} holds usr/share/man/man1/${tool}.1 uncompressed too")
  endif()
  # Also fails when the program is missing or cannot run.
  run("${tool} --version from ${name}" "${root}/usr/bin/${tool}" --version)
  if(NOT run_out MATCHES "^${tool} ${version_re}[^0-9.]")
    fail("usr/bin/${tool} --version from ${name} gave: ${run_out}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                "${SOURCE_DIR}/README.md" "${root}/usr/share/doc/partsuite/README.md"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("usr/share/doc/partsuite/README.md in ${name} is missing or not README.md")
endif()

run("the examples with the packaged programs"
    "${SOURCE_DIR}/scripts/run-examples" --bin "${root}/usr/bin" "${tmp}/out-package")
run("the examples with the build's programs"
    "${SOURCE_DIR}/scripts/run-examples" --bin "${BUILD_DIR}/bin" "${tmp}/out-build")
run("diff -r of the packaged and the build's programs' outputs"
    diff -r "${tmp}/out-build" "${tmp}/out-package")

file(REMOVE_RECURSE "${tmp}")
