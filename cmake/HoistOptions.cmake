# Build settings of hoist. They are cache variables so a product build can set them with -D.

option(HOIST_WERROR "Treat compiler warnings as errors" OFF)
option(HOIST_BUILD_TESTS "Build the test programs" ON)
option(HOIST_BUILD_BENCH "Build the benchmarks" ON)
set(HOIST_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address;undefined, or thread")

# Telemetry: measurement identifier and API secret joined by "##". It is a build setting so
# that no product's key sits in the code; the default is the sample account of the demo.
set(HOIST_TALLY_MEASUREMENT "G-7RM3QC0TBA##xK3vRq9LmB2wTfY8cHjNpA" CACHE STRING
    "Telemetry measurement string: measurement id, '##', API secret")
set(HOIST_TALLY_ENDPOINT "https://www.google-analytics.com/mp/collect" CACHE STRING
    "Telemetry collection endpoint (TALLY_ENDPOINT overrides it at run time)")

# Identity of the installer bundle (Info.plist).
set(HOIST_BUNDLE_NAME "hoist" CACHE STRING "CFBundleName of the installer")
set(HOIST_BUNDLE_IDENTIFIER "com.hoist.installer" CACHE STRING "CFBundleIdentifier of the installer")
set(HOIST_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "ProductVersion of the installer")

function(hoist_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                           -Wno-sign-conversion $<$<BOOL:${HOIST_WERROR}>:-Werror>)
endfunction()

if(HOIST_SANITIZE)
    list(JOIN HOIST_SANITIZE "," _hoist_san)
    add_compile_options(-fsanitize=${_hoist_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_hoist_san})
endif()
