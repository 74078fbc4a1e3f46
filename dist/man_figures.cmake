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

linecount_constant(threads_default src/settings.h settings_default_threads)
linecount_constant(threads_asked src/settings.h settings_most_asked)
linecount_constant(workers_most src/pool.h pool_most_workers)
linecount_constant(run_least src/main.cc least_run)
linecount_constant(reads src/platform.h reads_most)
linecount_constant(opened src/ahead.h ahead_most_opened)
linecount_constant(files src/budget.h budget_most_files)
linecount_constant(added src/budget.h budget_most_added)
linecount_constant(held_plain src/budget.cc held_plain)
linecount_constant(most_held_plain src/budget.cc most_held_plain)
linecount_constant(range_least src/pool.cc least_range)
linecount_constant(dos_args src/dos/args.cc max_args)
linecount_constant(dos_text src/dos/args.cc most_arg_text)
linecount_constant(windows_args src/windows/args.cc max_args)
linecount_constant(windows_text src/windows/args.cc most_arg_text)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/text_stream.h block_line
     REGEX "#define LINECOUNT_BLOCK_SIZE ")
string(REGEX REPLACE ".*LINECOUNT_BLOCK_SIZE \\(([^)]+)\\).*" "\\1" block
       "${block_line}")
string(REGEX REPLACE "UL$" "" block "${block}")
math(EXPR block "${block}")

set(LINECOUNT_FIG_THREADS_DEFAULT ${threads_default})
set(LINECOUNT_FIG_THREADS_ASKED ${threads_asked})
set(LINECOUNT_FIG_WORKERS ${workers_most})
set(LINECOUNT_FIG_RUN ${run_least})
math(EXPR LINECOUNT_FIG_ALONE "2 * ${run_least}")
set(LINECOUNT_FIG_BATCH ${reads})
math(EXPR LINECOUNT_FIG_BLOCK_KIB "${block} / 1024")
math(EXPR LINECOUNT_FIG_HELD_EACH "2 * ${reads} + ${opened}")
math(EXPR LINECOUNT_FIG_HELD "${files} - ${added}")
set(LINECOUNT_FIG_HELD_PLAIN_EACH ${held_plain})
set(LINECOUNT_FIG_HELD_PLAIN ${most_held_plain})
math(EXPR LINECOUNT_FIG_CUT_MIB "2 * ${range_least} / 1048576")
# One entry of each vector holds the program's own name.
math(EXPR LINECOUNT_FIG_DOS_NAMES "${dos_args} - 1")
math(EXPR LINECOUNT_FIG_DOS_TEXT_KIB "${dos_text} / 1024")
math(EXPR LINECOUNT_FIG_DOS_BLOCK_KIB "${LINECOUNT_DOS_BLOCK_SIZE} / 1024")
math(EXPR LINECOUNT_FIG_WINDOWS_NAMES "${windows_args} - 1")
math(EXPR LINECOUNT_FIG_WINDOWS_TEXT_MIB "${windows_text} / 1048576")
