/*
 * Drives RT_LSTM::load_json with documents built from known tensors, many of them edited as JSON
 * before they become text, and checks which parts of the object change. Successful loads are
 * compared weight by weight or through a Snapshot; failing ones with a snapshot taken before the
 * call, or stage by stage with an old and a new model. Together the tests fix the order of a load:
 * parse the text, store input_size, then write the tensors in stages, so that a failure leaves the
 * earlier results in place.
 */
#include "ModelTestFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ModelTest;
using json = nlohmann::ordered_json;

namespace
{
// What a load may have written, stage by stage, in the order the loader writes them.
enum class Stage
{
    // FailingTensorsLeaveTheStagesBeforeThemLoaded compares these values with <, so their order
    // must stay the loader's write order. With two of them swapped, the test would expect new
    // weights in a stage the load had not reached.
    inputWeights,
    recurrentWeights,
    biases,
    denseWeights,
    denseBias
};

const Stage allStages[] = { Stage::inputWeights, Stage::recurrentWeights, Stage::biases, Stage::denseWeights,
                            Stage::denseBias };

// Works on bytes, so that two layers compare bit for bit and a difference that float comparison
// hides, such as 0.0 against -0.0, still shows. The one-input network is enough because the
// failure cases use one-input documents.
std::string stageBytes (const RT_LSTM::Network<1>& model, Stage stage)
{
    const auto& lstm = model.get<0>();
    const auto& dense = model.get<1>();
    switch (stage)
    {
        case Stage::inputWeights:
            return Snapshot::bytesOf (lstm.inputWeights);
        case Stage::recurrentWeights:
            return Snapshot::bytesOf (lstm.recurrentWeights);
        case Stage::biases:
            return Snapshot::bytesOf (lstm.bias);
        case Stage::denseWeights:
            return Snapshot::bytesOf (dense.weights);
        case Stage::denseBias:
            return Snapshot::bytesOf (dense.bias);
    }
    return {};
}

// Returns a heap object because RT_LSTM can be neither copied nor moved. An exception from
// load_json passes straight to the test, so callers that expect success need no check of their
// own.
std::unique_ptr<RT_LSTM> loaded (const juce::MemoryBlock& document)
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (document);
    return model;
}

// A loaded object that has also run, so that states and conditioning values are not all zero.
std::unique_ptr<RT_LSTM> usedModel()
{
    // The three loads fill three different networks of one object, so that a later comparison can
    // see an unwanted write to one of them.
    auto model = loaded (documentBlock (ModelTensors::trainedLike (1, 100)));
    model->load_json (documentBlock (ModelTensors::trainedLike (2, 101)));
    model->load_json (documentBlock (ModelTensors::trainedLike (3, 102)));
    // The last load leaves inputSize at 3, for which process hands its input through. Back at 1,
    // the runs below advance the state.
    model->inputSize = 1;
    std::vector<float> block (64, 0.3f);
    model->process (block.data(), block.data(), (int) block.size());
    model->process (block.data(), 0.6f, block.data(), (int) block.size());
    return model;
}

json documentWith (const std::function<void (json&)>& edit)
{
    auto document = makeDocument (ModelTensors::trainedLike (1, 7));
    edit (document);
    return document;
}
} // namespace

TEST (ModelLoader, EveryTensorElementLandsOnItsGateAndUnit)
{
    for (int numInputs : { 1, 2, 3 })
    {
        const auto t = ModelTensors::numbered (numInputs);
        const auto model = loaded (documentBlock (t));
        ASSERT_EQ (model->inputSize, numInputs);

        // A generic lambda, because the three networks are different types. A failed ASSERT in it
        // leaves the lambda alone, and the loop goes on with the next input count.
        auto check = [&] (const auto& network)
        {
            const auto& lstm = network.template get<0>();
            const auto& dense = network.template get<1>();
            for (int gate = 0; gate < 4; ++gate)
                for (int unit = 0; unit < hiddenSize; ++unit)
                {
                    // Rows are grouped by gate, 40 units to a gate: gate 1, unit 17 is row 57 of
                    // the 160.
                    const auto r = (size_t) (hiddenSize * gate + unit);
                    for (int m = 0; m < numInputs; ++m)
                        ASSERT_EQ (lstm.getInputWeight (m, gate, unit), t.weightIh[r][(size_t) m]);
                    for (int k = 0; k < hiddenSize; ++k)
                        ASSERT_EQ (lstm.getRecurrentWeight (k, gate, unit), t.weightHh[r][(size_t) k]);
                    // The document has two bias vectors and the layer has one, which holds their
                    // float sum.
                    ASSERT_EQ (lstm.getBias (gate, unit), t.biasIh[r] + t.biasHh[r]);
                }
            for (size_t j = 0; j < (size_t) hiddenSize; ++j)
                ASSERT_EQ (dense.weights[0][j], t.linWeight[0][j]);
            ASSERT_EQ (dense.bias[0], t.linBias[0]);
        };

        if (numInputs == 1)
            check (model->oneInputModel);
        else if (numInputs == 2)
            check (model->twoInputModel);
        else
            check (model->threeInputModel);
    }
}

TEST (ModelLoader, BiasesAreSummedOncePerGateUnit)
{
    auto t = ModelTensors::trainedLike (1, 8);
    // Row 57 is gate 1, unit 17. Both values and their sum are exact in float, so the result must
    // be -0.25 to the bit; adding one of the two a second time would give 0 or -0.75.
    t.biasIh[57] = 0.25f;
    t.biasHh[57] = -0.5f;
    const auto model = loaded (documentBlock (t));
    EXPECT_EQ (model->oneInputModel.get<0>().getBias (1, 17), -0.25f);
}

TEST (ModelLoader, ForgetGateRowsChangeOnlyTheForgetGate)
{
    const auto t = ModelTensors::trainedLike (1, 9);
    auto changed = t;
    // Rows 40 to 79 belong to gate 1. The two bias shifts, +0.5 and -0.25, must differ in size:
    // equal ones would cancel in the stored sum and hide the change.
    for (size_t r = (size_t) hiddenSize; r < 2 * (size_t) hiddenSize; ++r)
    {
        changed.weightIh[r][0] += 0.125f;
        for (auto& w : changed.weightHh[r])
            w -= 0.0625f;
        changed.biasIh[r] += 0.5f;
        changed.biasHh[r] -= 0.25f;
    }

    const auto a = loaded (documentBlock (t));
    const auto b = loaded (documentBlock (changed));
    const auto& la = a->oneInputModel.get<0>();
    const auto& lb = b->oneInputModel.get<0>();
    for (int gate = 0; gate < 4; ++gate)
        for (int unit = 0; unit < hiddenSize; ++unit)
        {
            const bool forget = gate == 1;
            // Asks for a difference in gate 1 and for equality in the other three, so a changed
            // row that lands on the wrong gate fails in both places.
            EXPECT_EQ (la.getInputWeight (0, gate, unit) != lb.getInputWeight (0, gate, unit), forget);
            EXPECT_EQ (la.getBias (gate, unit) != lb.getBias (gate, unit), forget);
            for (int k = 0; k < hiddenSize; ++k)
                ASSERT_EQ (la.getRecurrentWeight (k, gate, unit) != lb.getRecurrentWeight (k, gate, unit), forget);
        }
    EXPECT_TRUE (Snapshot::bytesOf (a->oneInputModel.get<1>().weights)
                 == Snapshot::bytesOf (b->oneInputModel.get<1>().weights));
}

TEST (ModelLoader, InputSizeSelectsTheNetworkAndLeavesTheOthers)
{
    auto model = loaded (documentBlock (ModelTensors::trainedLike (1, 10)));
    const Snapshot afterFirst (*model);

    model->load_json (documentBlock (ModelTensors::trainedLike (2, 11)));
    const Snapshot afterSecond (*model);
    EXPECT_EQ (model->inputSize, 2);
    EXPECT_EQ (afterSecond.one, afterFirst.one);
    EXPECT_NE (afterSecond.two, afterFirst.two);
    EXPECT_EQ (afterSecond.three, afterFirst.three);
    EXPECT_EQ (afterSecond.frames, afterFirst.frames);

    // input_size is converted as the JSON library converts numbers: truncated, booleans 0 or 1.
    struct Case
    {
        json inputSize;
        int expectedSize;
        bool fillsOneInputNetwork;
    };
    // The fraction is dropped: 1.9 loads as 1 and 2.99 as 2. The sizes 0, 4 and -2 match no
    // network; the load still succeeds and stores the number, but no weights change.
    const Case cases[] = { { 1.9, 1, true },  { true, 1, true },   { 0, 0, false },   { 4, 4, false },
                           { -2, -2, false }, { false, 0, false }, { 2.99, 2, false } };

    for (const auto& c : cases)
    {
        // A used object holds conditioning and frame values from its earlier runs, so a load that
        // cleared them would be noticed.
        auto target = usedModel();
        const Snapshot before (*target);
        // The tensors need as many input columns as the selected network takes. Where no network
        // is selected, the one-input set merely fills the document.
        const auto t = ModelTensors::trainedLike (c.expectedSize == 2 ? 2 : 1, 12);
        auto document = makeDocument (t);
        document["model_data"]["input_size"] = c.inputSize;

        ASSERT_NO_THROW (target->load_json (toBlock (writeText (document)))) << c.inputSize.dump();
        const Snapshot after (*target);
        EXPECT_EQ (target->inputSize, c.expectedSize) << c.inputSize.dump();
        EXPECT_EQ (after.one != before.one, c.fillsOneInputNetwork) << c.inputSize.dump();
        EXPECT_EQ (after.two != before.two, c.expectedSize == 2) << c.inputSize.dump();
        EXPECT_EQ (after.three, before.three);
        EXPECT_EQ (after.frames, before.frames);
        EXPECT_EQ (after.lastConditioning, before.lastConditioning);
    }
}

TEST (ModelLoader, MemberOrderAndExtraMembersDoNotMatter)
{
    const auto t = ModelTensors::trainedLike (1, 13);
    const auto reference = loaded (documentBlock (t));
    const auto standard = makeDocument (t);

    // This relies on ordered_json keeping the insertion order. The library's default type sorts
    // its keys, and the reversed document would come out like the standard one.
    auto reversed = [] (const json& object)
    {
        json out = json::object();
        for (auto it = object.rbegin(); it != object.rend(); ++it)
            out[it.key()] = it.value();
        return out;
    };

    json reordered = json::object();
    reordered["state_dict"] = reversed (standard["state_dict"]);
    reordered["model_data"] = reversed (standard["model_data"]);

    auto extras = standard;
    // Contradicts the 40 units of the tensors, so the load can match the reference only if this
    // member is ignored.
    extras["model_data"]["hidden_size"] = 20;
    extras["model_data"]["trained_on"] = "levelling amplifier, 48 kHz";
    // One character away from a key the loader reads, and with a malformed value: the lookup has
    // to go by the full name.
    extras["state_dict"]["rec.weight_ih_l1"] = json::array ({ 1, 2, 3 });
    extras["state_dict"]["lin.extra"] = json::object();
    extras["training_report"] = { { "loss", 0.0012 }, { "epochs", 300 } };

    for (const auto& document : { reordered, extras })
    {
        const auto model = loaded (toBlock (writeText (document)));
        EXPECT_TRUE (model->hasSameWeightsAs (*reference));
        EXPECT_TRUE (Snapshot (*model) == Snapshot (*reference));
    }

    // Compact separators and surrounding white space are just as good.
    const auto compact = loaded (toBlock ("\n\t " + standard.dump() + " \r\n"));
    EXPECT_TRUE (Snapshot (*compact) == Snapshot (*reference));
}

TEST (ModelLoader, SameDocumentGivesBitIdenticalObjects)
{
    const auto document = documentBlock (ModelTensors::trainedLike (2, 14));
    const auto a = loaded (document);
    const auto b = loaded (document);
    EXPECT_TRUE (a->hasSameWeightsAs (*b));
    EXPECT_TRUE (Snapshot (*a) == Snapshot (*b));
}

TEST (ModelLoader, BooleanElementsLoadAsZeroAndOne)
{
    auto document = makeDocument (ModelTensors::trainedLike (1, 15));
    // The JSON library converts a boolean when a number is asked for, whereas null and text raise
    // type_error, as the failing weight_ih elements further down expect.
    document["state_dict"]["lin.weight"][0][3] = true;
    document["state_dict"]["lin.weight"][0][4] = false;
    const auto model = loaded (toBlock (writeText (document)));
    EXPECT_EQ (model->oneInputModel.get<1>().weights[0][3], 1.0f);
    EXPECT_EQ (model->oneInputModel.get<1>().weights[0][4], 0.0f);
}

// Failures before input_size is stored leave every field and every network as it was.
TEST (ModelLoader, UnreadableDocumentsLeaveTheObjectUntouched)
{
    const auto valid = writeText (makeDocument (ModelTensors::trainedLike (1, 16)));

    struct Case
    {
        const char* what;
        std::string text;
        bool parseError;
    };
    // With parseError set, the text is not exactly one JSON value; the parser accepts neither
    // comments nor trailing text by default. The other cases parse and then fail on finding or
    // converting input_size: a missing key, a value of the wrong kind, or 1.0e300, which no int
    // can hold and whose plain conversion C++ leaves undefined.
    const std::vector<Case> cases {
        { "empty block", "", true },
        { "white space only", " \n ", true },
        { "comment before", "// levelling model\n" + valid, true },
        { "comment inside", "{ /* header */" + valid.substr (1), true },
        { "text after the document", valid + " x", true },
        { "second document", valid + valid, true },
        { "cut short", valid.substr (0, valid.size() / 2), true },
        { "not JSON", "model_data = 1", true },
        { "no input_size", writeText (documentWith ([] (json& d) { d["model_data"].erase ("input_size"); })), false },
        { "no model_data", writeText (documentWith ([] (json& d) { d.erase ("model_data"); })), false },
        { "model_data not an object",
          writeText (documentWith ([] (json& d) { d["model_data"] = json::array ({ 1 }); })), false },
        { "top level array", "[" + valid + "]", false },
        { "input_size text", writeText (documentWith ([] (json& d) { d["model_data"]["input_size"] = "1"; })), false },
        { "input_size null", writeText (documentWith ([] (json& d) { d["model_data"]["input_size"] = nullptr; })),
          false },
        { "input_size array",
          writeText (documentWith ([] (json& d) { d["model_data"]["input_size"] = json::array ({ 1 }); })), false },
        { "input_size object",
          writeText (documentWith ([] (json& d) { d["model_data"]["input_size"] = json::object(); })), false },
        { "input_size beyond int", writeText (documentWith ([] (json& d) { d["model_data"]["input_size"] = 1.0e300; })),
          false },
    };

    for (const auto& c : cases)
    {
        // Each case gets a used object, because in a fresh one a failed load that cleared the
        // state would leave no trace.
        auto model = usedModel();
        const Snapshot before (*model);
        // For documents that parse, the common base class is asked for, since a missing key and a
        // value of the wrong kind raise different subclasses of it.
        if (c.parseError)
            EXPECT_THROW (model->load_json (toBlock (c.text)), nlohmann::json::parse_error) << c.what;
        else
            EXPECT_THROW (model->load_json (toBlock (c.text)), nlohmann::json::exception) << c.what;
        EXPECT_TRUE (Snapshot (*model) == before) << c.what;
    }
}

// Once input_size is stored, a failing tensor stops the load: the stages before it keep their new
// values, it and the ones after keep the old ones. Malformed shapes are refused before their stage
// writes anything; run under AddressSanitizer, nothing outside a tensor or a layer is touched.
TEST (ModelLoader, FailingTensorsLeaveTheStagesBeforeThemLoaded)
{
    const auto oldTensors = ModelTensors::trainedLike (1, 17);
    // The old and new tensors have to differ in each stage, or the comparison below could not tell
    // a written stage from an untouched one.
    const auto newTensors = ModelTensors::trainedLike (1, 18);
    const auto oldModel = loaded (documentBlock (oldTensors));
    const auto newModel = loaded (documentBlock (newTensors));

    using Edit = std::function<void (json&)>;
    // The helpers return Edit so that the table can hold different lambdas as one type. The key is
    // captured as a bare pointer, which lasts because the table passes string literals; values and
    // nested edits are captured as copies, since the table outlives the helper calls.
    auto erase = [] (const char* key) { return Edit ([key] (json& d) { d["state_dict"].erase (key); }); };
    auto set = [] (const char* key, json value)
    { return Edit ([key, value] (json& d) { d["state_dict"][key] = value; }); };
    auto editTensor = [] (const char* key, std::function<void (json&)> change)
    { return Edit ([key, change] (json& d) { change (d["state_dict"][key]); }); };

    struct Case
    {
        const char* what;
        Edit edit;
        Stage failingStage;
        bool typeError; // else out_of_range
    };

    // The exception follows the kind of fault: a missing key or a wrong count gives out_of_range,
    // a value of the wrong JSON kind, such as a number in place of a row, gives type_error. Some
    // faults sit late in a tensor: "weight_hh ragged" lacks the last value of row 159. A loader
    // that copied while it checked would have written 159 rows by then, and the byte comparison
    // below would fail.
    const std::vector<Case> cases {
        { "no state_dict", [] (json& d) { d.erase ("state_dict"); }, Stage::inputWeights, false },
        { "state_dict an array", [] (json& d) { d["state_dict"] = json::array(); }, Stage::inputWeights, true },
        { "no weight_ih", erase ("rec.weight_ih_l0"), Stage::inputWeights, false },
        { "no weight_hh", erase ("rec.weight_hh_l0"), Stage::recurrentWeights, false },
        { "no bias_ih", erase ("rec.bias_ih_l0"), Stage::biases, false },
        { "no bias_hh", erase ("rec.bias_hh_l0"), Stage::biases, false },
        { "no lin.weight", erase ("lin.weight"), Stage::denseWeights, false },
        { "no lin.bias", erase ("lin.bias"), Stage::denseBias, false },
        { "weight_ih a number", set ("rec.weight_ih_l0", 0.5), Stage::inputWeights, true },
        { "weight_ih rank 1", set ("rec.weight_ih_l0", json (std::vector<float> (160, 0.1f))), Stage::inputWeights,
          true },
        { "weight_ih 159 rows", editTensor ("rec.weight_ih_l0", [] (json& t) { t.erase (t.size() - 1); }),
          Stage::inputWeights, false },
        { "weight_ih 161 rows", editTensor ("rec.weight_ih_l0", [] (json& t) { t.push_back (json::array ({ 0.5 })); }),
          Stage::inputWeights, false },
        { "weight_ih two columns", editTensor ("rec.weight_ih_l0", [] (json& t) { t[100].push_back (0.5); }),
          Stage::inputWeights, false },
        { "weight_ih empty row", editTensor ("rec.weight_ih_l0", [] (json& t) { t[0] = json::array(); }),
          Stage::inputWeights, false },
        { "weight_ih text element", editTensor ("rec.weight_ih_l0", [] (json& t) { t[3][0] = "0.5"; }),
          Stage::inputWeights, true },
        { "weight_ih null element", editTensor ("rec.weight_ih_l0", [] (json& t) { t[3][0] = nullptr; }),
          Stage::inputWeights, true },
        { "weight_hh ragged", editTensor ("rec.weight_hh_l0", [] (json& t) { t[159].erase (39); }),
          Stage::recurrentWeights, false },
        { "weight_hh long row", editTensor ("rec.weight_hh_l0", [] (json& t) { t[0].push_back (1.0); }),
          Stage::recurrentWeights, false },
        { "weight_hh 40 rows", editTensor ("rec.weight_hh_l0", [] (json& t) { t.erase (t.begin() + 40, t.end()); }),
          Stage::recurrentWeights, false },
        { "bias_ih longer than bias_hh", editTensor ("rec.bias_ih_l0", [] (json& t) { t.push_back (0.5); }),
          Stage::biases, false },
        { "bias_hh short", editTensor ("rec.bias_hh_l0", [] (json& t) { t.erase (0); }), Stage::biases, false },
        { "bias_ih rank 2", set ("rec.bias_ih_l0", json::array ({ json::array ({ 0.5 }) })), Stage::biases, true },
        { "lin.weight 39 values", editTensor ("lin.weight", [] (json& t) { t[0].erase (39); }), Stage::denseWeights,
          false },
        { "lin.weight 41 values", editTensor ("lin.weight", [] (json& t) { t[0].push_back (0.5); }),
          Stage::denseWeights, false },
        { "lin.weight two rows", editTensor ("lin.weight", [] (json& t) { t.push_back (t[0]); }), Stage::denseWeights,
          false },
        { "lin.weight no rows", set ("lin.weight", json::array()), Stage::denseWeights, false },
        { "lin.weight rank 1", set ("lin.weight", json (std::vector<float> (40, 0.1f))), Stage::denseWeights, true },
        { "lin.bias empty", set ("lin.bias", json::array()), Stage::denseBias, false },
        { "lin.bias two values", set ("lin.bias", json::array ({ 0.1, 0.2 })), Stage::denseBias, false },
        { "lin.bias a number", set ("lin.bias", 0.1), Stage::denseBias, true },
    };

    for (const auto& c : cases)
    {
        auto model = loaded (documentBlock (oldTensors));
        auto document = makeDocument (newTensors);
        c.edit (document);

        if (c.typeError)
            EXPECT_THROW (model->load_json (toBlock (writeText (document))), nlohmann::json::type_error) << c.what;
        else
            EXPECT_THROW (model->load_json (toBlock (writeText (document))), nlohmann::json::out_of_range) << c.what;

        // Both documents are for one input, so this shows just that the number survives the
        // failure. The next test covers the store itself.
        EXPECT_EQ (model->inputSize, 1) << c.what;
        for (auto stage : allStages)
        {
            // If denseWeights fails, for example, the input weights, recurrent weights and biases
            // must come from the new model, the dense weights and the dense bias from the old one.
            const auto& expected = stage < c.failingStage ? *newModel : *oldModel;
            EXPECT_EQ (stageBytes (model->oneInputModel, stage), stageBytes (expected.oneInputModel, stage))
                << c.what << ", stage " << (int) stage;
        }
    }
}

TEST (ModelLoader, InputSizeIsStoredBeforeAnyTensorIsRead)
{
    // The object starts at size 1 and the document says 2, so the stored number is visible even
    // though the load then throws on the missing state_dict.
    auto model = loaded (documentBlock (ModelTensors::trainedLike (1, 19)));
    const Snapshot before (*model);
    auto document = makeDocument (ModelTensors::trainedLike (2, 20));
    document.erase ("state_dict");

    EXPECT_THROW (model->load_json (toBlock (writeText (document))), nlohmann::json::out_of_range);
    EXPECT_EQ (model->inputSize, 2);
    EXPECT_EQ (Snapshot (*model).two, before.two);
}
