/*
 * Runs the models on the wet block and keeps the dry block aligned with it, choosing on each call
 * between oversampling and plain delay. prepare() builds both oversamplers and sizes both delay
 * lines from the latency they report, so it has to precede process(). The delay lines are handed
 * the signal in the oversampled mode too, so they hold recent samples when the host-rate mode
 * takes over.
 */
#include "engine/OversampledModelPath.h"

#include "engine/ModelSlotTable.h"

void OversampledModelPath::prepare (double sampleRate, int numChannels, int maximumBlockSize)
{
    // The current order is passed as its own fallback: after 44.1 kHz it is 2, and an unlisted 50
    // kHz keeps that factor of 4.
    oversamplingOrder = ModelSlotTable::oversamplingOrderFor (sampleRate, oversamplingOrder);

    const auto makeOversampler = [&]
    {
        // The last argument leaves whole-sample latency off, so the reported latency can have a
        // fraction, which the integer cast further down drops.
        auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) numChannels, (size_t) oversamplingOrder,
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        // A negative size would wrap to a huge one in the unsigned cast.
        oversampler->initProcessing ((size_t) juce::jmax (0, maximumBlockSize));
        return oversampler;
    };
    // Freeing the old oversampler first means the two never occupy memory together.
    wetOversampler.reset();
    wetOversampler = makeOversampler();
    dryOversampler.reset();
    dryOversampler = makeOversampler();

    // The oversampler's delay is what the host compensates; the host-rate mode adds the same
    // whole-sample delay on purpose, so the figure holds whichever mode is running.
    latencySamples = (int) wetOversampler->getLatencyInSamples();
    wetLatencyDelay.prepare (numChannels, latencySamples);
    dryLatencyDelay.prepare (numChannels, latencySamples);
}

void OversampledModelPath::reset() noexcept
{
    // Null until the first preparation, and a reset may come before it.
    if (wetOversampler != nullptr)
        wetOversampler->reset();
    if (dryOversampler != nullptr)
        dryOversampler->reset();

    wetLatencyDelay.reset();
    dryLatencyDelay.reset();
}

void OversampledModelPath::runModels (const juce::dsp::AudioBlock<float>& block, ModelPairSwitcher& models,
                                      float drive) noexcept
{
    // Returning here leaves the block as it is, so the signal passes on without the models.
    if (! models.canRun() || block.getNumChannels() == 0)
        return;

    // A mono block hands over a null second channel; channels past the second are not given to the
    // models.
    const bool stereo = block.getNumChannels() >= 2;
    models.run (block.getChannelPointer (0), stereo ? block.getChannelPointer (1) : nullptr,
                (int) block.getNumSamples(), drive);
}

void OversampledModelPath::process (juce::dsp::AudioBlock<float> wet, juce::dsp::AudioBlock<float> dry, bool ultra,
                                    ModelPairSwitcher& models, float drive) noexcept
{
    const auto numSamples = (int) wet.getNumSamples();
    float* wetChannels[2] = { nullptr, nullptr };
    float* dryChannels[2] = { nullptr, nullptr };
    const int numWetChannels = juce::jmin ((int) wet.getNumChannels(), 2);
    const int numDryChannels = juce::jmin ((int) dry.getNumChannels(), 2);
    for (int channel = 0; channel < numWetChannels; ++channel)
        wetChannels[channel] = wet.getChannelPointer ((size_t) channel);
    for (int channel = 0; channel < numDryChannels; ++channel)
        dryChannels[channel] = dry.getChannelPointer ((size_t) channel);

    if (ultra)
    {
        runModels (wet, models, drive);

        // The oversampled mode delays both paths by the oversampler's latency; here the same
        // whole-sample delay keeps the reported latency true.
        wetLatencyDelay.process (wetChannels, numWetChannels, numSamples);
        dryLatencyDelay.process (dryChannels, numDryChannels, (int) dry.getNumSamples());
        return;
    }

    // Has to come before the round trip, which overwrites the dry block with its delayed version.
    dryLatencyDelay.write (dryChannels, numDryChannels, (int) dry.getNumSamples());

    // A factor of 1 is a plain copy there and back, with no delay: the models run in place.
    if (oversamplingOrder == 0)
    {
        runModels (wet, models, drive);
    }
    else
    {
        // This is a view of the oversampler's own buffer, so what the models write there is what
        // the way down reads. With order 2, 512 samples become 2048.
        auto upsampledWet = wetOversampler->processSamplesUp (wet);
        dryOversampler->processSamplesUp (dry);
        runModels (upsampledWet, models, drive);
        wetOversampler->processSamplesDown (wet);
        dryOversampler->processSamplesDown (dry);
    }

    // Written after the models, because the host-rate mode also delays their output and not their
    // input.
    wetLatencyDelay.write (wetChannels, numWetChannels, numSamples);
}
