# Fails unless NEWS opens with the entry of the version: a release says
# what it brought, and the Debian changelog made from NEWS names the
# package's version first. Sets news_epoch to that entry's date, at
# midnight UTC, in seconds since 1970. CMakeLists.txt includes it; alone:
#   cmake -Dnews_file=NEWS -Dnews_version=1.1.0 -P dist/news_check.cmake
file(STRINGS "${news_file}" releases
     REGEX "^linecount [0-9][^ ]*, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
set(newest "no entry")
if(releases)
  list(GET releases 0 newest)
endif()
string(REPLACE "." "\\." version_pattern "${news_version}")
if(NOT newest MATCHES "^linecount ${version_pattern}, ([0-9]+)-([0-9]+)-([0-9]+)$")
  message(FATAL_ERROR "NEWS has no entry for ${news_version} at its top "
          "(its newest is \"${newest}\"): a new version opens NEWS with "
          "\"linecount ${news_version}, YYYY-MM-DD\" and what it brought.")
endif()
# The days since 1970 of a date in the Gregorian calendar, counted in
# years that start on 1 March, so that a leap day ends its year.
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
math(EXPR year "${CMAKE_MATCH_1}")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR news_epoch "(365 * ${year} + ${year} / 4 - ${year} / 100 \
+ ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468) * 86400")
