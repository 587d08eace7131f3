# The installer is delivered as a macOS-style bundle directory, hoist.app, in the build tree:
#   hoist.app/Contents/Info.plist          generated from Info.plist.in
#   hoist.app/Contents/MacOS/              the executable, libTally.so, libcurl.so.4
#   hoist.app/Contents/Resources/          init.txt, *.lproj, interface files, images
set(HOIST_APP_DIR ${CMAKE_BINARY_DIR}/hoist.app)
set(HOIST_APP_MACOS_DIR ${HOIST_APP_DIR}/Contents/MacOS)
set(HOIST_APP_RESOURCES_DIR ${HOIST_APP_DIR}/Contents/Resources)

# Puts a target's output into Contents/MacOS (the executable or a library beside it).
function(hoist_bundle_place target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${HOIST_APP_MACOS_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${HOIST_APP_MACOS_DIR})
endfunction()

# hoist_bundle_resources(target DIR dir) copies the files of dir into Contents/Resources each
# build, keeping their relative paths; resources built by other targets depend on `target`.
function(hoist_bundle_resources target)
    cmake_parse_arguments(R "" "DIR" "" ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${R_DIR} ${R_DIR}/*)
    set(outputs)
    foreach(f ${files})
        set(out ${HOIST_APP_RESOURCES_DIR}/${f})
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${R_DIR}/${f} ${out}
            DEPENDS ${R_DIR}/${f} VERBATIM)
        list(APPEND outputs ${out})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
