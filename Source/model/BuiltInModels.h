#pragma once

#include <BinaryData.h>

#include <array>
#include <cstddef>

// The ten embedded model documents in slot order. Slot s serves one rate class and one
// position of the recovery switch: even slots SINGLE, odd slots DOUBLE.
namespace BuiltInModels
{
struct Document
{
    const char* data;
    std::size_t size;
};

inline Document documentForSlot (int slot)
{
    static const std::array<Document, 10> documents { {
        { BinaryData::temp_binary_data_9, (std::size_t) BinaryData::temp_binary_data_9Size }, // 44.1 kHz, single
        { BinaryData::temp_binary_data_8, (std::size_t) BinaryData::temp_binary_data_8Size }, // 44.1 kHz, double
        { BinaryData::temp_binary_data_5, (std::size_t) BinaryData::temp_binary_data_5Size }, // 48 kHz, single
        { BinaryData::temp_binary_data_1, (std::size_t) BinaryData::temp_binary_data_1Size }, // 48 kHz, double
        { BinaryData::temp_binary_data_6, (std::size_t) BinaryData::temp_binary_data_6Size }, // 88.2 kHz, single
        { BinaryData::temp_binary_data_2, (std::size_t) BinaryData::temp_binary_data_2Size }, // 88.2 kHz, double
        { BinaryData::temp_binary_data_7, (std::size_t) BinaryData::temp_binary_data_7Size }, // 96 kHz, single
        { BinaryData::temp_binary_data_3, (std::size_t) BinaryData::temp_binary_data_3Size }, // 96 kHz, double
        { BinaryData::temp_binary_data_4, (std::size_t) BinaryData::temp_binary_data_4Size }, // 176.4/192 kHz, single
        { BinaryData::temp_binary_data_0, (std::size_t) BinaryData::temp_binary_data_0Size }, // 176.4/192 kHz, double
    } };
    return documents.at ((std::size_t) slot);
}
} // namespace BuiltInModels
