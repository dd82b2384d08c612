#pragma once

// Block kernels behind RT_LSTM: one 40-unit LSTM step plus the 40 -> 1 dense layer per sample, with
// the input added to the output, for a whole block at a time. Each instruction set has its own
// table; RT_LSTM picks one when it is constructed, so nothing is decided per sample.
namespace LSTMKernels
{
constexpr int hiddenSize = 40;
constexpr int gateSize = 4 * hiddenSize;

/** Read-only view of one network's parameters, in the layout of RTNeural::LSTMLayerT / DenseT. */
struct Network
{
    const float* inputWeights;     // numInputs rows of gateSize values
    const float* recurrentWeights; // hiddenSize rows of gateSize values
    const float* bias;             // gateSize summed biases
    const float* denseWeights;     // hiddenSize values
    float denseBias;
};

/** One channel's recurrent state, updated in place. Both arrays are 64-byte aligned. */
struct State
{
    float* hidden;
    float* cell;
};

/** The conditioning value of sample k is start + (float) (k + 1) * step when ramping, else value. */
struct Ramp
{
    float start;
    float step;
    float value;
    bool ramping;
};

// The kernels and RT_LSTM get the same bits from this wherever it is compiled: the product and the
// sum are never fused into one instruction (the kernel files pick their instruction sets after
// including this header, so every copy is built for the base target).
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif
inline float conditioningAt (const Ramp& ramp, int k) noexcept
{
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    return ramp.ramping ? ramp.start + (float) (k + 1) * ramp.step : ramp.value;
}
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC pop_options
#endif

using OneInputFn = void (*) (const Network&, State, const float* input, float* output, int numSamples);
using ConditionedFn = void (*) (const Network&, State, const float* input, Ramp, float* output, int numSamples);
using OneInputPairFn = void (*) (const Network&, State left, State right, const float* leftInput,
                                 const float* rightInput, float* leftOutput, float* rightOutput, int numSamples);
using ConditionedPairFn = void (*) (const Network&, State left, State right, const float* leftInput,
                                    const float* rightInput, Ramp leftRamp, Ramp rightRamp, float* leftOutput,
                                    float* rightOutput, int numSamples);

/** The kernels' own logistic function and tanh, each applied to numValues values: for tests. */
using ActivationsFn = void (*) (const float* input, float* logisticOutput, float* tanhOutput, int numValues);

/** Input and output may be the same buffer per channel: each input sample is read before its output
    is written. The pair functions give exactly the results of two single-channel calls. */
struct Table
{
    OneInputFn processOneInput;
    ConditionedFn processConditioned;
    OneInputPairFn processOneInputPair;
    ConditionedPairFn processConditionedPair;
    ActivationsFn activations;
    const char* name;
};

/** Plain C++ with compiler vector types: SSE2 on any x86-64, NEON on ARM, scalar elsewhere. */
const Table& portableTable() noexcept;

/** AVX2 with FMA, and AVX-512 (F, VL); nullptr when this build has no such path. The caller checks
    that the processor supports it before running it. */
const Table* avx2Table() noexcept;
const Table* avx512Table() noexcept;
} // namespace LSTMKernels
