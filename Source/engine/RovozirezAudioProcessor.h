#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/LatencyDelayLine.h"
#include "engine/RMSLevelDetector.h"
#include "model/RTNeuralLSTM.h"

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

class RovozirezAudioProcessor final : public juce::AudioProcessor,
                                      public juce::ValueTree::Listener
{
public:
    static constexpr int numModelSlots = 10;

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

    // Members are public so that the editor, the tools and the tests reach them by name.
    // Declaration order is construction order; destruction runs in reverse.
    juce::dsp::IIR::Filter<float> highPassLeft, highPassRight;
    juce::dsp::IIR::Filter<float> lowPassLeft, lowPassRight;

    std::array<RT_LSTM, numModelSlots> leftModels;
    std::array<RT_LSTM, numModelSlots> rightModels;

    bool modelIsConditioned = false;
    std::atomic<int> switchBlockCountdown { 0 };
    bool modelReady = false;
    std::atomic<float> meterLevel { 1.0f };

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameters;
    std::unique_ptr<ProcessorPresetManager> presetManager;

    std::array<RMSLevelDetector, 4> rmsDetectors;

    RT_LSTM* activeModelLeft = nullptr;
    RT_LSTM* activeModelRight = nullptr;
    RT_LSTM* pendingModelLeft = nullptr;
    RT_LSTM* pendingModelRight = nullptr;

    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> dcBlocker;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> meterSmoother;

    juce::dsp::Gain<float> driveGain, inputTrimGain, outputTrimGain, dryGain, wetGain, modelLevelGain, outputGain;

    bool switchesChanged = true;
    bool lastUltra = false;
    bool lastBias = false;

    float inputRms = 0.0f;
    float outputRms = 0.0f;
    // Chosen from BiasButton at the start of every block.
    float modelLevelTarget = 0.0f;
    float autoGainMakeupDb = 0.0f;
    float meterExponent = 0.0f;

    int oversamplingOrder = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> wetOversampler;
    std::unique_ptr<juce::dsp::Oversampling<float>> dryOversampler;

    bool isPrepared = false;
    juce::AudioBuffer<float> dryBuffer;

    // Asks for the short dip and fade-in of the switch sequence, as the editor's switch buttons
    // do. Same as storing SwitchSequence::dipStart into switchBlockCountdown; callable from any thread.
    void requestSwitchDip() noexcept;

    // Samples of silence a freshly prepared instance needs before its output settles: the gain
    // stages glide in from silence, and the first block starts a model selection, a sequence
    // counted in blocks. Valid after preparation. An offline render runs this much silence first,
    // so that its file starts as a host's playback does once the instance has been running.
    int getSettlingSamples() const noexcept;

    // The value the audio thread (or preparation and release) last stored into
    // switchBlockCountdown. A different value found there at the start of a block was stored by
    // another thread: a request, which the sequence takes up unless a model swap is still ahead.
    int publishedCountdown = 0;

    // Whether the two instances of a slot carry the same weights, so that both channels can run
    // through the stereo pair kernel. Found at preparation; looked up when a pair is chosen.
    std::array<bool, numModelSlots> slotSharesWeights {};
    bool activePairSharesWeights = false;
    bool pendingPairSharesWeights = false;

    // Host rate, channel count and largest block (in samples) given to the last preparation.
    double preparedSampleRate = 0.0;
    int preparedNumChannels = 0;
    int preparedBlockSize = 0;

    // In the host-rate mode these hold back the processed signal and the dry copy by the reported
    // latency, which the oversampled mode has by nature.
    LatencyDelayLine wetLatencyDelay, dryLatencyDelay;

private:
    void loadBuiltInModels();

    // Block-chain helpers (audio thread).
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
    void runActiveModels (float* left, float* right, int numSamples, float drive) noexcept;
    void clearSignalMemories() noexcept;
    void stepMeterToRest() noexcept;

    LiveParameters live;
    std::array<RT_LSTM*, 2> modelsRunThisBlock {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RovozirezAudioProcessor)
};
