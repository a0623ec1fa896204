# mirelock_private_library(<target> MODULE <pkg-config module> ARCHIVE <file name>
#                          [RENAME <name>=<new name> ...] [SHIMS <library> ...])
#
# A library that the plug-in carries inside itself, linked from Debian's static archive: a host or
# a neighbouring plug-in may load another version of it under the same names. The archive's own
# dependencies (the module's static link flags) stay shared.
#
# Debian builds these archives as position-independent executables' code: they reach a few data
# objects of libc and libstdc++ (stderr, std::cerr, stream vtables) directly, which a shared
# object cannot. RENAME points those references at stand-ins that SHIMS define inside the
# plug-in, in a copy of the archive made at build time.
function(mirelock_private_library target)
  cmake_parse_arguments(P "" "MODULE;ARCHIVE" "RENAME;SHIMS" ${ARGN})
  string(MAKE_C_IDENTIFIER "_mirelock_private_${target}" prefix)
  pkg_check_modules(${prefix} REQUIRED QUIET ${P_MODULE})
  find_library(${prefix}_ARCHIVE NAMES ${P_ARCHIVE} HINTS ${${prefix}_STATIC_LIBRARY_DIRS}
    REQUIRED NO_CACHE)
  set(archive ${${prefix}_ARCHIVE})
  # Every library named but the archive's own is a shared dependency.
  string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" own "${P_ARCHIVE}")
  set(dependencies ${${prefix}_STATIC_LIBRARIES})
  list(REMOVE_ITEM dependencies ${own})
  list(REMOVE_DUPLICATES dependencies)

  if(P_RENAME)
    set(renamed ${CMAKE_CURRENT_BINARY_DIR}/${P_ARCHIVE})
    set(arguments)
    foreach(pair IN LISTS P_RENAME)
      list(APPEND arguments --redefine-sym ${pair})
    endforeach()
    add_custom_command(OUTPUT ${renamed}
      COMMAND ${CMAKE_OBJCOPY} ${arguments} ${archive} ${renamed}
      DEPENDS ${archive}
      COMMENT "Pointing ${P_ARCHIVE} at the plug-in's own stand-ins"
      VERBATIM)
    add_custom_target(${target}_archive DEPENDS ${renamed})
    set(archive ${renamed})
  endif()

  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${archive}"
    # Debian's own archive, for the tests that list the library's names.
    MIRELOCK_DEBIAN_ARCHIVE "${${prefix}_ARCHIVE}"
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_DIRECTORIES "${${prefix}_STATIC_LIBRARY_DIRS}"
    # The stand-ins follow the archive on the link line, so that its references pull them in.
    INTERFACE_LINK_LIBRARIES "${P_SHIMS};${dependencies}")
  if(P_RENAME)
    # An imported target cannot depend on a build step; the stand-ins' library carries it.
    foreach(shim IN LISTS P_SHIMS)
      add_dependencies(${shim} ${target}_archive)
    endforeach()
  endif()
endfunction()
