# The packaging: the install rules, what they ship and CPack's settings.
# CMakeLists.txt includes it: its relative paths and CMAKE_CURRENT_*
# folders are the top ones.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_SOURCE_DIR}/dist/man_figures.cmake)
configure_file(doc/linecount.1.in linecount.1 @ONLY)

# The man page rendered as text, and a text file given CR LF line ends,
# for the Windows and DOS zips.
function(crlf_text out in)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in}
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${out}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/dist/crlf_text.cmake
    DEPENDS ${in} dist/crlf_text.cmake VERBATIM)
endfunction()
function(man_text out)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(FATAL_ERROR "The man page in the zip is made with groff "
            "(apt-get install -y groff-base).")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF}
            -DIN=${CMAKE_CURRENT_BINARY_DIR}/linecount.1
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${out}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/dist/crlf_text.cmake
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/linecount.1 dist/crlf_text.cmake
    VERBATIM)
endfunction()

# The notices of the libraries linked into a program that ships, made
# from the linker's map of it and Debian's package database; without
# that, the packages are not made. DOS links nothing but its own code.
set(LINECOUNT_NOTICES OFF)
if(NOT LINECOUNT_DOS)
  find_program(DPKG_QUERY dpkg-query)
  if(DPKG_QUERY)
    set(LINECOUNT_NOTICES ON)
  else()
    message(NOTICE "The packages are off: the notices of the libraries "
            "linked into the program are made from Debian's package "
            "database (dpkg-query).")
  endif()
endif()
function(notices out program)
  target_link_options(${program} PRIVATE
                      LINKER:-Map=$<TARGET_FILE:${program}>.map)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMAP=$<TARGET_FILE:${program}>.map
            -DBUILD=${CMAKE_BINARY_DIR}
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${out}
            "-DTITLE=linecount ${PROJECT_VERSION}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/dist/notices.cmake
    DEPENDS ${program} dist/notices.cmake VERBATIM)
endfunction()

set(LINECOUNT_MAINTAINER "linecount developers <maintainers@linecount.invalid>")
if(LINECOUNT_DOS)
  man_text(LINECOUN.TXT)
  # Each archive's README is its own: the source's links the source's
  # documents, which the archives do not hold. DOS's is plain text.
  configure_file(dist/README.dos.txt.in README.dos.txt @ONLY)
  crlf_text(README.TXT ${CMAKE_CURRENT_BINARY_DIR}/README.dos.txt)
  crlf_text(LICENSE.TXT ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  add_custom_target(dos_text ALL DEPENDS LINECOUN.TXT README.TXT LICENSE.TXT)
  install(TARGETS linecount RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.TXT
          ${CMAKE_CURRENT_BINARY_DIR}/LINECOUN.TXT
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
elseif(WIN32)
  man_text(linecount.txt)
  configure_file(dist/README.windows.md.in README.windows.md @ONLY)
  crlf_text(README.md ${CMAKE_CURRENT_BINARY_DIR}/README.windows.md)
  crlf_text(LICENSE.txt ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  add_custom_target(windows_text ALL DEPENDS linecount.txt README.md
                    LICENSE.txt)
  install(TARGETS linecount RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.md
          ${CMAKE_CURRENT_BINARY_DIR}/linecount.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  if(LINECOUNT_NOTICES)
    notices(NOTICES linecount)
    crlf_text(NOTICES.txt ${CMAKE_CURRENT_BINARY_DIR}/NOTICES)
    add_custom_target(windows_notices ALL DEPENDS NOTICES.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NOTICES.txt DESTINATION .)
  endif()
else()
  # What every system's install takes: the program, its man page, and in
  # the doc folder the license and NEWS. The Debian-only files and the
  # notices are in components of their own that only cpack installs, each
  # into the packages whose program carries what they name.
  install(TARGETS linecount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT program)
  # The man page compressed with gzip -9n (no name or time in the header).
  add_custom_command(OUTPUT linecount.1.gz
    COMMAND sh -c "gzip -9n < linecount.1 > linecount.1.gz"
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/linecount.1 VERBATIM)
  # The Debian package's changelog, made from NEWS and compressed as the
  # man page is.
  add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "sh '${CMAKE_CURRENT_SOURCE_DIR}/dist/changelog.sh' debian '${CMAKE_CURRENT_SOURCE_DIR}/NEWS' '${LINECOUNT_MAINTAINER}' > changelog && gzip -9n < changelog > changelog.gz"
    DEPENDS NEWS dist/changelog.sh VERBATIM)
  # The RPM package's changelog, which goes in its header.
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  add_custom_command(OUTPUT rpm_changelog
    COMMAND sh -c "sh '${CMAKE_CURRENT_SOURCE_DIR}/dist/changelog.sh' rpm '${CMAKE_CURRENT_SOURCE_DIR}/NEWS' '${LINECOUNT_MAINTAINER}' ${CPACK_RPM_PACKAGE_RELEASE} > rpm_changelog"
    DEPENDS NEWS dist/changelog.sh VERBATIM)
  add_custom_target(unix_docs ALL DEPENDS linecount.1.gz changelog.gz
                    rpm_changelog)
  # The Debian package's machine-readable copyright file, from LICENSE.
  file(READ LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
  set(license_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" license_terms
         "${license}")
  string(STRIP "${license_terms}" license_terms)
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms " ${license_terms}")
  configure_file(dist/copyright.in copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/linecount.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES LICENSE NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT docs)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
          ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian
          EXCLUDE_FROM_ALL)
  # The notices in the packages are compressed as the changelog is: they
  # are twice the size of the program.
  if(LINECOUNT_NOTICES)
    notices(NOTICES linecount)
    add_custom_command(OUTPUT NOTICES.gz
      COMMAND sh -c "gzip -9n < NOTICES > NOTICES.gz"
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/NOTICES VERBATIM)
    add_custom_target(unix_notices ALL DEPENDS NOTICES.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NOTICES.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT notices
            EXCLUDE_FROM_ALL)
  endif()
  # The tarball's files, in one folder: only cpack installs them.
  if(TARGET linecount_static)
    install(TARGETS linecount_static RUNTIME DESTINATION .
            COMPONENT tarball EXCLUDE_FROM_ALL)
    configure_file(dist/README.linux.md.in README.linux.md @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/linecount.1 LICENSE
            DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.linux.md
            DESTINATION . RENAME README.md COMPONENT tarball
            EXCLUDE_FROM_ALL)
    if(LINECOUNT_NOTICES)
      notices(static/NOTICES linecount_static)
      add_custom_target(static_notices ALL DEPENDS static/NOTICES)
      install(FILES ${CMAKE_CURRENT_BINARY_DIR}/static/NOTICES
              DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
    endif()
  endif()
endif()

set(CPACK_PACKAGE_NAME linecount)
set(CPACK_PACKAGE_VENDOR "linecount developers")
set(CPACK_PACKAGE_CONTACT "${LINECOUNT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count the non-blank lines of DOS text files")
# Lines of at most 80 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION "linecount counts the non-blank lines of the \
text files named on its
command line, reading them by DOS text rules (CR LF line ends, a Ctrl-Z byte
ending the text, lines judged in pieces of at most 254 bytes), prints a
two-line report and waits for one key press.")
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
# What cpack does on its own, before and after each package: its date,
# dependencies and files (cpack_options.cmake); the files' modes, set
# whatever the builder's umask; SHA256SUMS beside the packages.
file(GENERATE OUTPUT linecount_program CONTENT "$<TARGET_FILE:linecount>")
# The tarball is named for its CPU; 32-bit ARM's for its float ABI too,
# since the program needs the CPU's VFP.
set(LINECOUNT_TARBALL_CPU ${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(LINECOUNT_TARBALL_CPU armhf)
endif()
set(LINECOUNT_SHLIBDEPS_ARGS)
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT LINECOUNT_DOS)
  # Debian's names for the CPUs, and where the cross libraries are.
  # The one 32-bit ARM toolchain here is Debian's hard-float one.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
  set(LINECOUNT_SHLIBDEPS_ARGS -l${CMAKE_FIND_ROOT_PATH}/lib)
endif()
# RPM's names for the CPUs, which rpmbuild gets as its target: that of
# Fedora's 32-bit ARM, hard float, for any 32-bit ARM.
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
endif()
configure_file(dist/cpack_options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/package_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/deb_ar_modes.cmake
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/sha256sums.cmake)
if(LINECOUNT_DOS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME linecount-${PROJECT_VERSION}-dos)
  # Inside, 8.3 names only: no folder named for the version.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME linecount-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB RPM)
  if(TARGET linecount_static)
    list(APPEND CPACK_GENERATOR TGZ)
  endif()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The RPM package holds the license and the notices, marked as licenses,
# and NEWS; its changelog is in its header.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_LICENSE ISC)
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
set(CPACK_RPM_PACKAGE_SUMMARY "Count the non-blank lines of DOS text files")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm_changelog)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man
    /usr/share/man/man1)
set(rpm_docdir /usr/${CMAKE_INSTALL_DOCDIR})
set(CPACK_RPM_USER_FILELIST "%license ${rpm_docdir}/LICENSE"
    "%license ${rpm_docdir}/NOTICES.gz" "%doc ${rpm_docdir}/NEWS")
# rpmbuild's own steps after the install are left out: the program is
# stripped already, and its strip would be this machine's, not the
# target's; nor are there links to it by build ID, which the Debian
# package lacks. The build's date stands for the clock, the build host's
# name is left out, and the payload is gzip's, which every rpm reads,
# and the files' digests SHA-256, so that two builds give the same bytes
# wherever rpmbuild's defaults differ.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define __spec_install_post %{nil}
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _binary_payload w9.gzdio
%define _binary_filedigest_algo 8
%define packager ${LINECOUNT_MAINTAINER}")
include(CPack)
