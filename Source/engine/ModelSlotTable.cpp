/*
 * Looks a host rate up in one fixed table and turns the row found into a model slot or an
 * oversampling order; nothing is kept between calls.
 */
#include "engine/ModelSlotTable.h"

#include <array>

namespace
{
struct Row
{
    double sampleRate;     // Hz
    int hostRateSlot;      // slot with the recovery switch off; + 1 when on
    int oversamplingOrder; // brings the rate to about 176.4 or 192 kHz
};

constexpr std::array<Row, 6> rows { {
    { 44100.0, 0, 2 },
    { 48000.0, 2, 2 },
    { 88200.0, 4, 1 },
    { 96000.0, 6, 1 },
    { 176400.0, 8, 0 },
    { 192000.0, 8, 0 },
} };

const Row* rowFor (double sampleRate) noexcept
{
    for (const auto& row : rows)
        if (row.sampleRate == sampleRate)
            return &row;
    return nullptr;
}
} // namespace

int ModelSlotTable::slotFor (double sampleRate, bool ultra, bool bias) noexcept
{
    const int biasOffset = bias ? 1 : 0;

    // The table is skipped here, so an unlisted rate still gets slot 8 or 9.
    if (! ultra)
        return oversampledSlot + biasOffset;

    const auto* row = rowFor (sampleRate);
    // At 96 kHz with bias on: 6 + 1 = 7.
    return row != nullptr ? row->hostRateSlot + biasOffset : noSlot;
}

int ModelSlotTable::oversamplingOrderFor (double sampleRate, int previousOrder) noexcept
{
    const auto* row = rowFor (sampleRate);
    return row != nullptr ? row->oversamplingOrder : previousOrder;
}
