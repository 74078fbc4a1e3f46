# Writes the notices of what is linked into a program besides its own
# code, from the linker's map of it: for each library, what of it went in,
# the Debian package and source package it came from, and its license;
# then Debian's copyright file of each package, and the texts of the
# licenses that ask to be given along. A file that no component below
# claims fails it, so that no program ships with a part left unnamed.
#   cmake -DMAP=linecount.map -DBUILD=build -DOUT=NOTICES \
#         -DTITLE="linecount 1.4.0" -P dist/notices.cmake
# Only what lies outside the build folder is another's: the program's
# objects and its core library are linecount's.
cmake_minimum_required(VERSION 3.15)

# The components: a name, the Debian binary packages (and, where one
# package holds two, the files) they are linked from, the license, and
# the license texts in /usr/share/common-licenses to give along. The
# first component that matches a file claims it.
set(components glibc gcc winpthreads mingw)
set(glibc_name "The GNU C Library (glibc)")
set(glibc_package "^libc6-dev")
set(glibc_license "LGPL-2.1-or-later")
set(glibc_texts LGPL-2.1)
set(gcc_name "The GCC runtime libraries")
set(gcc_package "^(lib(gcc|stdc\\+\\+)-[0-9]+-dev|(gcc|g\\+\\+)-mingw-w64-)")
set(gcc_license "GPL-3.0-or-later WITH GCC-exception-3.1, the GCC \
Runtime Library Exception, which lets a program that GCC compiled hold \
them under the program's own terms")
set(gcc_texts GPL-3)
set(winpthreads_name "winpthreads, of mingw-w64")
set(winpthreads_package "^mingw-w64-.*-dev$")
set(winpthreads_file "/lib(win)?pthread[^/]*\\.a$")
set(winpthreads_license "MIT (expat) and BSD-3-Clause")
set(mingw_name "The mingw-w64 runtime")
set(mingw_package "^mingw-w64-.*-dev$")
set(mingw_license "ZPL-2.1, with parts in the public domain and parts \
under the other terms that Debian's copyright file gives")

get_filename_component(build "${BUILD}" REALPATH)

# field(VAR NAME VALUE): appends to VAR the field "   NAME: VALUE", broken
# into lines of at most 76 characters.
function(field var name value)
  string(REPLACE " " ";" words "${value}")
  set(out "${${var}}")
  set(line "   ${name}:")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 76)
      string(APPEND out "${line}\n")
      set(line "     ${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${var} "${out}${line}\n" PARENT_SCOPE)
endfunction()

# The linker's map opens with the archive members it took, one a line,
# "archive(member)", with no spaces in the archive's name, and a blank
# line after them; further on, each file it loaded is "LOAD file". Shared
# libraries are not linked in, and archives only by their members.
file(READ "${MAP}" map)
set(heading "Archive member included to satisfy reference by file (symbol)\n\n")
string(FIND "${map}" "${heading}" at)
set(taken)
if(NOT at EQUAL -1)
  string(LENGTH "${heading}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${map}" ${at} -1 taken)
  string(FIND "${taken}" "\n\n" at)
  string(SUBSTRING "${taken}" 0 ${at} taken)
  string(REGEX MATCHALL "(^|\n)[^ \n]+\\([^ ()\n]+\\)" taken "${taken}")
endif()
set(inputs)
foreach(entry IN LISTS taken)
  string(REGEX MATCH "([^ \n]+)\\(([^ ()\n]+)\\)" entry "${entry}")
  list(APPEND inputs "${CMAKE_MATCH_1}")
  list(APPEND members_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
string(REGEX MATCHALL "\nLOAD /[^\n]*" loaded "${map}")
foreach(line IN LISTS loaded)
  string(REGEX REPLACE "^\nLOAD " "" input "${line}")
  if(NOT input MATCHES "\\.a$|\\.so(\\.[0-9]+)*$")
    list(APPEND inputs "${input}")
  endif()
endforeach()

set(others)
foreach(input IN LISTS inputs)
  get_filename_component(real "${input}" REALPATH)
  string(FIND "${real}/" "${build}/" at)
  if(input MATCHES "^/" AND NOT at EQUAL 0)
    list(APPEND others "${input}")
  endif()
endforeach()
list(REMOVE_DUPLICATES others)
if(NOT others)
  message(FATAL_ERROR "${MAP} names no library: is it a linker's map?")
endif()

# Each file's Debian package, asked of dpkg by its path with ".." taken
# out, or with the links followed too.
set(paths)
foreach(input IN LISTS others)
  get_filename_component(absolute "${input}" ABSOLUTE)
  get_filename_component(real "${input}" REALPATH)
  set(absolute_${input} "${absolute}")
  set(real_${input} "${real}")
  list(APPEND paths "${absolute}" "${real}")
endforeach()
list(REMOVE_DUPLICATES paths)
execute_process(COMMAND dpkg-query -S ${paths} OUTPUT_VARIABLE found
                ERROR_QUIET)
string(REGEX MATCHALL "[^\n]+" found "${found}")
foreach(line IN LISTS found)
  if(line MATCHES "^([^:, ]+)(:[^:, ]+)?(, [^:]+)?: (/.*)$")
    set(package_of_${CMAKE_MATCH_4} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(claimed)
foreach(input IN LISTS others)
  set(package "${package_of_${absolute_${input}}}")
  if(NOT package)
    set(package "${package_of_${real_${input}}}")
  endif()
  if(NOT package)
    message(FATAL_ERROR "${input}, linked into the program, comes from no "
            "Debian package that dpkg knows: its notice cannot be made.")
  endif()
  set(component)
  foreach(c IN LISTS components)
    if(NOT component AND package MATCHES "${${c}_package}" AND
       (NOT ${c}_file OR real_${input} MATCHES "${${c}_file}"))
      set(component ${c})
    endif()
  endforeach()
  if(NOT component)
    message(FATAL_ERROR "${input}, linked into the program, is of the "
            "Debian package ${package}, which no component in "
            "dist/notices.cmake claims: name it there, with its license.")
  endif()
  list(APPEND claimed ${component})
  list(APPEND packages_${component} ${package})
  get_filename_component(name "${input}" NAME)
  list(LENGTH members_${input} count)
  if(count)
    list(REMOVE_DUPLICATES members_${input})
    list(LENGTH members_${input} count)
    list(APPEND parts_${component} "${name} (${count} of its objects)")
  else()
    list(APPEND parts_${component} "${name}")
  endif()
endforeach()

set(text "${TITLE}: the notices of what is linked into its program

The program is linecount's own code, under the ISC license, linked with
parts of the libraries below, as Debian builds them. Each is named
with what of it went in, the Debian package and source package it came
from, and its license. Debian's copyright file of each package, which
gives every part's copyright holders and terms, and the texts of the
licenses that ask to be given along, follow them.
")
set(number 0)
set(all_packages)
set(all_texts)
foreach(c IN LISTS components)
  if(NOT c IN_LIST claimed)
    continue()
  endif()
  math(EXPR number "${number} + 1")
  list(REMOVE_DUPLICATES packages_${c})
  list(JOIN parts_${c} ", " parts)
  string(APPEND text "\n${number}. ${${c}_name}\n\n")
  field(text "Linked in" "${parts}")
  foreach(package IN LISTS packages_${c})
    execute_process(COMMAND dpkg-query -W
      "-f=\${Package} \${Version}, of the source package \${source:Package} \${source:Version}"
      ${package} OUTPUT_VARIABLE from RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-query knows no package ${package}")
    endif()
    field(text "From" "${from}")
  endforeach()
  field(text "License" "${${c}_license}")
  # glibc's license lets a program hold it only if its users can link
  # the program again with another version of it.
  if(c STREQUAL "glibc" AND parts MATCHES "libc\\.a")
    string(APPEND text "
   glibc is linked in statically. To link linecount with another version
   of glibc, or with another C library, build it from its source, which
   is free under its license: `cmake -S . -B build -DLINECOUNT_STATIC=ON`
   and `cmake --build build` link build/static/linecount with the C
   library that the compiler finds (doc/linux.md in the source says
   more).
")
  endif()
  list(APPEND all_packages ${packages_${c}})
  list(APPEND all_texts ${${c}_texts})
endforeach()

list(REMOVE_DUPLICATES all_packages)
foreach(package IN LISTS all_packages)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} has no ${copyright}")
  endif()
  file(READ ${copyright} body)
  string(APPEND text "\n\nDebian's copyright file of ${package}\n\n${body}")
endforeach()
list(REMOVE_DUPLICATES all_texts)
foreach(license IN LISTS all_texts)
  set(path /usr/share/common-licenses/${license})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "No ${path} (apt-get install -y base-files)")
  endif()
  file(READ ${path} body)
  string(APPEND text "\n\n${license}, from ${path}\n\n${body}")
endforeach()
file(WRITE "${OUT}" "${text}")
