# mirelock_export_only(<target> <symbol> ...)
#
# A plug-in binary runs inside hosts that carry their own libraries: it exports only its entry
# points (a version script), keeps every name of the static libraries linked into it to itself
# (--exclude-libs), and so binds its own calls inside itself.
function(mirelock_export_only target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARGN "; " names)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${names};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL
    -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
