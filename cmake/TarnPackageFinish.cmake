# Run by CPack once it has staged every package's files and before it packs
# them (CPACK_PRE_BUILD_SCRIPTS, see TarnPackaging.cmake): adds to each
# package what Debian asks of it and a plain `cmake --install` must not
# install, namely the copyright file, the changelog and the lintian
# overrides, and compresses the manual pages.

# gzip_n(<file>): <file> becomes <file>.gz, compressed the reproducible way
# (no name or time stamp inside).
function(gzip_n file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${rc}")
  endif()
endfunction()

set(deb ${CPACK_TARN_DEBIAN_DIR})
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "no staged files for ${component} in ${root}")
  endif()

  file(GLOB pages ${root}/share/man/man*/*)
  foreach(page ${pages})
    if(NOT page MATCHES "\\.gz$")
      gzip_n(${page})
    endif()
  endforeach()

  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${deb}/copyright ${doc}/copyright)
  file(READ ${deb}/changelog.in text)
  string(REPLACE "@PACKAGE@" "${package}" text "${text}")
  string(REPLACE "@VERSION@" "${CPACK_PACKAGE_VERSION}" text "${text}")
  string(REPLACE "@MAINTAINER@" "${CPACK_PACKAGE_CONTACT}" text "${text}")
  file(WRITE ${doc}/changelog "${text}")
  gzip_n(${doc}/changelog)

  if(EXISTS ${deb}/${component}/lintian-overrides)
    file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
    file(COPY_FILE ${deb}/${component}/lintian-overrides ${root}/share/lintian/overrides/${package})
  endif()
endforeach()
