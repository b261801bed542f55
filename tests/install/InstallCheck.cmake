# Installs the build into a scratch prefix and checks the installed glimpse the way a user
# meets it: run from another working directory, its `scene` of the bundled example equals the
# build tree's; after the prefix is moved it still does; without its content beside it, it
# ends with one line and exit 2; GLIMPSE_CONTENT_DIR overrides where it looks.
#   cmake -DBUILD_DIR=<build folder> -DSOURCE_DIR=<source folder> -P InstallCheck.cmake
string(RANDOM LENGTH 8 tag)
set(scratch "${BUILD_DIR}/install-check-${tag}")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/elsewhere")
set(recipe "${SOURCE_DIR}/examples/showcase/recipe_default.json")
# The lookup's first step would hide what is checked here.
unset(ENV{GLIMPSE_CONTENT_DIR})

function(fail message)
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "${message}")
endfunction()

function(run_scene program out_var)
  execute_process(COMMAND "${program}" scene "${recipe}"
    WORKING_DIRECTORY "${scratch}/elsewhere"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    fail("${program} scene exited with ${code}: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${scratch}/first"
  RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  fail("cmake --install failed: ${err}")
endif()
foreach(path bin/glimpse share/glimpse/content/resources)
  if(NOT EXISTS "${scratch}/first/${path}")
    fail("the install has no ${path}")
  endif()
endforeach()

run_scene("${BUILD_DIR}/glimpse" reference)
string(LENGTH "${reference}" length)
if(length LESS 100)
  fail("the build tree's glimpse printed no scene: ${reference}")
endif()
run_scene("${scratch}/first/bin/glimpse" installed)
if(NOT installed STREQUAL reference)
  fail("the installed glimpse prints another scene than the build tree's")
endif()

file(RENAME "${scratch}/first" "${scratch}/moved")
run_scene("${scratch}/moved/bin/glimpse" moved)
if(NOT moved STREQUAL reference)
  fail("the moved install prints another scene than the build tree's")
endif()

# The program alone, with no content anywhere it looks.
file(MAKE_DIRECTORY "${scratch}/bare/bin")
file(COPY "${scratch}/moved/bin/glimpse" DESTINATION "${scratch}/bare/bin")
execute_process(COMMAND "${scratch}/bare/bin/glimpse" scene "${recipe}"
  WORKING_DIRECTORY "${scratch}/elsewhere"
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\n" newlines "${err}")
list(LENGTH newlines lines)
if(NOT code EQUAL 2 OR NOT out STREQUAL "" OR NOT lines EQUAL 1 OR NOT err MATCHES "content")
  fail("without content: exit ${code}, stdout '${out}', stderr '${err}'")
endif()

# GLIMPSE_CONTENT_DIR comes first: it gives the bare program its content, and one naming no
# folder is an error even where other content could be found.
set(ENV{GLIMPSE_CONTENT_DIR} "${scratch}/moved/share/glimpse/content")
run_scene("${scratch}/bare/bin/glimpse" from_env)
if(NOT from_env STREQUAL reference)
  fail("with GLIMPSE_CONTENT_DIR the program prints another scene than the build tree's")
endif()
set(ENV{GLIMPSE_CONTENT_DIR} "${scratch}/nowhere")
execute_process(COMMAND "${scratch}/moved/bin/glimpse" scene "${recipe}"
  WORKING_DIRECTORY "${scratch}/elsewhere"
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "GLIMPSE_CONTENT_DIR")
  fail("with GLIMPSE_CONTENT_DIR naming no folder: exit ${code}, stderr '${err}'")
endif()
unset(ENV{GLIMPSE_CONTENT_DIR})

file(REMOVE_RECURSE "${scratch}")
