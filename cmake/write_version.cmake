# Writes the build's version file (version.json beside the addon), which `./norva --version`
# reads: the version of package.json and the commit of the checkout, as `git describe` names it
# (with "-dirty" when the work tree has changes), or null outside a git checkout. Run by the
# build on every build, and rewrites the file only when its text changes.
#
# Usage: cmake -DSOURCE_DIR=DIR -DOUT=FILE -P write_version.cmake
file(READ ${SOURCE_DIR}/package.json package)
string(JSON version GET "${package}" version)

set(commit null)
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND NOT described STREQUAL "")
    set(commit "\"${described}\"")
  endif()
endif()

set(text "{\"version\":\"${version}\",\"commit\":${commit}}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
