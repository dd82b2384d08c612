#pragma once

#include "model/DenseT.h"
#include "model/LSTMKernels.h"
#include "model/LSTMLayerT.h"
#include "model/ModelT.h"

#include <juce_core/juce_core.h>

/** One channel's saturation network: an LSTM layer of 40 units and a 40 -> 1 dense layer, run sample
    by sample with the input sample added to the network's output.

    Three networks of the same shape take 1, 2 or 3 values per sample; the loaded document's input
    size decides which one is filled. All storage is inside the object: no heap, held by value.

    The block loops run on vectorised kernels chosen once, when the object is constructed, for the
    processor it runs on (AVX-512, AVX2 with FMA, or the portable path); nothing is decided per sample.
*/
class RT_LSTM final
{
public:
    static constexpr int hiddenSize = LSTMKernels::hiddenSize;

    template <int numInputs>
    using Network = RTNeural::ModelT<float, numInputs, 1, RTNeural::LSTMLayerT<float, numInputs, hiddenSize>,
                                     RTNeural::DenseT<float, hiddenSize, 1>>;

    /** The instruction sets the block kernels exist for. */
    enum class KernelPath
    {
        portable,
        avx2,
        avx512
    };

    /** Identity behaviour: all weights and states zero, inputSize 1. */
    RT_LSTM() noexcept;

    /** Parses one model document (UTF-8 JSON, exactly the block's bytes) and fills the network of its
        input size. Failures are the JSON library's exceptions, passed on; see the .cpp for which parts
        of the object a failed load leaves changed. */
    void load_json (const juce::MemoryBlock& jsonDocument);

    /** Runs oneInputModel: output[k] = network (input[k]) + input[k]. input and output may be the same buffer. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Runs twoInputModel on {input[k], conditioning value}, the value moving linearly from
        lastConditioning to conditioning across the block (unchanged values are used as they are). */
    void process (const float* input, float conditioning, float* output, int numSamples) noexcept;

    /** Clears h and c of the network selected by inputSize (oneInputModel for 1, else twoInputModel). */
    void reset() noexcept;

    /** Both channels of a pair whose weights are identical (see hasSameWeightsAs), stepped through one
        pass over the weights per sample: the results, bits and lastConditioning included, are those of
        left.process (...) followed by right.process (...). Both run on left's kernel path, which is
        right's too unless setKernelPath changed one of them. Each channel may process in place; one
        channel's output must not be the other channel's input. */
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* leftInput, const float* rightInput,
                             float* leftOutput, float* rightOutput, int numSamples) noexcept;
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* leftInput, const float* rightInput,
                             float conditioning, float* leftOutput, float* rightOutput, int numSamples) noexcept;

    /** True when inputSize and the weights of all three networks are bit-identical, so that whichever
        network a process call runs, processPair gives the same results as two separate calls.
        Compares about 80 KB: call it off the audio thread. */
    bool hasSameWeightsAs (const RT_LSTM& other) const noexcept;

    /** The fastest path this processor supports; the one a new object uses. */
    static KernelPath bestKernelPath() noexcept;
    static bool isKernelPathAvailable (KernelPath path) noexcept;

    /** Switches this object to another path (for tests and benchmarks). Returns false, changing
        nothing, when the build or the processor lacks it. Not while processing. */
    bool setKernelPath (KernelPath path) noexcept;
    KernelPath getKernelPath() const noexcept { return kernelPath; }
    static const char* getKernelPathName (KernelPath path) noexcept;

    int inputSize = 1;
    float lastConditioning = 0.0f;
    float conditioningStep = 0.0f;
    bool conditioningRamping = false;
    Network<1> oneInputModel;
    Network<2> twoInputModel;
    Network<3> threeInputModel;
    float twoInputFrame[2] {};
    float threeInputFrame[3] {};

private:
    LSTMKernels::Ramp startConditionedBlock (float conditioning, int numSamples) noexcept;
    void finishConditionedBlock (float lastInput, const LSTMKernels::Ramp& ramp, int numSamples) noexcept;

    KernelPath kernelPath = KernelPath::portable;
    const LSTMKernels::Table* kernels = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RT_LSTM)
};
