// libFuzzer target: RT_LSTM::load_json with arbitrary bytes. The loader may report a malformed
// document only through the JSON library's exceptions; anything else (a crash, a read or write
// outside a tensor or the network, another exception) is a fault. A loaded model must then run.

#include "model/RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A fresh instance per document, kept off the stack as the processor's are.
    auto model = std::make_unique<RT_LSTM>();

    try
    {
        model->load_json (juce::MemoryBlock (data, size));
    }
    catch (const nlohmann::json::exception&)
    {
    }

    float samples[16] = { 0.0f,  0.1f, -0.2f, 0.3f, -0.4f, 0.5f,  -0.6f,  0.7f,
                          -0.8f, 0.9f, -1.0f, 0.5f, 0.0f,  0.25f, -0.25f, 1.0f };
    if (model->inputSize >= 2)
        model->process (samples, 0.5f, samples, 16);
    else
        model->process (samples, samples, 16);
    model->reset();
    return 0;
}
