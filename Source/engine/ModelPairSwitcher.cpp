#include "engine/ModelPairSwitcher.h"

#include "engine/ModelSlotTable.h"
#include "engine/SwitchSequence.h"
#include "model/BuiltInModels.h"

ModelPairSwitcher::ModelPairSwitcher()
{
    loadBuiltInModels();
}

void ModelPairSwitcher::loadBuiltInModels()
{
    // All copies first, then twenty parses: each slot's document goes into both channels.
    std::array<juce::MemoryBlock, numModelSlots> documents;
    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        const auto resource = BuiltInModels::documentForSlot (slot);
        documents[(size_t) slot] = juce::MemoryBlock (resource.data, resource.size);
    }

    for (size_t slot = 0; slot < (size_t) numModelSlots; ++slot)
    {
        leftModels[slot].load_json (documents[slot]);
        rightModels[slot].load_json (documents[slot]);
    }
}

void ModelPairSwitcher::prepare (double sampleRate, bool ultra, bool bias) noexcept
{
    for (size_t s = 0; s < (size_t) numModelSlots; ++s)
        slotSharesWeights[s] = leftModels[s].hasSameWeightsAs (rightModels[s]);

    const int slot = ModelSlotTable::slotFor (sampleRate, ultra, bias);
    if (slot != ModelSlotTable::noSlot)
    {
        activeLeft = pendingLeft = &leftModels[(size_t) slot];
        activeRight = pendingRight = &rightModels[(size_t) slot];
        activePairSharesWeights = pendingPairSharesWeights = slotSharesWeights[(size_t) slot];
        modelIsConditioned = leftModels[(size_t) slot].inputSize >= 2;
        modelReady = true;
    }

    release();
}

void ModelPairSwitcher::release() noexcept
{
    if (activeLeft != nullptr)
        activeLeft->reset();
    if (activeRight != nullptr)
        activeRight->reset();

    startDip();
}

void ModelPairSwitcher::startDip() noexcept
{
    countdown = SwitchSequence::dipStart;
    publishedCountdown = SwitchSequence::dipStart;
}

void ModelPairSwitcher::requestDip() noexcept
{
    countdown = SwitchSequence::dipStart;
}

void ModelPairSwitcher::beginBlock (double sampleRate, bool ultra, bool bias) noexcept
{
    instancesRunThisBlock = { nullptr, nullptr };

    // Anything but our own last value in the countdown was stored by the editor.
    observedCountdown = countdown.load();
    step = publishedCountdown;
    if (observedCountdown != publishedCountdown)
        step = SwitchSequence::acceptRequest (publishedCountdown, observedCountdown);

    if (ultra != lastUltra)
    {
        switchesChanged = true;
        lastUltra = ultra;
    }
    if (bias != lastBias)
    {
        switchesChanged = true;
        lastBias = bias;
    }
    if (! switchesChanged)
        return;

    // A first selection (made when preparation found no pair, at an unlisted rate in the host-rate
    // mode) marks the models ready before its swap: until the swap there is no pair to run.
    const int slot = ModelSlotTable::slotFor (sampleRate, ultra, bias);
    if (slot != ModelSlotTable::noSlot)
    {
        pendingLeft = &leftModels[(size_t) slot];
        pendingRight = &rightModels[(size_t) slot];
        pendingPairSharesWeights = slotSharesWeights[(size_t) slot];
        step = SwitchSequence::selectionStart;
        modelReady = true;
    }
    switchesChanged = false;
}

void ModelPairSwitcher::run (float* left, float* right, int numSamples, float drive) noexcept
{
    instancesRunThisBlock = { activeLeft, right != nullptr ? activeRight : nullptr };

    // Both channels always run the same slot; the pair kernel gives the same samples as two
    // separate runs, faster. It needs the two instances to share their weights.
    if (right != nullptr && activePairSharesWeights)
    {
        if (modelIsConditioned)
            RT_LSTM::processPair (*activeLeft, *activeRight, left, right, drive, left, right, numSamples);
        else
            RT_LSTM::processPair (*activeLeft, *activeRight, left, right, left, right, numSamples);
        return;
    }

    if (modelIsConditioned)
        activeLeft->process (left, drive, left, numSamples);
    else
        activeLeft->process (left, left, numSamples);

    if (right != nullptr)
    {
        if (modelIsConditioned)
            activeRight->process (right, drive, right, numSamples);
        else
            activeRight->process (right, right, numSamples);
    }
}

bool ModelPairSwitcher::advanceSequence (float* const* channels, int numChannels, int numSamples) noexcept
{
    bool swapped = false;

    if (step >= 1)
    {
        if (SwitchSequence::swapsAt (step) && pendingLeft != nullptr)
        {
            activeLeft = pendingLeft;
            activeRight = pendingRight;
            activePairSharesWeights = pendingPairSharesWeights;
            modelIsConditioned = activeLeft->inputSize >= 2;
            swapped = true;
        }

        SwitchSequence::apply (step, channels, numChannels, numSamples);
        --step;
    }

    // If the editor stored a request while this block ran, it stays in the countdown and is
    // taken up by the next block.
    auto expected = observedCountdown;
    countdown.compare_exchange_strong (expected, step);
    publishedCountdown = step;
    return swapped;
}

void ModelPairSwitcher::resetInstancesThatRan() noexcept
{
    // The active pair, and the pair it replaced when this block performed a swap (the models run
    // before the swap step).
    for (auto* model : { activeLeft, activeRight, instancesRunThisBlock[0], instancesRunThisBlock[1] })
        if (model != nullptr)
            model->reset();
}

int ModelPairSwitcher::slotOf (const RT_LSTM* model) const noexcept
{
    for (size_t s = 0; s < (size_t) numModelSlots; ++s)
        if (model == &leftModels[s] || model == &rightModels[s])
            return (int) s;
    return noSlot;
}

RT_LSTM& ModelPairSwitcher::getInstance (int channel, int slot) noexcept
{
    jassert (juce::isPositiveAndBelow (slot, numModelSlots));
    return channel == 0 ? leftModels[(size_t) slot] : rightModels[(size_t) slot];
}
