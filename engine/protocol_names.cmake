# Checks engine/protocol_names.json, the one home of what an add-on sees of the commands and
# error codes, and makes what is written from it (tools/protocol_names.py, run here at configure
# time) into TRELVANE_GENERATED_DIR: protocol_names.hpp for the engine, the tests and the fuzz
# oracle; man_commands.roff and man_errors.roff for the manual page; debian_description; and
# fuzz.dict for fuzz/run. It also fails the configuration while README.md's command table, error
# table or a shown list of commands differs from the file. Then it sets, for the rest of the build:
#   TRELVANE_PROTOCOL_NAMES_FILE  the file's path
#   TRELVANE_COMMANDS             the command names, in the order "hello" lists them (a list)
#   TRELVANE_COMMAND_LIST_JSON    that list as "hello" writes it: ["hello","ping","shutdown"]
#   TRELVANE_ERROR_CODES          the error codes (a list)
#   TRELVANE_ERROR_CODES_JSON     the codes as a JSON array: ["bad_request",...]
#   TRELVANE_PROTOCOL_NAMES_ENV   both JSON arrays as the environment of a test, for tests
#                                 outside C++ (the clients'): TRELVANE_ENGINE_COMMANDS=[...] and
#                                 TRELVANE_ERROR_CODES=[...], e.g.
#                                 set_tests_properties(T PROPERTIES ENVIRONMENT
#                                                      "${TRELVANE_PROTOCOL_NAMES_ENV}")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TRELVANE_PROTOCOL_NAMES_FILE ${CMAKE_CURRENT_LIST_DIR}/protocol_names.json)
set(TRELVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/engine/generated)
set(protocol_names_tool ${PROJECT_SOURCE_DIR}/tools/protocol_names.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${TRELVANE_PROTOCOL_NAMES_FILE} ${protocol_names_tool}
             ${PROJECT_SOURCE_DIR}/fuzz/json.dict ${PROJECT_SOURCE_DIR}/README.md)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${protocol_names_tool} --version ${PROJECT_VERSION}
          --out ${TRELVANE_GENERATED_DIR} --check-readme ${PROJECT_SOURCE_DIR}/README.md
  RESULT_VARIABLE protocol_names_status
  ERROR_VARIABLE protocol_names_errors)
if(NOT protocol_names_status EQUAL 0)
  message(FATAL_ERROR "${protocol_names_errors}")
endif()
include(${TRELVANE_GENERATED_DIR}/protocol_names.cmake)
