// Writes the fuzzers' seed corpora: state blobs as the processor writes them (fresh, every
// parameter moved, a node missing, extra properties and children) and model documents (the
// shipped ones, and small well-formed ones of every input size).
//
// usage: velmora-fuzz-seeds STATE_FOLDER MODEL_FOLDER SHIPPED_MODEL_FOLDER

#include "FuzzHome.h"
#include "engine/ParameterTable.h"
#include "engine/RovozirezAudioProcessor.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace
{
constexpr int hiddenUnits = 40;
// An LSTM layer's four gates are stacked in one matrix, giving 4 * 40 = 160 rows.
constexpr int gateUnits = 4 * hiddenUnits;

// Reports a failure and returns false instead of stopping, so main can go on with the remaining
// files.
bool write (const juce::File& file, const void* data, size_t size)
{
    if (file.replaceWithData (data, size))
        return true;
    std::cerr << "velmora-fuzz-seeds: cannot write " << file.getFullPathName() << "\n";
    return false;
}

juce::MemoryBlock stateOf (RovozirezAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// getParameter returns null for an unknown id, so id must name an existing parameter. raw is in
// the parameter's own units, for example 9000 for lpKnob, and is mapped to the 0 to 1 that
// setValueNotifyingHost takes.
void setRaw (RovozirezAudioProcessor& processor, const char* id, float raw)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
}

// A document of the trained layout with small, varied weights, so that mutations of its numbers
// and keys reach every stage of the loader.
std::string modelDocument (int inputSize)
{
    // Yields multiples of 1/64 from -0.125 to 0.125, repeating after 17 indices: i = 0 gives
    // -8/64, i = 1 gives 37 % 17 - 8 = -5, so -5/64. Being deterministic, it produces the same
    // weights on each run.
    const auto value = [] (int i) { return (float) ((i * 37) % 17 - 8) / 64.0f; };
    // Numbers the cells row by row, so with two columns row 1 starts at index 2.
    const auto matrix = [&] (int rows, int columns)
    {
        auto rowsJson = nlohmann::json::array();
        for (int r = 0; r < rows; ++r)
        {
            auto row = nlohmann::json::array();
            for (int c = 0; c < columns; ++c)
                row.push_back (value (r * columns + c));
            rowsJson.push_back (row);
        }
        return rowsJson;
    };
    // The offset of 3 starts vectors elsewhere in the pattern: the first element is 111 % 17 - 8 =
    // 1, so 1/64, which is also the single value of lin.bias.
    const auto vector = [&] (int length)
    {
        auto values = nlohmann::json::array();
        for (int i = 0; i < length; ++i)
            values.push_back (value (i + 3));
        return values;
    };

    nlohmann::json document;
    document["model_data"] = { { "model", "SimpleRNN" },       { "input_size", inputSize }, { "skip", 1 },
                               { "output_size", 1 },           { "unit_type", "LSTM" },     { "num_layers", 1 },
                               { "hidden_size", hiddenUnits }, { "bias_fl", true } };
    // These shapes have to agree with the sizes declared in model_data: for inputSize 2 the weight
    // matrices are 160 x 2, 160 x 40 and 1 x 40.
    document["state_dict"] = { { "rec.weight_ih_l0", matrix (gateUnits, inputSize) },
                               { "rec.weight_hh_l0", matrix (gateUnits, hiddenUnits) },
                               { "rec.bias_ih_l0", vector (gateUnits) },
                               { "rec.bias_hh_l0", vector (gateUnits) },
                               { "lin.weight", matrix (1, hiddenUnits) },
                               { "lin.bias", vector (1) } };
    return document.dump();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: velmora-fuzz-seeds STATE_FOLDER MODEL_FOLDER SHIPPED_MODEL_FOLDER\n";
        return 2;
    }
    const juce::File stateFolder (argv[1]), modelFolder (argv[2]), shippedModels (argv[3]);
    if (! stateFolder.createDirectory() || ! modelFolder.createDirectory())
    {
        std::cerr << "velmora-fuzz-seeds: cannot create the seed folders\n";
        return 1;
    }

    // Comes before the processor's constructor, which would otherwise write its preset into the
    // user's own documents folder.
    useFuzzHome();
    juce::ScopedJuceInitialiser_GUI juce;
    bool ok = true;

    {
        RovozirezAudioProcessor processor;
        const auto fresh = stateOf (processor);
        // &= still calls write after an earlier failure, which && would skip; one failure is
        // enough for exit code 1.
        ok &= write (stateFolder.getChildFile ("fresh.bin"), fresh.getData(), fresh.getSize());

        setRaw (processor, "driveKnob", 0.55f);
        setRaw (processor, "outputKnob", -6.5f);
        setRaw (processor, "drymixKnob", 42.0f);
        setRaw (processor, "lpKnob", 9000.0f);
        setRaw (processor, "hpKnob", 120.0f);
        setRaw (processor, "ultraButton", 0.0f);
        setRaw (processor, "BiasButton", 1.0f);
        const auto moved = stateOf (processor);
        ok &= write (stateFolder.getChildFile ("moved.bin"), moved.getData(), moved.getSize());

        // copyState returns a separate copy, so the edits below leave the processor alone.
        auto tree = processor.getParameterState().copyState();
        tree.removeChild (tree.getChildWithProperty ("id", "hpKnob"), nullptr);
        tree.setProperty ("Extra_Root_Property", "kept", nullptr);
        tree.appendChild (
            juce::ValueTree ("EXTRA").setProperty ("list", juce::Array<juce::var> { 1, 2.5, "three" }, nullptr),
            nullptr);
        juce::MemoryOutputStream edited;
        tree.writeToStream (edited);
        ok &= write (stateFolder.getChildFile ("edited.bin"), edited.getData(), edited.getDataSize());
    }

    for (int inputSize = 1; inputSize <= 4; ++inputSize)
    {
        const auto text = modelDocument (inputSize);
        ok &=
            write (modelFolder.getChildFile ("inputs" + juce::String (inputSize) + ".json"), text.data(), text.size());
    }
    // If no file matches, nothing is copied and ok stays as it was.
    for (const auto& shipped : shippedModels.findChildFiles (juce::File::findFiles, false, "slot*.json"))
        ok &= shipped.copyFileTo (modelFolder.getChildFile (shipped.getFileName()));

    return ok ? 0 : 1;
}
