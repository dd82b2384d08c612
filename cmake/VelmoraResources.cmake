# Embedded resources. Each file under Resources/ is compiled in under the name the code uses
# (BinaryData::temp_binary_data_N), with its size as BinaryData::temp_binary_data_NSize.
set(VELMORA_RESOURCE_MAP
    # model documents, by slot (slot 0 is temp_binary_data_9, ...)
    "models/slot0.json=temp_binary_data_9"
    "models/slot1.json=temp_binary_data_8"
    "models/slot2.json=temp_binary_data_5"
    "models/slot3.json=temp_binary_data_1"
    "models/slot4.json=temp_binary_data_6"
    "models/slot5.json=temp_binary_data_2"
    "models/slot6.json=temp_binary_data_7"
    "models/slot7.json=temp_binary_data_3"
    "models/slot8.json=temp_binary_data_4"
    "models/slot9.json=temp_binary_data_0"
    # artwork
    "images/panel.png=temp_binary_data_19"
    "images/knob-large.png=temp_binary_data_10"
    "images/knob-trim.png=temp_binary_data_25"
    "images/knob-lowpass.png=temp_binary_data_27"
    "images/knob-ring.png=temp_binary_data_28"
    "images/meter.png=temp_binary_data_23"
    "images/switch-toggle.png=temp_binary_data_20"
    "images/key-again.png=temp_binary_data_30"
    "images/key-ultra.png=temp_binary_data_38"
    "images/lamp-power.png=temp_binary_data_16"
    "images/icon-save.png=temp_binary_data_60"
    "images/icon-delete.png=temp_binary_data_52"
    "images/icon-previous.png=temp_binary_data_54"
    "images/icon-next.png=temp_binary_data_59"
    # typeface of the preset selector
    "fonts/panel-typeface.ttf=temp_binary_data_103")

add_executable(BinaryDataGenerator "${CMAKE_CURRENT_LIST_DIR}/BinaryDataGenerator.cpp")

set(VELMORA_RESOURCE_OUTPUT "${CMAKE_BINARY_DIR}/binarydata")
file(MAKE_DIRECTORY "${VELMORA_RESOURCE_OUTPUT}")
set(VELMORA_RESOURCE_ARGS "")
set(VELMORA_RESOURCE_INPUTS "")
set(VELMORA_RESOURCE_SOURCES "")
foreach(entry IN LISTS VELMORA_RESOURCE_MAP)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 relativePath)
    list(GET pair 1 resourceName)
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/Resources/${relativePath}")
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "Missing resource Resources/${relativePath} (embedded as ${resourceName})")
    endif()
    list(APPEND VELMORA_RESOURCE_ARGS "${resourceName}=${source}")
    list(APPEND VELMORA_RESOURCE_INPUTS "${source}")
    list(APPEND VELMORA_RESOURCE_SOURCES "${VELMORA_RESOURCE_OUTPUT}/BinaryData_${resourceName}.cpp")
endforeach()

add_custom_command(
    OUTPUT "${VELMORA_RESOURCE_OUTPUT}/BinaryData.h" ${VELMORA_RESOURCE_SOURCES}
    COMMAND BinaryDataGenerator "${VELMORA_RESOURCE_OUTPUT}" ${VELMORA_RESOURCE_ARGS}
    DEPENDS BinaryDataGenerator ${VELMORA_RESOURCE_INPUTS}
    COMMENT "Embedding resources"
    VERBATIM)

add_library(VelmoraBinaryData STATIC "${VELMORA_RESOURCE_OUTPUT}/BinaryData.h" ${VELMORA_RESOURCE_SOURCES})
target_include_directories(VelmoraBinaryData PUBLIC "${VELMORA_RESOURCE_OUTPUT}")
set_target_properties(VelmoraBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)
