# SPDX-License-Identifier: Apache-2.0
# The JSON Schemas of instance descriptions, written by the built morvalen-synth --schema: one
# per class, named after the class with "::" as ".", and instance.schema.json for any class.
# They are made in MORVALEN_SCHEMA_OUTPUT_DIRECTORY and installed with the tool.
set(MORVALEN_SCHEMA_DIR ${MORVALEN_SCHEMA_OUTPUT_DIRECTORY})
set(schema_files ${MORVALEN_SCHEMA_DIR}/instance.schema.json)
set(schema_commands
  COMMAND $<TARGET_FILE:morvalen-synth> --schema -o ${MORVALEN_SCHEMA_DIR}/instance.schema.json)
foreach(class_name IN LISTS MORVALEN_CLASS_NAMES)
  string(REPLACE "::" "." file_name "${class_name}")
  set(file ${MORVALEN_SCHEMA_DIR}/${file_name}.schema.json)
  list(APPEND schema_files ${file})
  list(APPEND schema_commands
    COMMAND $<TARGET_FILE:morvalen-synth> --schema ${class_name} -o ${file})
endforeach()
add_custom_command(OUTPUT ${schema_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVALEN_SCHEMA_DIR}
  ${schema_commands}
  DEPENDS morvalen-synth
  COMMENT "Writing the JSON Schemas of instance descriptions"
  VERBATIM)
add_custom_target(morvalen_schemas ALL DEPENDS ${schema_files})
install(FILES ${schema_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/morvalen-ip/schemas
        COMPONENT tool)
