# Fails unless NEWS opens with the entry of the version: a release says
# what it brought, and the Debian changelog made from NEWS names the
# package's version first. CMakeLists.txt includes it; alone:
#   cmake -Dnews_file=NEWS -Dnews_version=1.1.0 -P dist/news_check.cmake
file(STRINGS "${news_file}" releases
     REGEX "^linecount [0-9][^ ]*, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
set(newest "no entry")
if(releases)
  list(GET releases 0 newest)
endif()
string(REPLACE "." "\\." version_pattern "${news_version}")
if(NOT newest MATCHES "^linecount ${version_pattern},")
  message(FATAL_ERROR "NEWS has no entry for ${news_version} at its top "
          "(its newest is \"${newest}\"): a new version opens NEWS with "
          "\"linecount ${news_version}, YYYY-MM-DD\" and what it brought.")
endif()
