# Run by cpack on each package's staged files before it packs them:
# folders and programs get mode 0755 and other files 0644, as Debian
# wants them, whatever modes the builder's umask gave what cpack made;
# and every file the build's date, which the RPM package keeps (the
# others take it themselves), whenever the build made it.
execute_process(COMMAND chmod -R u=rwX,go=rX
                "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Could not set the modes in "
          "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
                  -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not set the times in "
            "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
endif()
