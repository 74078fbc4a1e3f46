# Run by cpack after each package it makes: SHA256SUMS, beside the
# packages, lists every package of this version there, for
# `sha256sum -c SHA256SUMS`. cpack copies a package beside the others
# only after this script, so its own are read where it made them.
set(dir "${CPACK_PACKAGE_DIRECTORY}")
set(made)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  list(APPEND made "${name}")
  set(path_${name} "${package}")
endforeach()
file(GLOB present RELATIVE "${dir}"
     "${dir}/linecount?${CPACK_PACKAGE_VERSION}?*")
set(names ${made} ${present})
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  if(NOT DEFINED path_${name})
    set(path_${name} "${dir}/${name}")
  endif()
  file(SHA256 "${path_${name}}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${dir}/SHA256SUMS" "${sums}")
