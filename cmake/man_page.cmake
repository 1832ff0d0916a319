# cmake -DAWK=... -DGZIP=... -DSOURCE=docs/NAME.N.md -DPAGE=.../NAME.N -DVERSION=X.Y.Z -P man_page.cmake
# PAGE and PAGE.gz, compressed as Debian installs manual pages: at most, without a time stamp.
get_filename_component(directory ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(
    COMMAND ${AWK} -v version=${VERSION} -f ${CMAKE_CURRENT_LIST_DIR}/markdown_to_man.awk ${SOURCE}
    OUTPUT_FILE ${PAGE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9nkf ${PAGE} COMMAND_ERROR_IS_FATAL ANY)
