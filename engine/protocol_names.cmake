# Reads engine/protocol_names.json, the one list of the command names and error codes, and sets
# for the rest of the build:
#   TRELVANE_PROTOCOL_NAMES_FILE  the file's path
#   TRELVANE_COMMANDS             the command names, in the order "hello" lists them (a list)
#   TRELVANE_COMMAND_LIST_JSON    that list as "hello" writes it: ["hello","ping","shutdown"]
#   TRELVANE_ERROR_CODES          the error codes (a list)
#   TRELVANE_ERROR_CODE_NOTES     when each code is given, in the same order (a list)
#   TRELVANE_ERROR_CODES_JSON     the codes as a JSON array: ["bad_request",...]
#   TRELVANE_PROTOCOL_NAMES_ENV   both JSON arrays as the environment of a test, for tests
#                                 outside C++ (the clients'): TRELVANE_ENGINE_COMMANDS=[...] and
#                                 TRELVANE_ERROR_CODES=[...], e.g.
#                                 set_tests_properties(T PROPERTIES ENVIRONMENT
#                                                      "${TRELVANE_PROTOCOL_NAMES_ENV}")
# Names are checked here, so that every place that uses them may write them as they stand.
set(TRELVANE_PROTOCOL_NAMES_FILE ${CMAKE_CURRENT_LIST_DIR}/protocol_names.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TRELVANE_PROTOCOL_NAMES_FILE})
file(READ ${TRELVANE_PROTOCOL_NAMES_FILE} protocol_names_json)

set(TRELVANE_COMMANDS)
set(command_texts)
string(JSON command_count LENGTH "${protocol_names_json}" commands)
math(EXPR last "${command_count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${protocol_names_json}" commands ${index})
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$" OR name IN_LIST TRELVANE_COMMANDS)
    message(FATAL_ERROR "protocol_names.json: command \"${name}\" is repeated or not lower-case "
                        "letters, digits and _")
  endif()
  list(APPEND TRELVANE_COMMANDS ${name})
  list(APPEND command_texts "\"${name}\"")
endforeach()
list(JOIN command_texts "," TRELVANE_COMMAND_LIST_JSON)
set(TRELVANE_COMMAND_LIST_JSON "[${TRELVANE_COMMAND_LIST_JSON}]")

set(TRELVANE_ERROR_CODES)
set(TRELVANE_ERROR_CODE_NOTES)
string(JSON code_count LENGTH "${protocol_names_json}" error_codes)
math(EXPR last "${code_count} - 1")
foreach(index RANGE ${last})
  string(JSON code GET "${protocol_names_json}" error_codes ${index} code)
  string(JSON note GET "${protocol_names_json}" error_codes ${index} when)
  if(NOT code MATCHES "^[a-z_]+$" OR code IN_LIST TRELVANE_ERROR_CODES)
    message(FATAL_ERROR "protocol_names.json: error code \"${code}\" is repeated or not "
                        "lower-case letters and _")
  endif()
  list(APPEND TRELVANE_ERROR_CODES ${code})
  string(REPLACE ";" "," note "${note}")
  list(APPEND TRELVANE_ERROR_CODE_NOTES "${note}")
endforeach()
list(TRANSFORM TRELVANE_ERROR_CODES PREPEND "\"" OUTPUT_VARIABLE code_texts)
list(TRANSFORM code_texts APPEND "\"")
list(JOIN code_texts "," TRELVANE_ERROR_CODES_JSON)
set(TRELVANE_ERROR_CODES_JSON "[${TRELVANE_ERROR_CODES_JSON}]")
set(TRELVANE_PROTOCOL_NAMES_ENV "TRELVANE_ENGINE_COMMANDS=${TRELVANE_COMMAND_LIST_JSON}"
                                "TRELVANE_ERROR_CODES=${TRELVANE_ERROR_CODES_JSON}")
