/*
 * Checks that the models built into the processor are the ones the trainer exported, using one
 * reference JSON file that both tests share. The first test asks a processor which weights each
 * slot holds in both channels and compares bias and byte size with the reference. The second goes
 * without a processor, loads each embedded document into a model of its own and compares its
 * output with the stored one.
 */
#include "ProcessorFixture.h"

#include "model/BuiltInModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace
{
// PyTorch's outputs of every shipped document on one input, written by the trainer's export
// together with the documents, and each document's dense bias as its fingerprint.
const nlohmann::json& pyTorchReference()
{
    // Parsed on first use and kept for the whole run; a missing or malformed file makes the parse
    // throw inside the calling test.
    static const nlohmann::json reference = []
    {
        std::ifstream in (VELMORA_SOURCE_DIR "/tests/data/model-reference-outputs.json");
        return nlohmann::json::parse (in);
    }();
    return reference;
}
} // namespace

TEST (BuiltInModels, EverySlotHoldsItsOwnDocumentInBothChannels)
{
    RovozirezAudioProcessor processor;
    const auto& slots = pyTorchReference().at ("slots");
    ASSERT_EQ (slots.size(), (size_t) RovozirezAudioProcessor::numModelSlots);

    for (size_t s = 0; s < (size_t) RovozirezAudioProcessor::numModelSlots; ++s)
    {
        const auto& expected = slots.at (s);
        ASSERT_EQ (expected.at ("slot").get<size_t>(), s);

        auto& left = processor.getModelInstance (0, s);
        auto& right = processor.getModelInstance (1, s);
        EXPECT_EQ (left.inputSize, 1) << "slot " << s;
        EXPECT_TRUE (left.hasSameWeightsAs (right)) << "slot " << s;
        EXPECT_EQ (left.oneInputModel.get<1>().bias[0], expected.at ("lin_bias").get<float>()) << "slot " << s;
        EXPECT_EQ (BuiltInModels::documentForSlot ((int) s).size, expected.at ("bytes").get<size_t>()) << "slot " << s;
    }
}

TEST (BuiltInModels, RuntimeMatchesPyTorchOnEveryDocument)
{
    const auto input = pyTorchReference().at ("input").get<std::vector<float>>();
    const auto& slots = pyTorchReference().at ("slots");

    for (int s = 0; s < RovozirezAudioProcessor::numModelSlots; ++s)
    {
        const auto document = BuiltInModels::documentForSlot (s);
        // A new model for each slot, so no state left by one run reaches the next.
        auto model = std::make_unique<RT_LSTM>();
        model->load_json (juce::MemoryBlock (document.data, document.size));

        const auto expected = slots.at ((size_t) s).at ("output").get<std::vector<float>>();
        ASSERT_EQ (expected.size(), input.size());

        std::vector<float> output (input.size());
        model->process (input.data(), output.data(), (int) input.size());

        // One worst error gives a single message per slot.
        float worst = 0.0f;
        for (size_t i = 0; i < output.size(); ++i)
            worst = std::max (worst, std::abs (output[i] - expected[i]));
        EXPECT_LT (worst, 1.0e-4f) << "slot " << s;
    }
}
