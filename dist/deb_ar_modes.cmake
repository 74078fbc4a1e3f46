# Run by cpack after each package it makes: in a Debian package, each ar
# member's header gets mode 0644, as dpkg-deb writes it. CPack puts there
# the modes of its own work files, which the builder's umask sets.
# An ar file is "!<arch>\n", then per member a 60-byte header (the mode
# in bytes 40-47, the size in 48-57) and the data, padded to even.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(mode "${CPACK_TOPLEVEL_DIRECTORY}/ar_mode")
  file(WRITE "${mode}" "100644  ")
  file(SIZE "${deb}" end)
  set(at 8)
  while(at LESS end)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT header_end STREQUAL "`\n" OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd of=${deb} bs=1 seek=${mode_at} count=8
                    conv=notrunc INPUT_FILE "${mode}"
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "${deb}: could not write the mode at ${mode_at}")
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
