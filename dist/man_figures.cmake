# The figures the man page gives, printed into it from the constants of
# the source that set them, so that each is said once. Included before
# the page is configured; sets LINECOUNT_FIG_* for its @...@.

# Sets var to the value of the constant name in file: the expression of
# its "static const" or "constexpr" line, worked out.
function(linecount_constant var file name)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${file} lines
       REGEX "(constexpr|static const) [a-z0-9_ ]+ ${name} = ")
  # file(STRINGS) gives the line's semicolon escaped, as in a list.
  if(NOT lines MATCHES " ${name} = ([^;\\\\]+)\\\\?;")
    message(FATAL_ERROR "No constant ${name} in ${file}, which the man "
            "page prints.")
  endif()
  string(REGEX REPLACE "UL$" "" expr "${CMAKE_MATCH_1}")
  math(EXPR value "${expr}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()

linecount_constant(threads_default src/threads/settings.h settings_default_threads)
linecount_constant(threads_asked src/threads/settings.h settings_most_asked)
linecount_constant(workers_most src/threads/budget.h budget_most_workers)
linecount_constant(dos_args src/dos/args.cc max_args)
linecount_constant(dos_text src/dos/args.cc most_arg_text)
linecount_constant(windows_args src/windows/args.cc max_args)
linecount_constant(windows_text src/windows/args.cc most_arg_text)

set(LINECOUNT_FIG_THREADS_DEFAULT ${threads_default})
set(LINECOUNT_FIG_THREADS_ASKED ${threads_asked})
set(LINECOUNT_FIG_WORKERS ${workers_most})
# One entry of each vector holds the program's own name.
math(EXPR LINECOUNT_FIG_DOS_NAMES "${dos_args} - 1")
math(EXPR LINECOUNT_FIG_DOS_TEXT_KIB "${dos_text} / 1024")
math(EXPR LINECOUNT_FIG_DOS_BLOCK_KIB "${LINECOUNT_DOS_BLOCK_SIZE} / 1024")
math(EXPR LINECOUNT_FIG_WINDOWS_NAMES "${windows_args} - 1")
math(EXPR LINECOUNT_FIG_WINDOWS_TEXT_MIB "${windows_text} / 1048576")
