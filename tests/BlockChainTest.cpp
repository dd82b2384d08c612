#include "BlockChainFixture.h"
#include "ModelTestFixtures.h"

#include "engine/FirstOrderFilterDesign.h"
#include "engine/InputStage.h"
#include "engine/OutputStage.h"
#include "engine/SwitchSequence.h"
#include "model/BuiltInModels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

namespace
{
constexpr int blockSize = 512;

// Enough blocks for every gain ramp (0.5 s) and the first switch sequence to finish.
int settleBlocks (double rate)
{
    return (int) std::ceil (0.6 * rate / blockSize) + 13;
}

juce::AudioBuffer<float> programmeBlock (int channels, long long start, int numSamples, double rate, float level = 0.3f)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    fillProgramme (buffer, start, rate, level);
    return buffer;
}

void expectAllFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << " sample " << i;
}
} // namespace

TEST (BlockChain, NotPreparedLeavesEverythingUntouched)
{
    RovozirezAudioProcessor processor;
    juce::MidiBuffer midi;
    const auto input = programmeBlock (2, 0, 256, 44100.0);

    auto buffer = input;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, input));
    EXPECT_EQ (processor.getSwitchCountdown(), 0);
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);

    processor.prepareToPlay (44100.0, 256);
    processor.processBlock (buffer, midi);
    processor.releaseResources();
    const int countdown = processor.getSwitchCountdown();

    buffer = input;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, input));
    EXPECT_EQ (processor.getSwitchCountdown(), countdown);
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
}

TEST (BlockChain, BypassPassesAudioAndFreezesTheChain)
{
    // Two processors fed alike; one is bypassed for a while (its input comes out delayed by the
    // reported latency). Once bypass ends it must carry on
    // exactly where the other one is, because nothing moved meanwhile except the meter.
    constexpr double rate = 44100.0;
    RovozirezAudioProcessor bypassed, reference;
    bypassed.prepareToPlay (rate, blockSize);
    reference.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;

    long long position = 0;
    for (int b = 0; b < 30; ++b, position += blockSize)
    {
        auto a = programmeBlock (2, position, blockSize, rate);
        auto c = a;
        bypassed.processBlock (a, midi);
        reference.processBlock (c, midi);
    }
    setRaw (bypassed, "BiasButton", 1.0f); // a switch change while bypassed is seen afterwards
    setRaw (reference, "BiasButton", 1.0f);

    setRaw (bypassed, "powerButton", 1.0f);
    const int latency = bypassed.getLatencySamples();
    ASSERT_GT (latency, 0);
    auto previousInput = programmeBlock (2, position - blockSize, blockSize, rate);
    const int countdown = bypassed.getSwitchCountdown();
    const int active = bypassed.getActiveModelSlot();
    std::vector<float> meter { bypassed.getMeterLevel() };
    for (int b = 0; b < 8; ++b)
    {
        const auto input = programmeBlock (2, 1'000'000 + b * blockSize, blockSize, rate, 0.8f);
        auto buffer = input;
        bypassed.processBlock (buffer, midi);
        // The input delayed by the reported latency, continuing from the last processed block.
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
            {
                const float expected = k < latency ? previousInput.getSample (ch, blockSize - latency + k)
                                                   : input.getSample (ch, k - latency);
                ASSERT_EQ (buffer.getSample (ch, k), expected) << "block " << b << " channel " << ch << " sample " << k;
            }
        previousInput = input;
        meter.push_back (bypassed.getMeterLevel());
    }
    EXPECT_EQ (bypassed.getSwitchCountdown(), countdown);
    EXPECT_EQ (bypassed.getActiveModelSlot(), active);

    // One smoother step toward rest per block: equal steps, upward.
    const float firstStep = meter[1] - meter[0];
    EXPECT_GE (firstStep, 0.0f);
    if (meter[0] < 0.999f)
        EXPECT_GT (firstStep, 0.0f);
    for (size_t i = 2; i < meter.size(); ++i)
        EXPECT_NEAR (meter[i] - meter[i - 1], firstStep, 1.0e-5f);
    EXPECT_LE (meter.back(), 1.0f);

    setRaw (bypassed, "powerButton", 0.0f);
    for (int b = 0; b < 20; ++b, position += blockSize)
    {
        auto a = programmeBlock (2, position, blockSize, rate);
        auto c = a;
        bypassed.processBlock (a, midi);
        reference.processBlock (c, midi);
        ASSERT_TRUE (sameSamples (a, c)) << "block " << b << " after bypass";
    }
}

TEST (BlockChain, EmptyBlockStillAdvancesTheSequence)
{
    RovozirezAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);

    processor.processBlock (empty, midi); // first block: selection
    EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::selectionStart - 1);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::selectionStart - 2);

    // Empty blocks have no level: the meter glides to rest.
    for (int b = 0; b < 100; ++b)
        processor.processBlock (empty, midi);
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
}

TEST (BlockChain, MonoRunsChannelZeroLikeStereoLeft)
{
    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        constexpr double rate = 48000.0;
        RovozirezAudioProcessor mono, stereo;
        ASSERT_TRUE (useLayout (mono, juce::AudioChannelSet::mono()));
        setRaw (mono, "ultraButton", ultra ? 1.0f : 0.0f);
        setRaw (stereo, "ultraButton", ultra ? 1.0f : 0.0f);
        mono.prepareToPlay (rate, blockSize);
        stereo.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < 30; ++b)
        {
            auto both = programmeBlock (2, b * blockSize, blockSize, rate);
            juce::AudioBuffer<float> left (1, blockSize);
            left.copyFrom (0, 0, both, 0, 0, blockSize);
            mono.processBlock (left, midi);
            stereo.processBlock (both, midi);
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (left.getSample (0, i), both.getSample (0, i)) << "block " << b << " sample " << i;
        }

        // The channel-1 instance of the mono processor never ran: it answers like a fresh one.
        const int slot = mono.getActiveModelSlot();
        ASSERT_GE (slot, 0);
        const auto document = BuiltInModels::documentForSlot (slot);
        auto fresh = std::make_unique<RT_LSTM>();
        fresh->load_json (juce::MemoryBlock (document.data, document.size));
        const auto probe = programmeBlock (1, 0, 256, rate);
        std::vector<float> fromUnused (256), fromFresh (256);
        mono.getModelInstance (1, slot).process (probe.getReadPointer (0), fromUnused.data(), 256);
        fresh->process (probe.getReadPointer (0), fromFresh.data(), 256);
        EXPECT_EQ (fromUnused, fromFresh);
    }
}

TEST (BlockChain, LayoutChangedWithoutPreparingAgain)
{
    // A host changes the layout and goes on sending blocks without a new preparation. Wider:
    // the prepared channel runs as before and the one the chain has no room for is silent.
    // Narrower: the remaining channel sounds like a processor prepared for it.
    for (const bool ultra : { true, false })
        for (const bool widen : { true, false })
        {
            SCOPED_TRACE (juce::String (ultra ? "ultra on, " : "ultra off, ")
                          + (widen ? "mono to stereo" : "stereo to mono"));
            constexpr double rate = 48000.0;
            RovozirezAudioProcessor changed, reference;
            ASSERT_TRUE (useLayout (reference, juce::AudioChannelSet::mono()));
            ASSERT_TRUE (useLayout (changed, widen ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo()));
            for (auto* p : { &changed, &reference })
            {
                setRaw (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                p->prepareToPlay (rate, blockSize);
            }
            ASSERT_TRUE (useLayout (changed, widen ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono()));
            const int channels = widen ? 2 : 1;

            juce::MidiBuffer midi;
            for (int b = 0; b < 20; ++b)
            {
                auto buffer = programmeBlock (channels, b * blockSize, blockSize, rate);
                auto left = programmeBlock (1, b * blockSize, blockSize, rate);
                changed.processBlock (buffer, midi);
                reference.processBlock (left, midi);
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (0, i), left.getSample (0, i)) << "block " << b << " sample " << i;
                if (widen)
                    ASSERT_EQ (buffer.getMagnitude (1, 0, blockSize), 0.0f) << "block " << b;
            }
        }
}

TEST (BlockChain, StereoSoundsLikeTwoMonoInstances)
{
    // Stereo runs both channels through the pair kernel; a mono processor runs its one channel
    // alone. Every stage keeps its channels apart, so each channel of a stereo processor must
    // sound exactly like a mono processor fed that channel.
    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        constexpr double rate = 44100.0;
        RovozirezAudioProcessor stereo, leftAlone, rightAlone;
        for (auto* p : { &leftAlone, &rightAlone })
            ASSERT_TRUE (useLayout (*p, juce::AudioChannelSet::mono()));
        for (auto* p : { &stereo, &leftAlone, &rightAlone })
        {
            setRaw (*p, "ultraButton", ultra ? 1.0f : 0.0f);
            p->prepareToPlay (rate, blockSize);
        }

        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            auto both = programmeBlock (2, b * blockSize, blockSize, rate);
            juce::AudioBuffer<float> left (1, blockSize), right (1, blockSize);
            left.copyFrom (0, 0, both, 0, 0, blockSize);
            right.copyFrom (0, 0, both, 1, 0, blockSize);
            stereo.processBlock (both, midi);
            leftAlone.processBlock (left, midi);
            rightAlone.processBlock (right, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_EQ (both.getSample (0, i), left.getSample (0, i)) << "block " << b << " sample " << i;
                ASSERT_EQ (both.getSample (1, i), right.getSample (0, i)) << "block " << b << " sample " << i;
            }
        }
    }
}

TEST (BlockChain, ConditionedModelsGetTheDriveValue)
{
    // A two-input model fed a constant conditioning value c is the one-input model whose input
    // biases carry c times the conditioning weights. One processor gets conditioned models, its
    // twin the folded ones for c = the drive value; they must sound alike, in the host-rate mode
    // (the pair chosen at preparation) and after a swap into the oversampled mode.
    constexpr double rate = 48000.0;
    constexpr size_t hostRateSlot = 2, oversampledSlot = 8;
    RovozirezAudioProcessor conditioned, folded;
    for (auto* p : { &conditioned, &folded })
        setRaw (*p, "driveKnob", 0.7f);
    const float drive = rawValue (conditioned, "driveKnob");

    for (const auto slot : { hostRateSlot, oversampledSlot })
    {
        const auto tensors = ModelTest::ModelTensors::trainedLike (2, 40 + (std::uint32_t) slot);
        auto oneInput = ModelTest::ModelTensors::trainedLike (1, 1);
        oneInput.weightHh = tensors.weightHh;
        oneInput.biasHh = tensors.biasHh;
        oneInput.linWeight = tensors.linWeight;
        oneInput.linBias = tensors.linBias;
        for (size_t r = 0; r < tensors.weightIh.size(); ++r)
        {
            oneInput.weightIh[r] = { tensors.weightIh[r][0] };
            oneInput.biasIh[r] = tensors.biasIh[r] + tensors.weightIh[r][1] * drive;
        }
        for (auto* model :
             { &conditioned.getModelInstance (0, (int) slot), &conditioned.getModelInstance (1, (int) slot) })
        {
            model->load_json (ModelTest::documentBlock (tensors));
            model->lastConditioning = drive; // no ramp from an earlier value
        }
        for (auto* model : { &folded.getModelInstance (0, (int) slot), &folded.getModelInstance (1, (int) slot) })
            model->load_json (ModelTest::documentBlock (oneInput));
    }
    for (auto* p : { &conditioned, &folded })
        p->prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    double largest = 0.0, largestDifference = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        if (b == 16)
            for (auto* p : { &conditioned, &folded })
                setRaw (*p, "ultraButton", 0.0f);
        auto a = programmeBlock (2, b * blockSize, blockSize, rate);
        auto c = a;
        conditioned.processBlock (a, midi);
        folded.processBlock (c, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                largestDifference =
                    std::max (largestDifference, (double) std::abs (a.getSample (ch, i) - c.getSample (ch, i)));
                largest = std::max (largest, (double) std::abs (c.getSample (ch, i)));
            }
    }
    // The two differ by rounding only, which the networks carry along: about 0.2 % of the level.
    // A conditioning value 10 % off gives 2 %, none at all more than 40 %.
    EXPECT_GT (largest, 0.01);
    EXPECT_LT (largestDifference, 0.01 * largest);
    EXPECT_EQ (conditioned.getActiveModelSlot(), (int) oversampledSlot);
}

TEST (BlockChain, DryPathWithMixAtZero)
{
    // Mix 0 silences the wet path at once; the dry copy glides in over 0.5 s. The dry copy carries
    // the same delay as the wet path: the oversampler's round trip, or the reported whole-sample
    // delay in the host-rate mode.
    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        constexpr double rate = 44100.0;
        RovozirezAudioProcessor processor;
        setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
        processor.prepareToPlay (rate, blockSize);
        const int latency = processor.getLatencySamples();
        ASSERT_GT (latency, 0);

        juce::dsp::Oversampling<float> reference (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                  true, false);
        reference.initProcessing (blockSize);

        juce::MidiBuffer midi;
        long long position = 0;
        const auto expectedDry = [&] (juce::AudioBuffer<float>& input)
        {
            if (ultra)
            {
                juce::AudioBuffer<float> delayed (2, input.getNumSamples());
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < input.getNumSamples(); ++i)
                    {
                        const auto index = position + i - latency;
                        delayed.setSample (ch, i, index >= 0 ? programmeSample (ch, index, rate) : 0.0f);
                    }
                return delayed;
            }
            auto copy = input;
            juce::dsp::AudioBlock<float> block (copy);
            reference.processSamplesUp (block);
            reference.processSamplesDown (block);
            return copy;
        };

        const int settle = settleBlocks (rate);
        for (int b = 0; b < settle; ++b, position += blockSize)
        {
            auto buffer = programmeBlock (2, position, blockSize, rate);
            expectedDry (buffer);
            processor.processBlock (buffer, midi);
        }

        setRaw (processor, "drymixKnob", 0.0f);
        juce::SmoothedValue<float> dryRamp (0.0f);
        dryRamp.reset (rate, 0.5);
        dryRamp.setTargetValue (1.0f);
        const int rampBlocks = (int) std::ceil (0.5 * rate / blockSize) + 2;
        for (int b = 0; b < rampBlocks; ++b, position += blockSize)
        {
            auto buffer = programmeBlock (2, position, blockSize, rate);
            const auto dry = expectedDry (buffer);
            processor.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                const float gain = dryRamp.getNextValue();
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (buffer.getSample (ch, i), dry.getSample (ch, i) * gain)
                        << "block " << b << " channel " << ch << " sample " << i;
            }
        }
    }
}

TEST (BlockChain, UltraToggleRunsTheSequenceOnTheWetPathOnly)
{
    constexpr double rate = 48000.0;
    RovozirezAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const int latency = processor.getLatencySamples();
    Runner runner { processor, rate, 2 };
    runner.run (settleBlocks (rate), blockSize);
    EXPECT_EQ (processor.getActiveModelSlot(), 2);

    // Wet path (mix 100): fade out, swap with silence, fade in.
    const double before = rms (runner.block (blockSize).getReadPointer (0), blockSize);
    setRaw (processor, "ultraButton", 0.0f);
    std::vector<double> level;
    for (int i = 0; i < 12; ++i)
    {
        const auto out = runner.block (blockSize);
        SCOPED_TRACE ("sequence block " + juce::String (i));
        EXPECT_EQ (processor.getSwitchCountdown(), 11 - i);
        EXPECT_EQ (processor.getPendingModelSlot(), 8);
        EXPECT_EQ (processor.getActiveModelSlot(), i < 4 ? 2 : 8);
        level.push_back (rms (out.getReadPointer (0), blockSize));

        if (i >= 4 && i < 8)
        {
            // Silent blocks: only the low-pass filter's decaying memory of the previous block is heard.
            for (int ch = 0; ch < 2; ++ch)
                for (int k = blockSize / 2; k < blockSize; ++k)
                    ASSERT_EQ (out.getSample (ch, k), 0.0f) << "channel " << ch << " sample " << k;
        }
    }
    EXPECT_GT (before, 0.0);
    for (int i = 1; i < 4; ++i)
        EXPECT_LT (level[(size_t) i], level[(size_t) i - 1]);
    for (int i = 9; i < 12; ++i)
        EXPECT_GT (level[(size_t) i], level[(size_t) i - 1]);
    runner.block (blockSize);
    EXPECT_EQ (processor.getSwitchCountdown(), 0);

    // Dry path (mix 0): the same toggle is not heard in it. Switching to the host-rate mode, the
    // output is the input delayed by the reported latency, from the first block of the sequence on.
    setRaw (processor, "drymixKnob", 0.0f);
    runner.run (settleBlocks (rate), blockSize);
    setRaw (processor, "ultraButton", 1.0f);
    for (int i = 0; i < 14; ++i)
    {
        const auto start = runner.position;
        const auto out = runner.block (blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_EQ (out.getSample (ch, k), programmeSample (ch, start + k - latency, rate))
                    << "sequence block " << i << " channel " << ch << " sample " << k;
    }
    EXPECT_EQ (processor.getActiveModelSlot(), 2);
}

TEST (BlockChain, OutputGainTargets)
{
    struct Case
    {
        float drive, outputKnob;
        bool autoGainButton, bias;
        float expectedDb;
    };
    const Case cases[] = {
        { 0.3f, 0.0f, false, false, 10.4576f },  { 0.6f, 0.0f, false, false, 5.08126f },
        { 0.6f, 0.0f, true, false, 0.0f },       { 0.6f, 0.0f, false, true, 6.77306f },
        { 0.5f, 0.0f, false, false, 6.0206f },   { 0.1f, 0.0f, false, false, 20.0f },
        { 0.1f, 3.0f, true, true, 3.0f },        { 0.8f, -2.0f, false, false, 3.08126f },
        { 0.25f, -12.0f, false, true, 0.0412f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive) + ", output " + juce::String (c.outputKnob));
        BlockSettings settings;
        settings.drive = c.drive;
        settings.outputDb = c.outputKnob;
        settings.autoGainButton = c.autoGainButton;
        settings.bias = c.bias;
        EXPECT_NEAR (OutputStage::outputGainDbFor (settings), c.expectedDb, 2.0e-3f);
        EXPECT_FLOAT_EQ (OutputStage::modelLevelFor (c.bias), c.bias ? 0.198572f : 0.27001f);
    }
}

TEST (BlockChain, FilterResponsesFollowTheKnobs)
{
    // A sine through the input stage (high-pass) and through the output stage (low-pass), each
    // measured against the same stage's level at a frequency far from the cut-off.
    struct Case
    {
        double rate;
        float highPassHz, lowPassHz;
    };
    const Case cases[] = { { 44100.0, 20.0f, 20000.0f },
                           { 44100.0, 260.0f, 11000.0f },
                           { 48000.0, 500.0f, 2000.0f },
                           { 96000.0, 100.0f, 15000.0f },
                           { 192000.0, 20.0f, 20000.0f } };

    constexpr int stageBlock = 256;
    const auto stageGainDb = [] (double rate, double frequency, const BlockSettings& settings, bool input)
    {
        const juce::dsp::ProcessSpec processSpec { rate, (juce::uint32) stageBlock, 2 };
        InputStage inputStage;
        OutputStage outputStage;
        inputStage.prepare (processSpec);
        outputStage.prepare (processSpec);

        // Past the gains' 0.5 s ramps and the filter's settling, then measured over whole periods.
        const int settle = (int) (0.6 * rate) + (int) (20.0 * rate / frequency);
        const int measure = (int) (40.0 * rate / frequency) + stageBlock;
        double in = 0.0, out = 0.0;
        juce::AudioBuffer<float> block (2, stageBlock), dry (2, stageBlock);
        for (int start = 0; start < settle + measure; start += stageBlock)
        {
            for (int i = 0; i < stageBlock; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (
                        ch, i,
                        (float) (0.25
                                 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate)));
            const auto x = block;
            if (input)
            {
                inputStage.process (juce::dsp::AudioBlock<float> (block), settings);
            }
            else
            {
                dry.clear();
                outputStage.process (block, 2, dry, settings);
            }
            if (start >= settle)
                for (int i = 0; i < stageBlock; ++i)
                {
                    in += (double) x.getSample (1, i) * x.getSample (1, i);
                    out += (double) block.getSample (1, i) * block.getSample (1, i);
                }
        }
        return 10.0 * std::log10 (out / in);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz: " + juce::String (c.highPassHz) + " / "
                      + juce::String (c.lowPassHz));
        BlockSettings settings;
        settings.drive = 1.0f;
        settings.highPassHz = c.highPassHz;
        settings.lowPassHz = c.lowPassHz;
        settings.autoGainButton = true;

        const double highPassPassband = stageGainDb (c.rate, c.highPassHz * 20.0, settings, true);
        EXPECT_NEAR (highPassPassband, 0.0, 0.02);
        EXPECT_NEAR (stageGainDb (c.rate, c.highPassHz, settings, true) - highPassPassband, -3.0103, 0.05);
        EXPECT_LT (stageGainDb (c.rate, c.highPassHz / 10.0, settings, true), -19.0);

        const double lowPassPassband = stageGainDb (c.rate, 100.0, settings, false);
        EXPECT_NEAR (lowPassPassband, juce::Decibels::gainToDecibels (OutputStage::modelLevelFor (false)), 0.02);
        EXPECT_NEAR (stageGainDb (c.rate, c.lowPassHz, settings, false) - lowPassPassband, -3.0103, 0.05);
    }
}

TEST (BlockChain, LowPassStaysStableAboveHalfTheRate)
{
    // At 32 kHz the low-pass knob reaches past half the rate; the design holds below it.
    constexpr double rate = 32000.0;
    RovozirezAudioProcessor processor;
    setRaw (processor, "ultraButton", 0.0f);
    processor.prepareToPlay (rate, blockSize);
    Runner runner { processor, rate, 2 };
    for (int b = 0; b < 100; ++b)
    {
        const auto out = runner.block (blockSize);
        expectAllFinite (out);
        ASSERT_LT (rms (out.getReadPointer (0), blockSize), 10.0) << "block " << b;
    }
    EXPECT_FLOAT_EQ (FirstOrderFilterDesign::limitCutoff (rate, 20000.0f), 15680.0f);
    EXPECT_EQ (FirstOrderFilterDesign::limitCutoff (44100.0, 20000.0f), 20000.0f);
}

TEST (BlockChain, LatencyFoundInTheOutput)
{
    // The dry copy (mix 0) shows the path's delay plainly: a smooth pulse comes out later by the
    // reported latency, in both modes.
    for (const double rate : { 44100.0, 96000.0 })
        for (const bool ultra : { true, false })
        {
            SCOPED_TRACE (juce::String (rate) + (ultra ? " ultra on" : " ultra off"));
            RovozirezAudioProcessor processor;
            setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
            setRaw (processor, "drymixKnob", 0.0f);
            processor.prepareToPlay (rate, blockSize);
            const int latency = processor.getLatencySamples();
            ASSERT_GT (latency, 0);

            juce::MidiBuffer midi;
            juce::AudioBuffer<float> silence (2, blockSize);
            for (int b = 0; b < settleBlocks (rate); ++b)
            {
                silence.clear();
                processor.processBlock (silence, midi);
            }

            constexpr int centre = 200, halfWidth = 24;
            juce::AudioBuffer<float> pulse (2, blockSize);
            pulse.clear();
            for (int i = -halfWidth; i <= halfWidth; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    pulse.setSample (ch, centre + i,
                                     0.5f * (1.0f + std::cos (juce::MathConstants<float>::pi * i / halfWidth)));
            processor.processBlock (pulse, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* out = pulse.getReadPointer (ch);
                const int peak = (int) (std::max_element (out, out + blockSize) - out);
                if (ultra)
                    EXPECT_EQ (peak - centre, latency);
                else
                    EXPECT_NEAR (peak - centre, latency, 1);
            }
        }
}

TEST (BlockChain, WetPathLinesUpInBothModes)
{
    // The processed signal lags the input by the reported latency whichever mode runs. Found as
    // the lag of greatest correlation between input and output.
    constexpr double rate = 48000.0;
    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        RovozirezAudioProcessor processor;
        setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
        processor.prepareToPlay (rate, blockSize);
        const int latency = processor.getLatencySamples();
        Runner runner { processor, rate, 2 };
        runner.run (settleBlocks (rate), blockSize);

        const auto start = runner.position;
        std::vector<float> output;
        for (int b = 0; b < 8; ++b)
        {
            const auto out = runner.block (blockSize, 0.05f);
            output.insert (output.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
        }
        int bestLag = -1;
        double best = -1.0e30;
        for (int lag = 0; lag <= 40; ++lag)
        {
            double sum = 0.0;
            for (size_t i = 64; i < output.size(); ++i)
                sum += (double) output[i] * programmeSample (0, start + (long long) i - lag, rate, 0.05f);
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_NEAR (bestLag, latency, 1);
    }
}

TEST (BlockChain, NonFiniteInputNeverReachesTheOutput)
{
    // After a block with a bad sample the chain must sound like one that was just prepared: a
    // twin fed the clean programme is prepared at that moment (both then run the short dip) and
    // the two must then agree sample for sample.
    struct Case
    {
        bool ultra;
        float bad;
        int channel, position;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { true, nan, 0, 100 },
                           { false, inf, 0, blockSize - 1 },
                           { false, nan, 1, 300 },
                           { true, -inf, 1, blockSize - 1 } };

    constexpr double rate = 44100.0;
    RovozirezAudioProcessor hit, clean;
    juce::MidiBuffer midi;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ultra ? "ultra on, " : "ultra off, ") + juce::String (c.bad) + " at "
                      + juce::String (c.position));
        for (auto* p : { &hit, &clean })
        {
            setRaw (*p, "ultraButton", c.ultra ? 1.0f : 0.0f);
            p->prepareToPlay (rate, blockSize);
        }

        long long position = 0;
        const auto both = [&] (bool poison, juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b)
        {
            a = programmeBlock (2, position, blockSize, rate);
            b = a;
            if (poison)
                a.setSample (c.channel, c.position, c.bad);
            hit.processBlock (a, midi);
            clean.processBlock (b, midi);
            position += blockSize;
        };

        juce::AudioBuffer<float> a, b;
        for (int i = 0; i < settleBlocks (rate); ++i)
        {
            both (false, a, b);
            ASSERT_TRUE (sameSamples (a, b));
        }

        both (true, a, b);
        expectAllFinite (a);
        // Up to the bad sample the block is what it would have been.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.position; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;

        // The preparation starts the short dip; the same dip asked of the hit twin keeps the two
        // comparable from the first block on.
        clean.prepareToPlay (rate, blockSize);
        hit.requestSwitchDip();

        for (int i = 0; i < 6; ++i)
        {
            both (false, a, b);
            expectAllFinite (a);
            ASSERT_TRUE (sameSamples (a, b)) << "block " << i << " after";
            EXPECT_GT (rms (a.getReadPointer (0), blockSize), 1.0e-3);
        }
    }
}

TEST (BlockChain, OutputFallsSilentAfterALoudPassage)
{
    // A 100 Hz tone at -6 dBFS with the drive fully up, then silence: whatever the models leave
    // behind, the DC blocker must take away, at every rate and in both modes, whatever the block
    // size. The tail is measured from half a second into the silence.
    constexpr double toneSeconds = 1.0, silenceSeconds = 1.5, settleSeconds = 0.5;
    constexpr double tailLimitDb = -80.0;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const bool ultra : { true, false })
            for (const int block : { 512, 67 })
            {
                if (block != 512 && rate < 176400.0)
                    continue; // the odd block size where the wander showed
                SCOPED_TRACE (juce::String (rate) + " Hz, ultra " + (ultra ? "on" : "off") + ", blocks of "
                              + juce::String (block));
                RovozirezAudioProcessor processor;
                setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
                setRaw (processor, "driveKnob", 1.0f);
                processor.prepareToPlay (rate, block);

                const auto toneSamples = (long long) (toneSeconds * rate);
                const auto totalSamples = toneSamples + (long long) (silenceSeconds * rate);
                const auto tailStart = toneSamples + (long long) (settleSeconds * rate);
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                float tail = 0.0f;
                for (long long start = 0; start < totalSamples; start += block)
                {
                    for (int i = 0; i < block; ++i)
                    {
                        const auto k = start + i;
                        const auto x = k < toneSamples ? (float) (0.5
                                                                  * std::sin (2.0 * juce::MathConstants<double>::pi
                                                                              * 100.0 * (double) k / rate))
                                                       : 0.0f;
                        buffer.setSample (0, i, x);
                        buffer.setSample (1, i, x);
                    }
                    processor.processBlock (buffer, midi);
                    for (int i = 0; i < block; ++i)
                        if (start + i >= tailStart)
                            tail = std::max (
                                { tail, std::abs (buffer.getSample (0, i)), std::abs (buffer.getSample (1, i)) });
                }
                EXPECT_LT (juce::Decibels::gainToDecibels (tail, -200.0f), tailLimitDb);
            }
}

TEST (BlockChain, BypassDelaysTheInputByTheReportedLatency)
{
    // With mix at 0 in the host-rate mode the processed output is the input delayed by the
    // reported latency; bypassing must keep that timing, sample for sample, on the way in and out.
    // Where no latency is reported bypass is bit-exact.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        RovozirezAudioProcessor processor;
        setRaw (processor, "drymixKnob", 0.0f);
        processor.prepareToPlay (rate, blockSize);
        const int latency = processor.getLatencySamples();
        EXPECT_EQ (latency > 0, rate < 176400.0);

        Runner runner { processor, rate, 2 };
        runner.run (settleBlocks (rate), blockSize);
        for (int b = 0; b < 12; ++b)
        {
            const bool bypassed = (b / 3) % 2 == 0;
            setRaw (processor, "powerButton", bypassed ? 1.0f : 0.0f);
            const auto start = runner.position;
            const auto out = runner.block (blockSize);
            // The chain was frozen while bypassed: the first block after it plays the last
            // latency's worth of samples the chain held before it was bypassed.
            const int first = ! bypassed && b % 3 == 0 ? latency : 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int k = first; k < blockSize; ++k)
                    ASSERT_EQ (out.getSample (ch, k), programmeSample (ch, start + k - latency, rate))
                        << "block " << b << " channel " << ch << " sample " << k;
        }
    }
}

TEST (BlockChain, HostBypassIsDelayedLikeThePowerSwitch)
{
    // The LV2 host's bypass arrives as processBlockBypassed: the same delayed pass-through.
    constexpr double rate = 48000.0;
    RovozirezAudioProcessor viaHost, viaSwitch;
    for (auto* p : { &viaHost, &viaSwitch })
        p->prepareToPlay (rate, blockSize);
    setRaw (viaSwitch, "powerButton", 1.0f);
    ASSERT_GT (viaHost.getLatencySamples(), 0);

    juce::MidiBuffer midi;
    for (int b = 0; b < 4; ++b)
    {
        auto a = programmeBlock (2, b * blockSize, blockSize, rate);
        auto c = a;
        viaHost.processBlockBypassed (a, midi);
        viaSwitch.processBlock (c, midi);
        ASSERT_TRUE (sameSamples (a, c)) << "block " << b;
        for (int k = viaHost.getLatencySamples(); k < blockSize; ++k)
            ASSERT_EQ (a.getSample (0, k), programmeSample (0, b * blockSize + k - viaHost.getLatencySamples(), rate));
    }
}
