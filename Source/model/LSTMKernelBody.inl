// The block kernels, written once for every instruction set. Each LSTMKernels*.cpp includes this file
// inside its own namespace, under its own target options, after defining:
//   VecW               the wide float vector type of the gate products and the gate activations
//   VecU               the float vector type of the per-unit state update (eight lanes or fewer)
//   fmadd (a, b, c)    a * b + c for both types, fused where the instruction set has it
//   minOf (a, b), maxOf (a, b)   a < b ? a : b and a > b ? a : b for both types (so a NaN in b passes)
//   reciprocal (a)     1 / a for both types
//   joinHalves (lo, hi), splitHalves (v, lo, hi)   only where VecW is twice as wide as VecU: two
//                      VecU side by side in one VecW and back
//   singlePassVectors  VecW gate vectors per pass over the weights for one channel
//   pairPassVectors    the same per channel for a pair
// No include guard and no includes: the file is a template body, not a header.
//
// A step runs all gate products first, with as many independent accumulators as the registers hold,
// then the activations of all 160 gate values side by side, then the state update per unit. The gate
// rows are in blocks of eight units, [i | f | g | o] (RTNeural::LSTMLayerT::rowOf), so a vector holds
// one or two whole gates and the update reads each gate of eight units as one VecU.
// A pair loads each weight once for both channels and doubles the independent work of every phase.
// Every gate value follows one fixed sequence of operations however the rows are split into passes,
// and every operation is lane by lane, so one channel and a pair give the same bits.

namespace
{
constexpr std::size_t wideLanes = sizeof (VecW) / sizeof (float);
constexpr std::size_t unitLanes = sizeof (VecU) / sizeof (float);
constexpr std::size_t unitsPerBlock = 8;
constexpr std::size_t rowsPerBlock = 4 * unitsPerBlock;
constexpr std::size_t numBlocks = (std::size_t) hiddenSize / unitsPerBlock;
constexpr std::size_t wideVectors = (std::size_t) gateSize / wideLanes;
constexpr std::size_t blockUnitVectors = unitsPerBlock / unitLanes;

static_assert (rowsPerBlock % wideLanes == 0 && unitsPerBlock % unitLanes == 0, "vectors must tile a block");
static_assert (wideVectors % singlePassVectors == 0 && wideVectors % pairPassVectors == 0,
               "passes must cover the gate rows exactly");

// The logistic function as 1 / (1 + 2^t) with t = -v log2e, and tanh as (2^t - 1) / (2^t + 1) with
// t = 2 v log2e, the numerator computed as 2^t - 1 itself so that tanh keeps its relative accuracy
// near zero (as 2 / (1 + 2^t) - 1 it rounds to multiples of 6e-8 there, which a large output weight
// of the dense layer magnifies). 2^t = 2^n 2^f with n = round (t) and |f| <= 1/2; adding
// roundingShift to t rounds it and leaves n + 127 in the low bits, which a shift moves into the
// exponent field of 2^n, and f = t - n is exact. 2^f - 1 = f r (f) with r a degree-4 polynomial
// (relative error below 5e-7), and 2^t - 1 = 2^n (2^f - 1) + (2^n - 1) is one fused step, exact in
// its last addition for n = 0. 2^f = (2^f - 1) + 1 is rounded on its own, unfused, so that far out
// the numerator and 2^t + 1 round to the same value and tanh is exactly +-1 there, never beyond.
// Clamping v to +-inputLimit keeps 2^n a normal float (|t| <= 116), so nothing overflows, and the
// results there are 0, 1 or +-1 to within 1e-17; a NaN passes the clamp and stays a NaN. tanh
// first rounds inputs below about 2^-72 to multiples of 2^-119, so no result of it is subnormal.
constexpr float inputLimit = 40.0f;
constexpr float log2e = 1.44269504088896341f;
constexpr float roundingShift = 12583039.0f; // 1.5 * 2^23 + 127: rounds to an integer, exponent bias added
constexpr float tinyInputShift = 0x1p-96f;   // its ulp 2^-119 is a normal float
constexpr int mantissaBits = 23;
constexpr float exp2R0 = 0.6931471f; // (2^f - 1) / f, minimax in relative error on [-1/2, 1/2]
constexpr float exp2R1 = 0.24022351f;
constexpr float exp2R2 = 0.055505f;
constexpr float exp2R3 = 0.00966624f;
constexpr float exp2R4 = 0.00133335f;

template <typename V>
inline V splat (float value) noexcept
{
    return value - V {}; // x - 0 is exactly x, so this is a plain broadcast
}

// Every vector the kernels load or store starts on a multiple of its own size (rows, states and
// staging arrays are 64-byte aligned), which lets SSE take the loads as operands.
template <typename V>
inline V loadVec (const float* source) noexcept
{
    V v;
    __builtin_memcpy (&v, __builtin_assume_aligned (source, sizeof (V)), sizeof (V));
    return v;
}

template <typename V>
inline void storeVec (float* destination, V v) noexcept
{
    __builtin_memcpy (__builtin_assume_aligned (destination, sizeof (V)), &v, sizeof (V));
}

// 2^t - 1 and 2^t + 1 for t = v * exponentScale, exponentScale being -log2e or 2 log2e (per lane).
template <typename V>
struct Exp2Terms
{
    V minusOne, plusOne;
};

template <typename V>
inline Exp2Terms<V> exp2Terms (V v, V exponentScale) noexcept
{
    typedef unsigned int Bits __attribute__ ((vector_size (sizeof (V))));

    const V x = maxOf (splat<V> (-inputLimit), minOf (splat<V> (inputLimit), v));
    const V t = x * exponentScale;
    const V shifted = t + splat<V> (roundingShift);
    const V n = shifted - splat<V> (roundingShift);
    const V f = t - n;

    // Estrin's scheme: three steps deep instead of Horner's five, for one multiplication more.
    const V f2 = f * f;
    const V r01 = fmadd (splat<V> (exp2R1), f, splat<V> (exp2R0));
    const V r23 = fmadd (splat<V> (exp2R3), f, splat<V> (exp2R2));
    const V r = fmadd (fmadd (splat<V> (exp2R4), f2, r23), f2, r01);
    const V exp2FMinusOne = f * r;
    const V exp2F = exp2FMinusOne + splat<V> (1.0f);

    const V exp2N = (V) ((Bits) shifted << mantissaBits);
    return { fmadd (exp2FMinusOne, exp2N, exp2N - splat<V> (1.0f)), fmadd (exp2F, exp2N, splat<V> (1.0f)) };
}

template <typename V>
inline V logistic (V v) noexcept
{
    return reciprocal (exp2Terms (v, splat<V> (-log2e)).plusOne);
}

// tanh's inputs with those below 2^-72 or so rounded to multiples of 2^-119 (the rest unchanged).
template <typename V>
inline V withoutTinyInputs (V v) noexcept
{
    return (v + splat<V> (tinyInputShift)) - splat<V> (tinyInputShift);
}

template <typename V>
inline V tanhApprox (V v) noexcept
{
    const auto terms = exp2Terms (withoutTinyInputs (v), splat<V> (2.0f * log2e));
    return terms.minusOne / terms.plusOne;
}

// Per gate row of a block, for vectors that hold the cell candidate g (tanh) beside a sigmoid gate:
// the exponent scale and the numerator a (2^t - 1) + b over 2^t + 1, which is 1 for the sigmoid rows.
struct GateConstants
{
    alignas (64) float exponentScale[rowsPerBlock];
    alignas (64) float numeratorScale[rowsPerBlock];
    alignas (64) float numeratorOffset[rowsPerBlock];
};

constexpr GateConstants makeGateConstants() noexcept
{
    GateConstants constants {};
    for (std::size_t r = 0; r < rowsPerBlock; ++r)
    {
        const bool isCandidate = r / unitsPerBlock == 2;
        constants.exponentScale[r] = isCandidate ? 2.0f * log2e : -log2e;
        constants.numeratorScale[r] = isCandidate ? 1.0f : 0.0f;
        constants.numeratorOffset[r] = isCandidate ? 0.0f : 1.0f;
    }
    return constants;
}

constexpr GateConstants gateConstants = makeGateConstants();

// The activation of the vector starting at gate row `row`: sigmoid for i, f and o, tanh for g.
inline VecW activateGates (VecW a, std::size_t row) noexcept
{
    const auto firstGate = (row % rowsPerBlock) / unitsPerBlock;
    const auto lastGate = ((row + wideLanes - 1) % rowsPerBlock) / unitsPerBlock;

    if (lastGate < 2 || firstGate > 2)
        return logistic (a);

    if (firstGate == 2 && lastGate == 2)
        return tanhApprox (a);

    const auto r = row % rowsPerBlock;
    const auto terms = exp2Terms (withoutTinyInputs (a), loadVec<VecW> (gateConstants.exponentScale + r));
    return fmadd (loadVec<VecW> (gateConstants.numeratorScale + r), terms.minusOne,
                  loadVec<VecW> (gateConstants.numeratorOffset + r))
           / terms.plusOne;
}

inline float horizontalSum (VecU v) noexcept
{
    float sum = v[0];
    for (std::size_t lane = 1; lane < unitLanes; ++lane)
        sum += v[lane];
    return sum;
}

// The activated gates of one step. Kept out of line from the state update, so that the compiler
// holds the accumulators in registers rather than the activations' constants.
template <std::size_t numChannels, std::size_t numInputs>
__attribute__ ((noinline)) void computeGates (const Network& net, const float* const (&hidden)[numChannels],
                                              const float (&x)[numChannels][numInputs],
                                              float (&gates)[numChannels][(std::size_t) gateSize]) noexcept
{
    constexpr std::size_t passVectors = numChannels == 1 ? singlePassVectors : pairPassVectors;

#pragma GCC unroll 8
    for (std::size_t pass = 0; pass < wideVectors; pass += passVectors)
    {
        const std::size_t rowStart = pass * wideLanes;
        VecW acc[numChannels][passVectors];

#pragma GCC unroll 16
        for (std::size_t v = 0; v < passVectors; ++v)
        {
            const auto bias = loadVec<VecW> (net.bias + rowStart + v * wideLanes);
#pragma GCC unroll 2
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                acc[ch][v] = bias;
        }

#pragma GCC unroll 3
        for (std::size_t m = 0; m < numInputs; ++m)
        {
            VecW xm[numChannels];
#pragma GCC unroll 2
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                xm[ch] = splat<VecW> (x[ch][m]);

            const float* row = net.inputWeights + m * (std::size_t) gateSize + rowStart;
#pragma GCC unroll 16
            for (std::size_t v = 0; v < passVectors; ++v)
            {
                const auto w = loadVec<VecW> (row + v * wideLanes);
#pragma GCC unroll 2
                for (std::size_t ch = 0; ch < numChannels; ++ch)
                    acc[ch][v] = fmadd (w, xm[ch], acc[ch][v]);
            }
        }

#pragma GCC unroll 2
        for (std::size_t k = 0; k < (std::size_t) hiddenSize; ++k)
        {
            VecW hk[numChannels];
#pragma GCC unroll 2
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                hk[ch] = splat<VecW> (hidden[ch][k]);

            const float* row = net.recurrentWeights + k * (std::size_t) gateSize + rowStart;
#pragma GCC unroll 16
            for (std::size_t v = 0; v < passVectors; ++v)
            {
                const auto w = loadVec<VecW> (row + v * wideLanes);
#pragma GCC unroll 2
                for (std::size_t ch = 0; ch < numChannels; ++ch)
                    acc[ch][v] = fmadd (w, hk[ch], acc[ch][v]);
            }
        }

#pragma GCC unroll 16
        for (std::size_t v = 0; v < passVectors; ++v)
#pragma GCC unroll 2
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                storeVec (gates[ch] + rowStart + v * wideLanes, acc[ch][v]);
    }

    // The activations after all products, one block of rows at a time: inside the passes they would
    // compete with the accumulators for registers.
#pragma GCC unroll 1
    for (std::size_t row = 0; row < (std::size_t) gateSize; row += rowsPerBlock)
#pragma GCC unroll 8
        for (std::size_t r = row; r < row + rowsPerBlock; r += wideLanes)
#pragma GCC unroll 2
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                storeVec (gates[ch] + r, activateGates (loadVec<VecW> (gates[ch] + r), r));
}

// One LSTM + dense step for numChannels channels that share the weights: reads hidden[ch],
// writes nextHidden[ch], updates cell[ch] in place.
template <std::size_t numChannels, std::size_t numInputs>
inline void step (const Network& net, const float* const (&hidden)[numChannels],
                  float* const (&nextHidden)[numChannels], float* const (&cell)[numChannels],
                  const float (&x)[numChannels][numInputs], float (&y)[numChannels]) noexcept
{
    alignas (64) float gates[numChannels][(std::size_t) gateSize];
    computeGates<numChannels, numInputs> (net, hidden, x, gates);

    VecU dot[numChannels] {};

#pragma GCC unroll 10
    for (std::size_t u = 0; u < (std::size_t) hiddenSize / unitLanes; ++u)
    {
        const std::size_t j = u * unitLanes;
        const std::size_t gateRow = (j / unitsPerBlock) * rowsPerBlock + j % unitsPerBlock;
        const auto w = loadVec<VecU> (net.denseWeights + j);

        VecU c[numChannels], o[numChannels], tanhC[numChannels];
#pragma GCC unroll 2
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            const float* g0 = gates[ch] + gateRow;
            const auto i = loadVec<VecU> (g0);
            const auto f = loadVec<VecU> (g0 + unitsPerBlock);
            const auto g = loadVec<VecU> (g0 + 2 * unitsPerBlock);
            o[ch] = loadVec<VecU> (g0 + 3 * unitsPerBlock);
            c[ch] = fmadd (f, loadVec<VecU> (cell[ch] + j), i * g);
        }

        // Every operation of tanhApprox is lane by lane, so the two channels' cells can share one
        // vector twice as wide and still get the bits each would get alone.
        if constexpr (numChannels == 2 && wideLanes == 2 * unitLanes)
            splitHalves (tanhApprox (joinHalves (c[0], c[1])), tanhC[0], tanhC[1]);
        else
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                tanhC[ch] = tanhApprox (c[ch]);

#pragma GCC unroll 2
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            const auto h = o[ch] * tanhC[ch];
            storeVec (cell[ch] + j, c[ch]);
            storeVec (nextHidden[ch] + j, h);
            dot[ch] = fmadd (w, h, dot[ch]);
        }
    }

#pragma GCC unroll 2
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        y[ch] = horizontalSum (dot[ch]) + net.denseBias;
}

// The block loop: the hidden state alternates between two local buffers from sample to sample and
// goes back into the channel's state at the end; the cell state is updated where it lives.
template <std::size_t numChannels, std::size_t numInputs, typename InputFrame>
inline void run (const Network& net, const State (&states)[numChannels], float* const (&outputs)[numChannels],
                 int numSamples, InputFrame&& inputFrame) noexcept
{
    alignas (64) float hidden[2][numChannels][(std::size_t) hiddenSize];
    float* cell[numChannels];

    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        __builtin_memcpy (hidden[0][ch], states[ch].hidden, sizeof (hidden[0][ch]));
        cell[ch] = states[ch].cell;
    }

    for (int k = 0; k < numSamples; ++k)
    {
        const auto current = (std::size_t) (k & 1);
        const float* now[numChannels];
        float* next[numChannels];
        float x[numChannels][numInputs];
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            now[ch] = hidden[current][ch];
            next[ch] = hidden[current ^ 1][ch];
            inputFrame (x[ch], ch, k);
        }

        float y[numChannels];
        step<numChannels, numInputs> (net, now, next, cell, x, y);

        for (std::size_t ch = 0; ch < numChannels; ++ch)
            outputs[ch][k] = y[ch] + x[ch][0];
    }

    for (std::size_t ch = 0; ch < numChannels; ++ch)
        __builtin_memcpy (states[ch].hidden, hidden[(std::size_t) (numSamples & 1)][ch], sizeof (hidden[0][ch]));
}

void processOneInput (const Network& net, State state, const float* input, float* output, int numSamples)
{
    const State states[1] = { state };
    float* const outputs[1] = { output };
    run<1, 1> (net, states, outputs, numSamples, [input] (float (&x)[1], std::size_t, int k) { x[0] = input[k]; });
}

void processConditioned (const Network& net, State state, const float* input, Ramp ramp, float* output, int numSamples)
{
    const State states[1] = { state };
    float* const outputs[1] = { output };
    run<1, 2> (net, states, outputs, numSamples,
               [input, &ramp] (float (&x)[2], std::size_t, int k)
               {
                   x[0] = input[k];
                   x[1] = conditioningAt (ramp, k);
               });
}

void processOneInputPair (const Network& net, State left, State right, const float* leftInput, const float* rightInput,
                          float* leftOutput, float* rightOutput, int numSamples)
{
    const State states[2] = { left, right };
    const float* const inputs[2] = { leftInput, rightInput };
    float* const outputs[2] = { leftOutput, rightOutput };
    run<2, 1> (net, states, outputs, numSamples,
               [&inputs] (float (&x)[1], std::size_t ch, int k) { x[0] = inputs[ch][k]; });
}

void processConditionedPair (const Network& net, State left, State right, const float* leftInput,
                             const float* rightInput, Ramp leftRamp, Ramp rightRamp, float* leftOutput,
                             float* rightOutput, int numSamples)
{
    const State states[2] = { left, right };
    const float* const inputs[2] = { leftInput, rightInput };
    float* const outputs[2] = { leftOutput, rightOutput };
    const Ramp ramps[2] = { leftRamp, rightRamp };
    run<2, 2> (net, states, outputs, numSamples,
               [&inputs, &ramps] (float (&x)[2], std::size_t ch, int k)
               {
                   x[0] = inputs[ch][k];
                   x[1] = conditioningAt (ramps[ch], k);
               });
}
void activations (const float* input, float* logisticOutput, float* tanhOutput, int numValues)
{
    for (int start = 0; start < numValues; start += (int) wideLanes)
    {
        const auto count =
            (std::size_t) (numValues - start) < wideLanes ? (std::size_t) (numValues - start) : wideLanes;
        alignas (64) float in[wideLanes] {};
        alignas (64) float logisticValues[wideLanes];
        alignas (64) float tanhValues[wideLanes];
        __builtin_memcpy (in, input + start, count * sizeof (float));

        storeVec (logisticValues, logistic (loadVec<VecW> (in)));
        storeVec (tanhValues, tanhApprox (loadVec<VecW> (in)));
        __builtin_memcpy (logisticOutput + start, logisticValues, count * sizeof (float));
        __builtin_memcpy (tanhOutput + start, tanhValues, count * sizeof (float));
    }
}
} // namespace
