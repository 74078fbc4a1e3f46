# Writes a text file with CR LF line ends, for the Windows and DOS zips;
# with GROFF set, the input is a man page, rendered as plain text first.
#   cmake -DIN=README.md -DOUT=README.TXT [-DGROFF=/usr/bin/groff] -P crlf_text.cmake
# CMake's own commands, so that every generator runs it as it is.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "groff could not render ${IN}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
