# Assembles "Hoist Demo.app" for one edition in STAGE, zips it into ARCHIVE and writes the
# digest side file ARCHIVE.md5 naming SIDE_FILE_NAME (the archive's name with the version).
# Arguments: EXECUTABLE INFO_PLIST STAGE EDITION ZIP_PROGRAM ARCHIVE SIDE_FILE_NAME
set(_bundle "${STAGE}/Hoist Demo.app")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${_bundle}/Contents/MacOS" "${_bundle}/Contents/Resources")
file(COPY_FILE "${INFO_PLIST}" "${_bundle}/Contents/Info.plist")
file(COPY_FILE "${EXECUTABLE}" "${_bundle}/Contents/MacOS/HoistDemo")
file(CHMOD "${_bundle}/Contents/MacOS/HoistDemo" PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE "${_bundle}/Contents/Resources/edition.txt" "${EDITION}\n")

get_filename_component(_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(REMOVE "${ARCHIVE}" "${ARCHIVE}.md5")
execute_process(COMMAND "${ZIP_PROGRAM}" -r -q -X "${ARCHIVE}" "Hoist Demo.app"
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE _zip_result)
if(NOT _zip_result EQUAL 0)
    message(FATAL_ERROR "zip failed (${_zip_result}) for ${ARCHIVE}")
endif()
file(MD5 "${ARCHIVE}" _digest)
file(WRITE "${ARCHIVE}.md5" "${_digest} *${SIDE_FILE_NAME}\n")
