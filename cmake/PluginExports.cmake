# mirelock_plugin_binary(<target> EXPORTS <symbol> ...)
#
# A plug-in binary runs inside hosts that carry their own libraries: it exports only its entry
# points (a version script), keeps every name of the static libraries linked into it to itself
# (--exclude-libs), and so binds its own calls inside itself.
#
# It also stays loaded once loaded (-z nodelete), as it always did while it exported unique
# symbols: threads, timers and singletons of an instance may outlive the host's dlclose.
function(mirelock_plugin_binary target)
  cmake_parse_arguments(P "" "" "EXPORTS" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN P_EXPORTS "; " names)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${names};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL
    -Wl,--no-undefined -Wl,-z,nodelete)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
