#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/BlockSettings.h"
#include "engine/CompressionMeter.h"
#include "engine/InputStage.h"
#include "engine/LatencyDelayLine.h"
#include "engine/ModelPairSwitcher.h"
#include "engine/OutputStage.h"
#include "engine/OversampledModelPath.h"
#include "engine/RMSLevelDetector.h"
#include "model/RTNeuralLSTM.h"

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

class RovozirezAudioProcessor final : public juce::AudioProcessor, public juce::ValueTree::Listener
{
public:
    static constexpr int numModelSlots = ModelPairSwitcher::numModelSlots;

    // Presets live in the user's documents folder.
    RovozirezAudioProcessor();
    // Presets live in presetFolder; an empty File gives an instance without presets, which
    // writes nothing (command-line tools).
    explicit RovozirezAudioProcessor (const juce::File& presetFolder);
    ~RovozirezAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    // The parameter-state object: all parameters and the state tree.
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return *parameters; }
    ProcessorPresetManager& getPresetManager() noexcept { return *presetManager; }

    // The compression meter's position (1.0 = rest); callable from any thread.
    float getMeterLevel() const noexcept { return meter.getPosition(); }
    const std::atomic<float>& getMeterLevelSource() const noexcept { return meter.getPositionSource(); }

    // Asks for the short dip and fade-in of the switch sequence, as the editor's switch buttons
    // do; callable from any thread.
    void requestSwitchDip() noexcept;

    // Samples of silence a freshly prepared instance needs before its output settles: the gain
    // stages glide in from silence, and the first block starts a model selection, a sequence
    // counted in blocks. Valid after preparation. An offline render runs this much silence first,
    // so that its file starts as a host's playback does once the instance has been running.
    int getSettlingSamples() const noexcept;

    // Blocks left in the switch sequence (0 when idle); callable from any thread.
    int getSwitchCountdown() const noexcept { return models.getCountdown(); }

    // What the chain runs with, for tools and tests; read while no block is being processed.
    int getActiveModelSlot() const noexcept { return models.getActiveSlot(); }   // -1: none yet
    int getPendingModelSlot() const noexcept { return models.getPendingSlot(); } // -1: none yet
    int getOversamplingFactor() const noexcept { return modelPath.getOversamplingFactor(); }
    bool isPreparedToPlay() const noexcept { return isPrepared; }

    // The instance of a model slot for channel 0 or 1, for tools and tests that run or replace a
    // built-in model. Not to be touched while blocks are being processed.
    RT_LSTM& getModelInstance (int channel, int slot) noexcept { return models.getInstance (channel, slot); }

    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

private:
    struct LiveParameters
    {
        std::atomic<float>* outtrim = nullptr;
        std::atomic<float>* intrim = nullptr;
        std::atomic<float>* drymix = nullptr;
        std::atomic<float>* power = nullptr;
        std::atomic<float>* drive = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* lowPass = nullptr;
        std::atomic<float>* highPass = nullptr;
        std::atomic<float>* ultra = nullptr;
        std::atomic<float>* bias = nullptr;
        std::atomic<float>* autoGain = nullptr;
    };

    void findLiveParameters();
    BlockSettings readBlockSettings() const noexcept;

    // Splits what the host sent into blocks the preparation made room for.
    void processInPreparedBlocks (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept;
    void processPreparedBlock (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept;
    void passThroughDelayed (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void clearSignalMemories() noexcept;

    // Declaration order is construction order; destruction runs in reverse.
    InputStage inputStage;
    ModelPairSwitcher models;
    CompressionMeter meter;

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameters;
    std::unique_ptr<ProcessorPresetManager> presetManager;

    std::array<RMSLevelDetector, 4> rmsDetectors;

    OutputStage outputStage;
    OversampledModelPath modelPath;

    // Holds the input back by the reported latency while bypassed, so that bypassed audio lines up
    // with processed audio in a host that compensates; kept current while processing.
    LatencyDelayLine bypassDelay;

    bool isPrepared = false;
    juce::AudioBuffer<float> dryBuffer;

    // Host rate, channel count and largest block (in samples) given to the last preparation.
    double preparedSampleRate = 0.0;
    int preparedNumChannels = 0;
    int preparedBlockSize = 0;

    LiveParameters live;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RovozirezAudioProcessor)
};
