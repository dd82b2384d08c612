/*
 * Loads model weights from JSON and runs audio blocks through them with a table of vectorised
 * kernels. The constructor picks the table, load_json fills the one network that matches the
 * document's input size, and the process calls pass views of a network's weights and state to the
 * kernels. A conditioned block is bracketed by startConditionedBlock, which builds the ramp, and
 * finishConditionedBlock, which stores where it ended. The h and c of each network carry over from
 * block to block until reset clears them.
 */
#include "model/RTNeuralLSTM.h"

#include "model/TorchHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// The arrays go to the kernels by address and nothing is copied, so a view must not outlive its
// model. The two-dimensional weights become one flat run: with 160 gate values per row, value r of
// row m is at m * 160 + r.
template <int numInputs>
LSTMKernels::Network viewOf (const RT_LSTM::Network<numInputs>& model) noexcept
{
    const auto& lstm = model.template get<0>();
    const auto& dense = model.template get<1>();
    return { &lstm.inputWeights[0][0], &lstm.recurrentWeights[0][0], lstm.bias, dense.weights[0], dense.bias[0] };
}

// Takes the model as non-const because the kernels advance h and c in the layer's own arrays.
template <int numInputs>
LSTMKernels::State stateOf (RT_LSTM::Network<numInputs>& model) noexcept
{
    auto& lstm = model.template get<0>();
    return { lstm.outs, lstm.cellState };
}

// Compares bytes, not values: 0.0f and -0.0f differ, while two NaNs with the same bits are equal.
// Array is deduced by reference, so sizeof covers the whole array and not a pointer.
template <typename Array>
bool sameBits (const Array& a, const Array& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (Array)) == 0;
}

// Leaves out outs and cellState, so two channels in the middle of different signals can still
// count as equal.
template <int numInputs>
bool sameWeights (const RT_LSTM::Network<numInputs>& a, const RT_LSTM::Network<numInputs>& b) noexcept
{
    const auto& lstmA = a.template get<0>();
    const auto& lstmB = b.template get<0>();
    const auto& denseA = a.template get<1>();
    const auto& denseB = b.template get<1>();
    return sameBits (lstmA.inputWeights, lstmB.inputWeights)
           && sameBits (lstmA.recurrentWeights, lstmB.recurrentWeights) && sameBits (lstmA.bias, lstmB.bias)
           && sameBits (denseA.weights, denseB.weights) && sameBits (denseA.bias, denseB.bias);
}

// The LSTM layer in three stages (input weights, recurrent weights, summed biases), then the dense
// weights and the dense bias; each stage is written only after its tensors have been read and checked.
template <int numInputs>
void loadNetwork (const nlohmann::json& document, RT_LSTM::Network<numInputs>& model)
{
    const auto& stateDict = document.at ("state_dict");
    RTNeural::torch_helpers::loadLSTM<float> (stateDict, "rec.", model.template get<0>());
    RTNeural::torch_helpers::loadDense<float> (stateDict, "lin.", model.template get<1>());
}

// The library's number conversion: integers as they are, floats truncated toward zero, booleans 0
// or 1. A float beyond the int range has no defined conversion, so it is refused like an overflow.
int readInputSize (const nlohmann::json& document)
{
    const auto& value = document.at (nlohmann::json::json_pointer ("/model_data/input_size"));

    if (value.is_number_float())
    {
        // Truncation comes before the range check, so 2147483647.5 is accepted as 2147483647 and
        // 2.9 later becomes 2. The negated form also refuses a NaN, for which both comparisons are
        // false.
        const auto number = value.get<double>();
        if (! (std::trunc (number) >= (double) std::numeric_limits<int>::min()
               && std::trunc (number) <= (double) std::numeric_limits<int>::max()))
            throw nlohmann::json::out_of_range::create (406, "input_size " + value.dump() + " is out of range", &value);
    }

    return value.get<int>();
}

bool processorSupports (RT_LSTM::KernelPath path) noexcept
{
    switch (path)
    {
        case RT_LSTM::KernelPath::portable:
            return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        case RT_LSTM::KernelPath::avx2:
            // Fills the data that __builtin_cpu_supports reads, so the answer also holds for an
            // object built during static initialisation.
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case RT_LSTM::KernelPath::avx512:
            __builtin_cpu_init();
            // These four match the target list that the AVX-512 kernels are compiled with; without
            // one of them the processor could meet an instruction it cannot run.
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
        case RT_LSTM::KernelPath::avx2:
        case RT_LSTM::KernelPath::avx512:
            return false;
#endif
    }
    return false;
}

// Null means the build has no kernels for the path. The processor is not asked here, so a non-null
// table may still be one it cannot run.
const LSTMKernels::Table* tableFor (RT_LSTM::KernelPath path) noexcept
{
    switch (path)
    {
        case RT_LSTM::KernelPath::portable:
            return &LSTMKernels::portableTable();
        case RT_LSTM::KernelPath::avx2:
            return LSTMKernels::avx2Table();
        case RT_LSTM::KernelPath::avx512:
            return LSTMKernels::avx512Table();
    }
    return nullptr;
}
} // namespace

RT_LSTM::RT_LSTM() noexcept
{
    // The result can be ignored because bestKernelPath returns only available paths, with portable
    // as the last resort. From here on kernels is non-null, which the process calls rely on
    // without checking.
    setKernelPath (bestKernelPath());
}

RT_LSTM::KernelPath RT_LSTM::bestKernelPath() noexcept
{
    // The processor is probed once, on the first call; later objects reuse the answer. The widest
    // path is tried first.
    static const KernelPath best = []
    {
        for (auto path : { KernelPath::avx512, KernelPath::avx2 })
            if (isKernelPathAvailable (path))
                return path;
        return KernelPath::portable;
    }();
    return best;
}

bool RT_LSTM::isKernelPathAvailable (KernelPath path) noexcept
{
    return tableFor (path) != nullptr && processorSupports (path);
}

bool RT_LSTM::setKernelPath (KernelPath path) noexcept
{
    if (! isKernelPathAvailable (path))
        return false;

    // The two members change together, so getKernelPath always names the table in use.
    kernelPath = path;
    kernels = tableFor (path);
    return true;
}

const char* RT_LSTM::getKernelPathName (KernelPath path) noexcept
{
    const auto* table = tableFor (path);
    return table != nullptr ? table->name : "unavailable";
}

// Partial state on failure: a text that does not parse, or an input_size that is missing or not a
// number, changes nothing. Once input_size is read it is stored; a missing or malformed tensor then
// stops the load with the stages before it (input weights, recurrent weights, biases, dense weights,
// dense bias) already written. The other two networks and all states are never touched.
void RT_LSTM::load_json (const juce::MemoryBlock& jsonDocument)
{
    // An empty block becomes an empty text, which the parser rejects with its parse error, so
    // inputSize keeps its value.
    const auto size = jsonDocument.getSize();
    const std::string text =
        size > 0 ? std::string (static_cast<const char*> (jsonDocument.getData()), size) : std::string();

    {
        const auto document = nlohmann::json::parse (text);
        inputSize = readInputSize (document);

        switch (inputSize)
        {
            case 1:
                loadNetwork (document, oneInputModel);
                break;
            case 2:
                loadNetwork (document, twoInputModel);
                break;
            case 3:
                loadNetwork (document, threeInputModel);
                break;
            default:
                break;
        }
    }
}

// The overload decides the network, not inputSize. With a network still at zero weights the output
// equals the input.
void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    kernels->processOneInput (viewOf (oneInputModel), stateOf (oneInputModel), input, output, numSamples);
}

// Needs numSamples above zero, which the callers check first. Going from 0 to 1 over 4 samples
// gives a step of 0.25. With an unchanged value the step keeps its previous slope and the ramping
// flag tells the kernel to disregard it.
LSTMKernels::Ramp RT_LSTM::startConditionedBlock (float conditioning, int numSamples) noexcept
{
    // A NaN on either side compares unequal, so it counts as a change.
    conditioningRamping = conditioning != lastConditioning;
    if (conditioningRamping)
        conditioningStep = (conditioning - lastConditioning) / (float) numSamples;

    return { lastConditioning, conditioningStep, conditioning, conditioningRamping };
}

// Stores the target itself rather than the last computed ramp value, so rounding in the step
// cannot build up over blocks and an unchanged value compares equal next time.
void RT_LSTM::finishConditionedBlock (float lastInput, const LSTMKernels::Ramp& ramp, int numSamples) noexcept
{
    twoInputFrame[0] = lastInput;
    twoInputFrame[1] = LSTMKernels::conditioningAt (ramp, numSamples - 1);
    lastConditioning = ramp.value;
}

void RT_LSTM::process (const float* input, float conditioning, float* output, int numSamples) noexcept
{
    // An empty block only moves the ramp's starting point; no step is computed for it.
    if (numSamples <= 0)
    {
        // The next block that has samples ramps from this value.
        lastConditioning = conditioning;
        return;
    }

    const auto ramp = startConditionedBlock (conditioning, numSamples);
    const auto lastInput = input[numSamples - 1]; // read before an in-place call overwrites it
    kernels->processConditioned (viewOf (twoInputModel), stateOf (twoInputModel), input, ramp, output, numSamples);
    finishConditionedBlock (lastInput, ramp, numSamples);
}

// lastConditioning is kept, so the next conditioned block still ramps from the previous block's
// value.
void RT_LSTM::reset() noexcept
{
    if (inputSize == 1)
        oneInputModel.reset();
    else
        twoInputModel.reset();
}

void RT_LSTM::processPair (RT_LSTM& left, RT_LSTM& right, const float* leftInput, const float* rightInput,
                           float* leftOutput, float* rightOutput, int numSamples) noexcept
{
    // One object has only one state, so the channels run in turn and the right one continues from
    // the h and c the left one leaves.
    if (&left == &right)
    {
        left.process (leftInput, leftOutput, numSamples);
        right.process (rightInput, rightOutput, numSamples);
        return;
    }

    if (numSamples <= 0)
        return;

    // Only left's weights are read for both channels. Equal weights are the caller's duty; nothing
    // here checks them.
    left.kernels->processOneInputPair (viewOf (left.oneInputModel), stateOf (left.oneInputModel),
                                       stateOf (right.oneInputModel), leftInput, rightInput, leftOutput, rightOutput,
                                       numSamples);
}

void RT_LSTM::processPair (RT_LSTM& left, RT_LSTM& right, const float* leftInput, const float* rightInput,
                           float conditioning, float* leftOutput, float* rightOutput, int numSamples) noexcept
{
    // Empty blocks take this way too, because each process call must still move its channel's
    // lastConditioning.
    if (&left == &right || numSamples <= 0)
    {
        left.process (leftInput, conditioning, leftOutput, numSamples);
        right.process (rightInput, conditioning, rightOutput, numSamples);
        return;
    }

    // Each channel has its own ramp, since their starting points may differ: towards 1 over 4
    // samples, a start at 0 steps by 0.25 and a start at 0.5 by 0.125.
    const auto leftRamp = left.startConditionedBlock (conditioning, numSamples);
    const auto rightRamp = right.startConditionedBlock (conditioning, numSamples);
    // Both are read before the kernel runs, as either channel may be processed in place.
    const auto leftLastInput = leftInput[numSamples - 1];
    const auto rightLastInput = rightInput[numSamples - 1];

    left.kernels->processConditionedPair (viewOf (left.twoInputModel), stateOf (left.twoInputModel),
                                          stateOf (right.twoInputModel), leftInput, rightInput, leftRamp, rightRamp,
                                          leftOutput, rightOutput, numSamples);

    left.finishConditionedBlock (leftLastInput, leftRamp, numSamples);
    right.finishConditionedBlock (rightLastInput, rightRamp, numSamples);
}

bool RT_LSTM::hasSameWeightsAs (const RT_LSTM& other) const noexcept
{
    // Kernel paths, states and conditioning are not compared.
    return inputSize == other.inputSize && sameWeights (oneInputModel, other.oneInputModel)
           && sameWeights (twoInputModel, other.twoInputModel) && sameWeights (threeInputModel, other.threeInputModel);
}
