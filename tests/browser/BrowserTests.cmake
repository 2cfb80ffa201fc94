# Browser tests: node scripts whose cases are written with node:test and that
# drive Debian's chromium through tests/browser/browser.mjs (playwright-core,
# installed into tests/browser/node_modules by scripts/install-deps.sh).
#
#   lantrel_add_browser_test(NAME <test name> SCRIPT <script.mjs>
#                            [ARGS <argument>...] [ENVIRONMENT VAR=value...]
#                            [TIMEOUT <seconds>])
#
# SCRIPT is relative to the calling folder. The script gets LANTREL_SOURCE_DIR
# and LANTREL_BUILD_DIR in its environment. It exits 77 when chromium cannot
# start, which CTest shows as skipped (with LANTREL_REQUIRE_BROWSER=1 in the
# environment, as CI sets it, that is a failure instead). All such tests carry
# the label "browser": `ctest -L browser` runs only them.
find_program(LANTREL_NODE node REQUIRED)
set(LANTREL_BROWSER_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT EXISTS ${LANTREL_BROWSER_DIR}/node_modules/playwright-core/package.json)
  message(WARNING "tests/browser/node_modules is missing: the browser tests will fail until "
                  "scripts/install-deps.sh has installed playwright-core")
endif()

function(lantrel_add_browser_test)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT;TIMEOUT" "ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SCRIPT)
    message(FATAL_ERROR "lantrel_add_browser_test needs NAME and SCRIPT")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  get_filename_component(script ${ARG_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${ARG_NAME}
           COMMAND ${LANTREL_NODE} --test-reporter=spec ${script} ${ARG_ARGS}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(environment LANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR} LANTREL_BUILD_DIR=${CMAKE_BINARY_DIR} ${ARG_ENVIRONMENT})
  # A browser is several processes: count each test as two slots of -j.
  set_tests_properties(${ARG_NAME} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT ${ARG_TIMEOUT}
    PROCESSORS 2
    LABELS browser
    ENVIRONMENT "${environment}")
endfunction()
