/*
 * Measures what RT_LSTM::process puts out on the kernel paths this machine offers. Accuracy is
 * judged against ReferenceNetwork, which computes in double precision; structure is judged by
 * exact equality between runs that cut, pair or place the same stream differently. Models come
 * from generated tensors or the built-in documents, signals from musicLikeSignal, and
 * processInBlocks feeds them through in uneven pieces. The networks carry state from sample to
 * sample, so two objects can be compared only if they start alike and see the same samples in the
 * same order.
 */
#include "ModelTestFixtures.h"

#include "model/BuiltInModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

using namespace ModelTest;

namespace
{
constexpr double sampleRate = 48000.0;       // Hz, for the music-like test signal
constexpr double accuracyTolerance = 1.0e-5; // absolute, signal peak about 1

// Decaying notes of a few partials, retriggered every quarter second, with a little noise:
// a stand-in for music that sweeps the network through its whole working range.
std::vector<float> musicLikeSignal (int numSamples, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    // A note lasts 12000 samples at 48 kHz, so the seven pitches repeat after 84000 samples, and a
    // signal shorter than one note stays at 110 Hz.
    const double noteFrequenciesHz[] = { 110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 587.3 };
    constexpr double notePeriodSeconds = 0.25;
    constexpr double noteDecayPerSecond = 6.0;

    std::vector<float> signal ((size_t) numSamples);
    double frequency = noteFrequenciesHz[0];
    double phase = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        const auto note = (int) (t / notePeriodSeconds);
        frequency = noteFrequenciesHz[(size_t) note % std::size (noteFrequenciesHz)];
        const double sinceOnset = t - note * notePeriodSeconds;
        // Falls from 1 to exp(-1.5), about 0.22, by the end of a note and then jumps back to 1, so
        // a loud attack follows a quiet tail.
        const double envelope = std::exp (-noteDecayPerSecond * sinceOnset);
        // The phase is accumulated instead of computed from t, so a change of pitch makes no jump
        // in the sine.
        phase += 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        const double tone = 0.6 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3) + 0.1 * std::sin (3.0 * phase);
        // The partials' amplitudes add up to 0.95, so a sample stays within 0.95 * 0.95 + 0.02 =
        // 0.9225.
        signal[(size_t) n] = (float) (0.95 * envelope * tone + 0.02 * noise (random));
    }
    return signal;
}

std::unique_ptr<RT_LSTM> loadedModel (const ModelTensors& tensors, RT_LSTM::KernelPath path = RT_LSTM::bestKernelPath())
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (documentBlock (tensors));
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // has to return a model.
    EXPECT_TRUE (model->setKernelPath (path));
    return model;
}

// Block sizes a host and the oversampler produce, including 1 and odd sizes.
const int blockSizes[] = { 512, 1, 37, 2048, 3, 128, 1000 };

template <typename ProcessBlock>
void processInBlocks (std::vector<float>& buffer, ProcessBlock&& processBlock)
{
    size_t start = 0;
    for (size_t b = 0; start < buffer.size(); ++b)
    {
        // The sizes are taken in turn and the last block is cut to what remains. A buffer of 6000
        // runs through the list once (3729 samples), then takes 512, 1 and 37, and ends with a
        // block of 1721.
        const auto n = std::min ((size_t) blockSizes[b % std::size (blockSizes)], buffer.size() - start);
        processBlock (buffer.data() + start, (int) n);
        start += n;
    }
}

const LSTMKernels::Table& kernelTable (RT_LSTM::KernelPath path)
{
    // The path must be one this machine offers, since the two pointer results are dereferenced
    // without a test.
    switch (path)
    {
        case RT_LSTM::KernelPath::avx2:
            return *LSTMKernels::avx2Table();
        case RT_LSTM::KernelPath::avx512:
            return *LSTMKernels::avx512Table();
        case RT_LSTM::KernelPath::portable:
            break;
    }
    return LSTMKernels::portableTable();
}

// A shipped document's tensors, for the double-precision network. The two biases are summed in
// float, as the loader does, so that the reference computes the very network the runtime runs.
ModelTensors tensorsOf (const BuiltInModels::Document& document)
{
    const auto json = nlohmann::json::parse (document.data, document.data + document.size);
    const auto& dict = json.at ("state_dict");
    ModelTensors t;
    t.inputSize = 1;
    t.weightIh = dict.at ("rec.weight_ih_l0").get<Matrix>();
    t.weightHh = dict.at ("rec.weight_hh_l0").get<Matrix>();
    t.biasIh = dict.at ("rec.bias_ih_l0").get<std::vector<float>>();
    t.biasHh = dict.at ("rec.bias_hh_l0").get<std::vector<float>>();
    t.linWeight = dict.at ("lin.weight").get<Matrix>();
    t.linBias = dict.at ("lin.bias").get<std::vector<float>>();
    // Afterwards the second vector is zero, so a network that adds the pair again, as FloatNetwork
    // does, gets the rounded float sum unchanged. Summing in double would keep digits that the
    // runtime's bias has lost.
    for (size_t r = 0; r < t.biasIh.size(); ++r)
    {
        t.biasIh[r] += t.biasHh[r];
        t.biasHh[r] = 0.0f;
    }
    return t;
}

// The textbook step in float with the library's exp and tanh: how far float arithmetic itself
// strays from the double-precision network on a given model. The cell update f c + i g is rounded
// either after the product and the sum or once, fused, as the FMA kernels do: on a model whose
// slow units hold a forget gate near 1, that choice alone can double float's error.
class FloatNetwork
{
public:
    enum class CellUpdate
    {
        separate,
        fused
    };

    FloatNetwork (const ModelTensors& t, CellUpdate update) : tensors (t), cellUpdate (update) {}

    // Takes one sample of a one-input model. The members h and c carry over to the next call, so
    // one object serves one stream.
    float process (float x)
    {
        float a[gateSize];
        // The sums of the four gates are finished before the second loop writes h. A row reads all
        // 40 values of h from the previous sample; updating h inside this loop would feed new
        // values to the later rows.
        for (size_t r = 0; r < (size_t) gateSize; ++r)
        {
            float sum = tensors.biasIh[r] + tensors.biasHh[r] + tensors.weightIh[r][0] * x;
            for (size_t k = 0; k < (size_t) hiddenSize; ++k)
                sum += tensors.weightHh[r][k] * h[k];
            a[r] = sum;
        }
        float y = tensors.linBias[0];
        for (size_t j = 0; j < (size_t) hiddenSize; ++j)
        {
            // The four sums of unit j lie 40 apart: input gate at j, forget gate at 40 + j,
            // candidate value at 80 + j, output gate at 120 + j.
            const float i = sigmoid (a[j]);
            const float f = sigmoid (a[hiddenSize + j]);
            const float g = std::tanh (a[2 * hiddenSize + j]);
            const float o = sigmoid (a[3 * hiddenSize + j]);
            // The product i * g is rounded in both forms. The fused one keeps f * c[j] exact
            // inside the addition, the other rounds it first.
            c[j] = cellUpdate == CellUpdate::fused ? std::fma (f, c[j], i * g) : f * c[j] + i * g;
            // Reads the cell value just updated, so the line above has to come first.
            h[j] = o * std::tanh (c[j]);
            y += tensors.linWeight[0][j] * h[j];
        }
        // The dense output is a correction added to the input; where it is zero, the sample passes
        // unchanged.
        return y + x;
    }

private:
    static float sigmoid (float v) { return 1.0f / (1.0f + std::exp (-v)); }

    ModelTensors tensors;
    CellUpdate cellUpdate;
    float h[hiddenSize] {}, c[hiddenSize] {};
};

// Holds nothing of its own. The TEST_P bodies run once for each path given by the instantiation at
// the end of the file.
class ModelRuntimePaths : public ::testing::TestWithParam<RT_LSTM::KernelPath>
{
};

// The result becomes part of the test name, where GoogleTest accepts just letters, digits and
// underscores and wants no duplicates.
std::string pathName (const ::testing::TestParamInfo<RT_LSTM::KernelPath>& info)
{
    return RT_LSTM::getKernelPathName (info.param);
}
} // namespace

TEST (ModelRuntime, IsFixedSizeAndHeldByValue)
{
    // Checked at compile time. Without copy or move, the helpers have to hand models out through
    // unique_ptr.
    static_assert (! std::is_copy_constructible_v<RT_LSTM> && ! std::is_move_constructible_v<RT_LSTM>);
    static_assert (std::is_nothrow_default_constructible_v<RT_LSTM>);

    RT_LSTM model;
    EXPECT_EQ (model.inputSize, 1);
    EXPECT_EQ (model.lastConditioning, 0.0f);
    EXPECT_EQ (model.conditioningStep, 0.0f);
    EXPECT_FALSE (model.conditioningRamping);
    EXPECT_EQ (model.getKernelPath(), RT_LSTM::bestKernelPath());
    EXPECT_TRUE (RT_LSTM::isKernelPathAvailable (RT_LSTM::KernelPath::portable));
}

TEST_P (ModelRuntimePaths, NeverLoadedInstancePassesInputThrough)
{
    RT_LSTM model;
    ASSERT_TRUE (model.setKernelPath (GetParam()));
    const auto input = musicLikeSignal (700, 3);

    std::vector<float> output (input.size());
    model.process (input.data(), output.data(), (int) input.size());
    // Before a load the network contributes exactly zero, so the output must equal the input to
    // the last bit and not just within a tolerance.
    EXPECT_EQ (output, input);

    model.process (input.data(), 0.7f, output.data(), (int) input.size());
    EXPECT_EQ (output, input);

    auto inPlace = input;
    model.process (inPlace.data(), -0.2f, inPlace.data(), (int) inPlace.size());
    EXPECT_EQ (inPlace, input);
}

TEST_P (ModelRuntimePaths, EmptyBlocksWriteNothing)
{
    auto model = loadedModel (ModelTensors::trainedLike (2, 5), GetParam());
    const Snapshot before (*model);
    // A marker far from the inputs, so that a write to the output would show.
    float output[4] = { 9.0f, 9.0f, 9.0f, 9.0f };
    const float input[4] = { 0.5f, 0.5f, 0.5f, 0.5f };

    for (int numSamples : { 0, -3 })
    {
        model->process (input, output, numSamples);
        EXPECT_TRUE (Snapshot (*model) == before);

        model->process (input, 0.8f, output, numSamples);
        // Even an empty block takes over the conditioning value. It is then put back by hand, so
        // that the snapshot can show that nothing else changed and the next pass starts from the
        // same object.
        EXPECT_EQ (model->lastConditioning, 0.8f);
        model->lastConditioning = before.lastConditioning;
        EXPECT_TRUE (Snapshot (*model) == before);
    }

    for (float v : output)
        EXPECT_EQ (v, 9.0f);
}

TEST_P (ModelRuntimePaths, ConditioningRampsAcrossTheBlockAndHoldsWhenUnchanged)
{
    const auto tensors = ModelTensors::trainedLike (2, 11);
    const float input[4] = { 0.3f, -0.1f, 0.45f, -0.6f };

    // A change from 0 to 1 over four samples: the values are 0.25, 0.5, 0.75 and 1.0. One-sample
    // calls that step through those values exactly must give the very same bits.
    auto ramped = loadedModel (tensors, GetParam());
    float rampedOut[4];
    ramped->process (input, 1.0f, rampedOut, 4);
    EXPECT_TRUE (ramped->conditioningRamping);
    // The step is (1 - 0) / 4 and is added before the first sample is computed, so the values run
    // from 0.25 up to 1.0. Quarters are exact in binary, which is why the one-sample calls below
    // can match bit for bit.
    EXPECT_EQ (ramped->conditioningStep, 0.25f);
    EXPECT_EQ (ramped->lastConditioning, 1.0f);
    EXPECT_EQ (ramped->twoInputFrame[0], input[3]);
    EXPECT_EQ (ramped->twoInputFrame[1], 1.0f);

    auto stepped = loadedModel (tensors, GetParam());
    const float values[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    for (int k = 0; k < 4; ++k)
    {
        float out;
        stepped->process (input + k, values[k], &out, 1);
        EXPECT_EQ (out, rampedOut[k]) << "sample " << k;
    }

    // The double-precision network agrees with those values and not with a ramp one sample late.
    ReferenceNetwork reference (tensors), late (tensors);
    // The late network gets 0, 0.25, 0.5 and 0.75. Its error must exceed 1e-3, a hundred times the
    // accuracy tolerance, or the check against the reference could not tell the two ramps apart.
    double lateError = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        const double x[2] = { input[k], values[k] };
        const double xLate[2] = { input[k], values[k] - 0.25 };
        EXPECT_NEAR (rampedOut[k], reference.process (x), accuracyTolerance);
        lateError = std::max (lateError, std::abs (late.process (xLate) - rampedOut[k]));
    }
    EXPECT_GT (lateError, 1.0e-3);

    // Unchanged value: no ramp, every sample uses exactly that value.
    float heldOut[4];
    // Both models have now seen the same four samples, so their states agree and the comparison
    // can go on without a reload.
    ramped->process (input, 1.0f, heldOut, 4);
    EXPECT_FALSE (ramped->conditioningRamping);
    for (int k = 0; k < 4; ++k)
    {
        float out;
        stepped->process (input + k, 1.0f, &out, 1);
        EXPECT_EQ (out, heldOut[k]) << "sample " << k;
    }
}

TEST_P (ModelRuntimePaths, InPlaceEqualsSeparateBuffersAndBlocksJoinUp)
{
    for (int numInputs : { 1, 2 })
    {
        const auto tensors = ModelTensors::trainedLike (numInputs, 21);
        const auto input = musicLikeSignal (6000, 4);
        auto run = [&] (RT_LSTM& model, const float* in, float* out, int n)
        {
            if (numInputs == 1)
                model.process (in, out, n);
            else
                model.process (in, 0.4f, out, n);
        };

        // One long block into a separate buffer. The conditioning is held, so no ramp depends on block length.
        auto whole = loadedModel (tensors, GetParam());
        whole->lastConditioning = 0.4f;
        std::vector<float> separate (input.size());
        run (*whole, input.data(), separate.data(), (int) input.size());

        // The same stream in place, cut into blocks of many sizes: state carries over exactly.
        auto blocked = loadedModel (tensors, GetParam());
        blocked->lastConditioning = 0.4f;
        auto inPlace = input;
        processInBlocks (inPlace, [&] (float* block, int n) { run (*blocked, block, block, n); });

        EXPECT_EQ (inPlace, separate) << numInputs << " inputs";
    }
}

TEST_P (ModelRuntimePaths, ResetEqualsAFreshLoad)
{
    for (int numInputs : { 1, 2 })
    {
        const auto tensors = ModelTensors::trainedLike (numInputs, 31);
        const auto input = musicLikeSignal (2000, 6);
        auto run = [&] (RT_LSTM& model)
        {
            std::vector<float> out (input.size());
            if (numInputs == 1)
                model.process (input.data(), out.data(), (int) out.size());
            else
                model.process (input.data(), 0.0f, out.data(), (int) out.size());
            return out;
        };

        auto used = loadedModel (tensors, GetParam());
        const auto first = run (*used);
        EXPECT_NE (run (*used), first); // the state carried over
        used->reset();

        auto fresh = loadedModel (tensors, GetParam());
        // With two inputs the conditioning is 0.0 throughout, which is also the value in a new
        // object, so neither run ramps.
        EXPECT_EQ (run (*used), run (*fresh)) << numInputs << " inputs";
    }
}

TEST_P (ModelRuntimePaths, NonFiniteInputPoisonsTheStateUntilReset)
{
    // NaNs with and without payload bits: the payload must not turn into a finite value anywhere.
    for (std::uint32_t nanBits : { 0x7fc00000u, 0xffc00000u, 0x7fc001ffu, 0x7f800001u, 0xffbfffffu })
    {
        auto model = loadedModel (ModelTensors::trainedLike (1, 41), GetParam());
        float nan;
        // Copying the bytes keeps the pattern. Two of the patterns, 0x7f800001 and 0xffbfffff, are
        // signalling NaNs, which a floating-point conversion may turn into quiet ones.
        std::memcpy (&nan, &nanBits, sizeof (nan));
        std::vector<float> block (64, 0.25f);
        block[10] = nan;
        model->process (block.data(), block.data(), (int) block.size());
        // The NaN enters at sample 10. The last sample's own input is 0.25, so the NaN found there
        // was carried by the recurrent state.
        EXPECT_TRUE (std::isnan (block.back())) << std::hex << nanBits;

        std::vector<float> clean (64, 0.25f);
        model->process (clean.data(), clean.data(), (int) clean.size());
        // This block's input is finite, so a NaN from its first sample on can come only from the
        // state.
        EXPECT_TRUE (std::all_of (clean.begin(), clean.end(), [] (float v) { return std::isnan (v); }))
            << std::hex << nanBits;

        model->reset();
        std::fill (clean.begin(), clean.end(), 0.25f);
        model->process (clean.data(), clean.data(), (int) clean.size());
        EXPECT_TRUE (std::all_of (clean.begin(), clean.end(), [] (float v) { return std::isfinite (v); }));
    }
}

TEST (ModelRuntime, InputSizeThreeFillsOnlyTheThreeInputNetwork)
{
    auto model = loadedModel (ModelTensors::trainedLike (3, 51));
    EXPECT_EQ (model->inputSize, 3);

    const auto input = musicLikeSignal (500, 7);
    std::vector<float> output (input.size());
    model->process (input.data(), 0.5f, output.data(), (int) output.size());
    // Size 3 loads, but both forms of process hand the input through. The bias check at the end is
    // therefore what shows that the tensors arrived.
    EXPECT_EQ (output, input);
    model->process (input.data(), output.data(), (int) output.size());
    EXPECT_EQ (output, input);

    const auto& lstm = model->threeInputModel.get<0>();
    EXPECT_TRUE (std::any_of (std::begin (lstm.bias), std::end (lstm.bias), [] (float b) { return b != 0.0f; }));
}

// The figure that allows the fast activations: 10^6 samples of a music-like signal, blocks of
// many sizes, within 1e-5 of the network computed in double precision.
TEST (ModelRuntime, EveryKernelPathMatchesTheDoublePrecisionNetwork)
{
    constexpr int numSamples = 1000000;
    const auto tensors = ModelTensors::trainedLike (1, 61);
    const auto input = musicLikeSignal (numSamples, 8);

    ReferenceNetwork reference (tensors);
    std::vector<double> expected (input.size());
    double peak = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double x = input[n];
        expected[n] = reference.process (&x);
        peak = std::max (peak, std::abs (expected[n]));
    }
    // The tolerance is absolute and gets its meaning from a peak near 1: a nearly silent model
    // could pass without showing anything, and a very loud one could fail on rounding alone.
    EXPECT_GT (peak, 0.5);
    EXPECT_LT (peak, 2.0);

    // The reference output does not depend on the path and is computed once; the model is made
    // anew for each path, so that it starts from zero state.
    for (auto path : availableKernelPaths())
    {
        auto model = loadedModel (tensors, path);
        auto output = input;
        processInBlocks (output, [&] (float* block, int n) { model->process (block, block, n); });

        double maxError = 0.0;
        for (size_t n = 0; n < output.size(); ++n)
            maxError = std::max (maxError, std::abs ((double) output[n] - expected[n]));
        EXPECT_LE (maxError, accuracyTolerance) << RT_LSTM::getKernelPathName (path);
        // Puts the figure into the test report, where a loss of accuracy can be seen before it
        // reaches the limit.
        RecordProperty (std::string ("maxError_") + RT_LSTM::getKernelPathName (path),
                        juce::String (maxError, 3, true).toStdString());
    }
}

// The same on every shipped document, on every path. Some trained models amplify rounding: on
// some of them plain float arithmetic with exact activations strays 5e-4 from the double-precision
// network. So each path must stay within 1e-5, or within 1.5 times the larger error of the two
// float networks (cell update rounded twice or fused) where that is larger: the kernels'
// activations may cost no accuracy that float itself keeps.
TEST (ModelRuntime, EveryKernelPathMatchesTheDoublePrecisionNetworkOnTheShippedModels)
{
    constexpr int numSamples = 24000;
    constexpr double floatErrorAllowance = 1.5;
    const auto input = musicLikeSignal (numSamples, 14);

    for (int slot = 0; slot < 10; ++slot)
    {
        const auto document = BuiltInModels::documentForSlot (slot);
        const auto tensors = tensorsOf (document);
        ReferenceNetwork reference (tensors);
        FloatNetwork separate (tensors, FloatNetwork::CellUpdate::separate);
        FloatNetwork fused (tensors, FloatNetwork::CellUpdate::fused);
        std::vector<double> expected (input.size());
        double textbookError = 0.0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const double x = input[n];
            expected[n] = reference.process (&x);
            // The three networks advance together because each keeps its own state. The largest
            // float error over the whole signal counts, whichever form of the cell update it comes
            // from.
            textbookError = std::max ({ textbookError, std::abs (separate.process (input[n]) - expected[n]),
                                        std::abs (fused.process (input[n]) - expected[n]) });
        }
        // A float error of 5e-4 gives a limit of 7.5e-4; up to about 6.7e-6 the plain 1e-5
        // applies.
        const double tolerance = std::max (accuracyTolerance, floatErrorAllowance * textbookError);

        for (auto path : availableKernelPaths())
        {
            auto model = std::make_unique<RT_LSTM>();
            // The runtime reads the document through its own loader and the reference through
            // tensorsOf, so a tensor that the load put in the wrong place would show here as well.
            model->load_json (juce::MemoryBlock (document.data, document.size));
            ASSERT_TRUE (model->setKernelPath (path));
            auto output = input;
            processInBlocks (output, [&] (float* block, int n) { model->process (block, block, n); });

            double maxError = 0.0;
            for (size_t n = 0; n < output.size(); ++n)
                maxError = std::max (maxError, std::abs ((double) output[n] - expected[n]));
            EXPECT_LE (maxError, tolerance)
                << "slot " << slot << ", " << RT_LSTM::getKernelPathName (path) << ", float networks " << textbookError;
        }
    }
}

TEST (ModelRuntime, ConditionedPathMatchesTheDoublePrecisionNetwork)
{
    constexpr int numSamples = 100000;
    const auto tensors = ModelTensors::trainedLike (2, 71);
    const auto input = musicLikeSignal (numSamples, 9);
    constexpr int blockSize = 250;
    auto conditioningOfBlock = [] (int block) { return 0.5f + 0.5f * std::sin (0.01f * (float) block); };

    for (auto path : availableKernelPaths())
    {
        auto model = loadedModel (tensors, path);
        ReferenceNetwork reference (tensors);
        auto output = input;
        double maxError = 0.0;
        float last = 0.0f;
        for (int start = 0, block = 0; start < numSamples; start += blockSize, ++block)
        {
            const float target = conditioningOfBlock (block);
            // Rebuilds the ramp that process makes: block 0 goes from 0 to 0.5 in 250 steps of
            // 0.002, so its first sample gets 0.002 and its last gets 0.5.
            const float step = (target - last) / (float) blockSize;
            // Overwrites the block in place, which is why the reference below reads from input and
            // not from output.
            model->process (output.data() + start, target, output.data() + start, blockSize);
            for (int k = 0; k < blockSize; ++k)
            {
                const double x[2] = { input[(size_t) (start + k)], last + (float) (k + 1) * step };
                maxError = std::max (maxError, std::abs (reference.process (x) - output[(size_t) (start + k)]));
            }
            last = target;
        }
        EXPECT_LE (maxError, accuracyTolerance) << RT_LSTM::getKernelPathName (path);
    }
}

TEST_P (ModelRuntimePaths, PairGivesTheBitsOfTwoSeparateCalls)
{
    for (int numInputs : { 1, 2 })
    {
        const auto tensors = ModelTensors::trainedLike (numInputs, 81);
        auto left = loadedModel (tensors, GetParam());
        auto right = loadedModel (tensors, GetParam());
        auto leftAlone = loadedModel (tensors, GetParam());
        auto rightAlone = loadedModel (tensors, GetParam());
        // processPair is given two models with equal weights here, so the test stops at once if
        // they differ.
        ASSERT_TRUE (left->hasSameWeightsAs (*right));

        // The channels start from different conditioning values, so their ramps differ.
        left->lastConditioning = leftAlone->lastConditioning = 0.2f;
        right->lastConditioning = rightAlone->lastConditioning = -0.3f;

        const auto leftInput = musicLikeSignal (5000, 10);
        const auto rightInput = musicLikeSignal (5000, 12);
        auto leftPair = leftInput, rightPair = rightInput;
        std::vector<float> leftSeparate (leftInput.size()), rightSeparate (rightInput.size());

        size_t start = 0;
        for (size_t b = 0; start < leftInput.size(); ++b)
        {
            const auto n = (int) std::min ((size_t) blockSizes[b % std::size (blockSizes)], leftInput.size() - start);
            // Block 0 aims at 0, so over its 512 samples the left channel ramps down from 0.2 and
            // the right one up from -0.3. After that both hold the same value and ramp together
            // through 0.1, 0.2, 0.3 and 0.4, then back to 0.
            const float conditioning = 0.1f * (float) (b % 5);
            float* l = leftPair.data() + start;
            float* r = rightPair.data() + start;
            if (numInputs == 1)
            {
                // The pair works in place on copies, while the single calls read the original
                // inputs, so both sides see the same samples.
                RT_LSTM::processPair (*left, *right, l, r, l, r, n);
                leftAlone->process (leftInput.data() + start, leftSeparate.data() + start, n);
                rightAlone->process (rightInput.data() + start, rightSeparate.data() + start, n);
            }
            else
            {
                RT_LSTM::processPair (*left, *right, l, r, conditioning, l, r, n);
                leftAlone->process (leftInput.data() + start, conditioning, leftSeparate.data() + start, n);
                rightAlone->process (rightInput.data() + start, conditioning, rightSeparate.data() + start, n);
            }
            start += (size_t) n;
        }

        EXPECT_EQ (leftPair, leftSeparate) << numInputs << " inputs";
        EXPECT_EQ (rightPair, rightSeparate) << numInputs << " inputs";
        // Equal outputs do not prove equal objects: a conditioning value or a state left different
        // would show just in a later call.
        EXPECT_TRUE (Snapshot (*left) == Snapshot (*leftAlone));
        EXPECT_TRUE (Snapshot (*right) == Snapshot (*rightAlone));
    }
}

TEST (ModelRuntime, SameWeightsMeansEveryBitOfEveryNetwork)
{
    const auto tensors = ModelTensors::trainedLike (1, 91);
    auto a = loadedModel (tensors);
    auto b = loadedModel (tensors);
    EXPECT_TRUE (a->hasSameWeightsAs (*b));

    // Running one of them changes its state, not its weights.
    std::vector<float> block (100, 0.5f);
    a->process (block.data(), block.data(), (int) block.size());
    EXPECT_TRUE (a->hasSameWeightsAs (*b));

    auto changed = tensors;
    // The smallest change a float allows, in a single recurrent weight. It reaches the model only
    // if the weight survives the JSON text to the last bit.
    changed.weightHh[77][13] = std::nextafter (changed.weightHh[77][13], 1.0f);
    EXPECT_FALSE (a->hasSameWeightsAs (*loadedModel (changed)));

    auto otherNetwork = loadedModel (tensors);
    otherNetwork->load_json (documentBlock (ModelTensors::trainedLike (2, 92)));
    // The load above filled the two-input network and set the size to 2. With the size put back,
    // the network not in use is the sole difference.
    otherNetwork->inputSize = 1;
    EXPECT_FALSE (a->hasSameWeightsAs (*otherNetwork));

    auto otherSize = loadedModel (tensors);
    otherSize->inputSize = 2;
    EXPECT_FALSE (a->hasSameWeightsAs (*otherSize));
}

TEST (ModelRuntime, BuiltInDocumentsLoadAndRun)
{
    const auto input = musicLikeSignal (1000, 13);
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto resource = BuiltInModels::documentForSlot (slot);
        const juce::MemoryBlock document (resource.data, resource.size);
        RT_LSTM left, right;
        ASSERT_NO_THROW (left.load_json (document)) << "slot " << slot;
        right.load_json (document);
        EXPECT_EQ (left.inputSize, 1);
        EXPECT_TRUE (left.hasSameWeightsAs (right));

        auto output = input;
        left.process (output.data(), output.data(), (int) output.size());
        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); }));
        // A network without weights would hand the input through, so a difference shows that the
        // document's weights took effect.
        EXPECT_NE (output, input) << "slot " << slot;
    }
}

// The activations on their own, where no network can hide a fault: close to the exact functions
// everywhere, tanh also in relative terms near zero (a trained dense layer may read a unit whose
// cell stays small through a weight of -33), exactly 1 and +-1 far out, never outside [0, 1] and [-1, 1], never
// subnormal (with subnormals not flushed), and a NaN stays a NaN.
TEST_P (ModelRuntimePaths, ActivationsAreAccurateBoundedAndExactWhereTheySaturate)
{
    const auto& table = kernelTable (GetParam());
    constexpr float sweepLimit = 60.0f;
    constexpr int sweepSteps = 1200000; // per side, 5e-5 apart
    constexpr double logisticTolerance = 2.0e-7;
    constexpr double tanhTolerance = 4.0e-7;
    constexpr double tanhRelativeTolerance = 1.0e-6;
    constexpr double nearZero = 0.5;

    std::vector<float> input;
    // The counter stays below 2^24, so its conversion to float is exact, and computing each point
    // from it avoids the drift of repeated addition.
    for (int n = -sweepSteps; n <= sweepSteps; ++n)
        input.push_back (sweepLimit * (float) n / (float) sweepSteps);
    const float largest = std::numeric_limits<float>::max();
    const float smallest = std::numeric_limits<float>::min();
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : { inf,      -inf,      largest, -largest, 1.0e30f,  -1.0e30f,  88.7f,     -88.7f,
                     40.0f,    -40.0f,    40.5f,   -40.5f,   smallest, -smallest, subnormal, -subnormal,
                     1.0e-40f, -1.0e-40f, 0.0f,    -0.0f,    1.0e-3f,  -3.0e-6f,  1.0e-9f,   -1.0e-20f })
        input.push_back (v);

    std::vector<float> logistic (input.size()), tanhValues (input.size());
    table.activations (input.data(), logistic.data(), tanhValues.data(), (int) input.size());

    double worstLogistic = 0.0, worstTanh = 0.0, worstTanhRelative = 0.0;
    int outOfRange = 0, subnormalResults = 0, notSaturated = 0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double x = input[n];
        // The second form would be inf / inf, a NaN, for a large positive x such as 1.0e30, where
        // the first gives 1.
        const double exactLogistic = x >= 0.0 ? 1.0 / (1.0 + std::exp (-x)) : std::exp (x) / (1.0 + std::exp (x));
        worstLogistic = std::max (worstLogistic, std::abs (logistic[n] - exactLogistic));
        worstTanh = std::max (worstTanh, std::abs (tanhValues[n] - std::tanh (x)));
        // Leaves out 0, where the ratio is 0 / 0, and the tiniest inputs, for which a result of 0
        // is accepted. Above 0.5 the absolute limit is strict enough.
        if (std::abs (x) >= 1.0e-30 && std::abs (x) <= nearZero)
            worstTanhRelative = std::max (worstTanhRelative, std::abs (tanhValues[n] / std::tanh (x) - 1.0));

        // Written as the negation of the range test, so that a NaN counts as out of range. The
        // std::max calls above would drop a NaN without a trace.
        outOfRange +=
            ! (logistic[n] >= 0.0f && logistic[n] <= 1.0f) + ! (tanhValues[n] >= -1.0f && tanhValues[n] <= 1.0f);
        // For an input such as 1.0e-40 the exact tanh is itself subnormal, so the kernel has to
        // return zero or a normal number instead. Arithmetic on subnormals is slow on many
        // processors.
        subnormalResults +=
            (std::fpclassify (logistic[n]) == FP_SUBNORMAL) + (std::fpclassify (tanhValues[n]) == FP_SUBNORMAL);
        // At 10, tanh is 4e-9 short of 1, less than half the spacing of floats just below 1, so 1
        // is the nearest float. The logistic must be 1 from 17 on, where the exact value is 4e-8
        // short; no exact 0 is asked for on the negative side.
        notSaturated += (x >= 17.0 && logistic[n] != 1.0f) + (x >= 10.0 && tanhValues[n] != 1.0f)
                        + (x <= -10.0 && tanhValues[n] != -1.0f);
    }
    EXPECT_LE (worstLogistic, logisticTolerance);
    EXPECT_LE (worstTanh, tanhTolerance);
    EXPECT_LE (worstTanhRelative, tanhRelativeTolerance);
    EXPECT_EQ (outOfRange, 0);
    EXPECT_EQ (subnormalResults, 0);
    EXPECT_EQ (notSaturated, 0);
    RecordProperty ("worstLogistic", juce::String (worstLogistic, 3, true).toStdString());
    RecordProperty ("worstTanh", juce::String (worstTanh, 3, true).toStdString());
    RecordProperty ("worstTanhRelative", juce::String (worstTanhRelative, 3, true).toStdString());

    std::vector<float> nans;
    for (std::uint32_t bits : { 0x7fc00000u, 0xffc00000u, 0x7fc001ffu, 0x7f800001u, 0xffbfffffu, 0xffffffffu })
    {
        float nan;
        std::memcpy (&nan, &bits, sizeof (nan));
        nans.push_back (nan);
    }
    // Six values are fewer than the 8 or 16 floats of an AVX2 or AVX-512 register, so this also
    // runs those kernels on a partial batch.
    std::vector<float> nanLogistic (nans.size()), nanTanh (nans.size());
    table.activations (nans.data(), nanLogistic.data(), nanTanh.data(), (int) nans.size());
    for (size_t n = 0; n < nans.size(); ++n)
        EXPECT_TRUE (std::isnan (nanLogistic[n]) && std::isnan (nanTanh[n])) << n;
}

// A path this machine lacks yields no tests instead of failing ones, and pathName makes the path
// readable in the test names.
INSTANTIATE_TEST_SUITE_P (KernelPaths, ModelRuntimePaths, ::testing::ValuesIn (availableKernelPaths()), pathName);
