// The built LV2 bundle in a small host of the project's own (lilv), which sees every message the
// plug-in sends: each value has the type the bundle's metadata declares, and a preset or a state
// restore is followed by the values it restored.

#include "audio_thread_watch.h"
#include "lv2_uris.h"
#include "network.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// Base of the other URIs used here: ":" and an id make a parameter's URI, ":preset4" names a
// preset, and ":StateString" is the key of the stored state.
const std::string pluginUri = "https://github.com/quelt-audio/mqf-9d";
// Announced as both the minimum and the maximum block length, and the length run() passes, so the
// plug-in gets the block size it was promised.
constexpr uint32_t blockSize = 512;

using test::lv2::Uris;

/** A patch:Set the plug-in sent: which property, and its value's type and number. */
struct Sent
{
    // Both are URIs, mapped back from the numbers in the atom, so that they can be compared with
    // the bundle's metadata.
    std::string property, type;
    // -1.0 when the atom is neither a Float, an Int nor a Double; no step of a parameter has that
    // number.
    double value;
};

// SetUp loads the bundle into a lilv world of its own and makes one instance. A test sends
// parameter changes and collects the answers through run(), which valuesIn() checks and reduces to
// one number per property; sineGainDb() uses run() to hear what the filter does. A test may free
// `instance` and put another in its place, since TearDown frees whichever is there last.
class Lv2Host : public testing::Test
{
protected:
    void SetUp() override
    {
        world = lilv_world_new();
        // The trailing slash matters: lilv takes a bundle's URI as that of a directory, and
        // relative paths inside the bundle resolve against it.
        auto* bundleUri = lilv_new_file_uri (world, nullptr, (std::string (MQF9D_LV2_BUNDLE) + "/").c_str());
        // Loads this one bundle instead of searching the system, so an installed copy of the
        // plug-in cannot be tested by mistake.
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);

        auto* uri = lilv_new_uri (world, pluginUri.c_str());
        // The plugin belongs to the world and is not freed separately; it is valid until
        // lilv_world_free.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);

        instance = instantiate();
        ASSERT_NE (instance, nullptr);
    }

    void TearDown() override
    {
        // Null when SetUp stopped at an assertion or a test's own instantiate() failed; TearDown
        // runs in those cases too. The instance has to go before the world that its plugin belongs
        // to.
        if (instance != nullptr)
            lilv_instance_free (instance);
        lilv_world_free (world);
    }

    /** An instance; `maxBlockBytes` 8 passes the maximum block length as Audacity 3.2 does, an atom:Int
        holding the eight bytes of its 64-bit integer. */
    LilvInstance* instantiate (float newRate = 48000.0f, uint32_t maxBlockBytes = sizeof (int32_t))
    {
        // Static because the options hold addresses, not values: both numbers must still exist
        // after this function returns.
        static const int32_t maxBlock = blockSize;
        static const int64_t maxBlockOf64Bits = blockSize;
        rate = newRate;
        // Assigned in place, so the address that `optionsFeature` took from options.data() stays
        // right for each new instance. With `maxBlockBytes` 8, the size and the pointer change but
        // the type still says atom:Int. The zeroed entry ends the list.
        options = { { { LV2_OPTIONS_INSTANCE, 0, uris (LV2_BUF_SIZE__maxBlockLength), maxBlockBytes,
                        uris (LV2_ATOM__Int),
                        maxBlockBytes == sizeof (int32_t) ? (const void*) &maxBlock : &maxBlockOf64Bits },
                      { LV2_OPTIONS_INSTANCE, 0, uris (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                        uris (LV2_ATOM__Int), &maxBlock },
                      { LV2_OPTIONS_INSTANCE, 0, uris ("http://lv2plug.in/ns/lv2core#sampleRate"), sizeof (float),
                        uris (LV2_ATOM__Float), &rate },
                      { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } } };

        auto* lilvInstance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (lilvInstance == nullptr)
            return nullptr;

        // A test may instantiate several times; without clearing, the lists would grow with each
        // instance.
        audioInputs.clear();
        audioOutputs.clear();
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* defaultPredicate = lilv_new_uri (world, LV2_CORE__default);

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto symbol = std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));

            if (symbol.rfind ("audio_", 0) == 0)
            {
                // Ports are connected by address, so the buffers are members that outlive the
                // instance. The index modulo 4 gives four ports with consecutive indices four
                // separate buffers, which keeps inputs and outputs from overlapping.
                lilv_instance_connect_port (lilvInstance, i, audio[i % 4].data());
                (lilv_port_is_a (plugin, port, inputClass) ? audioInputs : audioOutputs)
                    .push_back (audio[i % 4].data());
            }
            else if (symbol == "in")
                lilv_instance_connect_port (lilvInstance, i, input.data());
            else if (symbol == "out")
                lilv_instance_connect_port (lilvInstance, i, output.data());
            else
            {
                // Each control at its default: "enabled" on, "freeWheeling" off.
                auto* defaultValue = lilv_port_get (plugin, port, defaultPredicate);
                // Indexed by the port's own index, not by a count of controls, so a control port's
                // index must stay below the 16 elements of `controls`.
                controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (lilvInstance, i, &controls[i]);
            }
        }

        lilv_node_free (defaultPredicate);
        lilv_node_free (inputClass);
        // Activation comes before the first run(), as LV2 requires. No block has run yet when this
        // returns, which lets tests restore a state before the first one.
        lilv_instance_activate (lilvInstance);
        return lilvInstance;
    }

    /** The gain (dB) for a sine of `frequency`, measured once 0.25 s have passed. */
    double sineGainDb (double frequency)
    {
        double in = 0.0, out = 0.0;
        // In samples: 12000 at 48 kHz. The loop runs while a block starts before sample 24000,
        // which makes 47 blocks; those starting at 12288 or later, 23 of them, are measured.
        const auto settle = (long) (0.25 * rate);
        long n = 0;

        for (long block = 0; block * (long) blockSize < 2 * settle; ++block)
        {
            std::vector<float> x (blockSize);
            // `n` counts on across blocks, so the sine has no jump in phase at a block's edge,
            // which would add other frequencies to the measurement.
            for (auto& sample : x)
                sample = 0.5f * (float) std::sin (2.0 * M_PI * frequency * (double) n++ / rate);

            for (auto* channel : audioInputs)
                std::copy (x.begin(), x.end(), channel);

            run();

            // Leaves out the blocks in which the filter still settles after the sine's start or a
            // change of parameters.
            if (block * (long) blockSize >= settle)
                for (size_t i = 0; i < blockSize; ++i)
                {
                    in += (double) x[i] * x[i];
                    // Every input gets the same sine, and the first output stands for the result.
                    out += (double) audioOutputs[0][i] * audioOutputs[0][i];
                }
        }

        // A ratio of energies, hence 10 and not 20: an output of half the amplitude has a quarter
        // of the energy, which gives -6.02 dB.
        return 10.0 * std::log10 (out / in);
    }

    /** The type the bundle declares for a parameter's values. */
    std::string declaredRange (const std::string& property)
    {
        auto* subject = lilv_new_uri (world, property.c_str());
        auto* predicate = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#range");
        // The null object is a wildcard: lilv returns the node that completes the triple, or null.
        // With no range declared the result is an empty string, which matches no type a message
        // can have.
        auto* range = lilv_world_get (world, subject, predicate, nullptr);
        const auto text = range != nullptr ? std::string (lilv_node_as_uri (range)) : std::string();
        lilv_node_free (range);
        lilv_node_free (predicate);
        lilv_node_free (subject);
        return text;
    }

    /** Runs a block with `messages` in, and returns the patch:Set messages that came out. */
    std::vector<Sent> run (const std::vector<std::pair<std::string, float>>& messages = {})
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &uris.mapFeature);
        // The forge writes straight into the buffer connected to the "in" port, so the sequence
        // needs no copying. Each call starts again at its beginning and replaces the previous
        // block's messages.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), sizeof (input));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [property, value] : messages)
        {
            LV2_Atom_Forge_Frame object;
            // Every message is stamped with frame 0, the start of the block.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, uris (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, uris (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, uris (property.c_str()));
            lv2_atom_forge_key (&forge, uris (LV2_PATCH__value));
            // A step is sent as a Float even though it is a whole number, such as 9.0 for "LowCut"
            // step 9.
            lv2_atom_forge_float (&forge, value);
            // Closes the object, so that the next message counts towards the sequence's size but
            // not towards this object's.
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        // Before each run the host states the room in the output port, here 16384 - 8 = 16376
        // bytes, and marks it as a Chunk. The plug-in overwrites this header with its sequence, so
        // it must be set again for every block.
        out->atom.size = sizeof (output) - sizeof (LV2_Atom);
        out->atom.type = uris (LV2_ATOM__Chunk);
        // The watch covers the plug-in's run alone: forging the input before it and collecting
        // strings after it may allocate freely.
        test::startWatchingThisThread();
        lilv_instance_run (instance, blockSize);
        const auto faults = test::stopWatchingThisThread();
        // Added up over all blocks, so that a test can check the total once at its end.
        audioThreadFaults.allocations += faults.allocations;
        audioThreadFaults.writes += faults.writes;

        std::vector<Sent> sent;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->atom.type != uris (LV2_ATOM__Object) || object->body.otype != uris (LV2_PATCH__Set))
                continue;

            // Both must start as null, because lv2_atom_object_get leaves the pointer of a key it
            // does not find as it was.
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, uris (LV2_PATCH__property), &property, uris (LV2_PATCH__value), &value, 0);

            if (property == nullptr || value == nullptr)
                continue;

            const auto type = uris (value->type);
            const auto number = type == LV2_ATOM__Float ? (double) reinterpret_cast<const LV2_Atom_Float*> (value)->body
                                : type == LV2_ATOM__Int ? (double) reinterpret_cast<const LV2_Atom_Int*> (value)->body
                                : type == LV2_ATOM__Double ? reinterpret_cast<const LV2_Atom_Double*> (value)->body
                                                           : -1.0;
            // Copied out as strings and a number, since the atoms lie in `output`, which the next
            // block overwrites.
            sent.push_back ({ uris (reinterpret_cast<const LV2_Atom_URID*> (property)->body), type, number });
        }

        return sent;
    }

    /** The last value sent for each property, checking every message's type against the bundle. */
    std::map<std::string, double> valuesIn (const std::vector<Sent>& sent)
    {
        std::map<std::string, double> values;

        for (const auto& message : sent)
        {
            // An expectation, not an assertion: a wrong type fails the test but the remaining
            // messages are still checked.
            EXPECT_EQ (message.type, declaredRange (message.property)) << message.property;
            // A later message for the same property replaces the earlier one, so the map's size is
            // the number of different properties.
            values[message.property] = message.value;
        }

        return values;
    }

    void restorePreset (int number)
    {
        auto* uri = lilv_new_uri (world, (pluginUri + ":preset" + std::to_string (number)).c_str());
        auto* preset = lilv_state_new_from_world (world, &uris.mapFeature, uri);
        lilv_node_free (uri);
        // Leaves this helper alone, not the test that called it, which goes on with the failure
        // recorded.
        ASSERT_NE (preset, nullptr);
        lilv_state_restore (preset, instance, setPortValue, nullptr, 0, features.data());
        lilv_state_free (preset);
    }

    // lilv calls this for port values held in a state. They are ignored, so the control ports keep
    // the defaults that instantiate() gave them.
    static void setPortValue (const char*, void*, const void*, uint32_t, uint32_t) {}

    static std::string parameter (const char* id) { return pluginUri + ":" + id; }

    Uris uris;
    test::AudioThreadFaults audioThreadFaults;
    float rate = 48000.0f;
    std::vector<float*> audioInputs, audioOutputs;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::array<std::array<float, blockSize>, 4> audio {};
    // Elements of 64 bits give the 8-byte alignment that atoms need; each buffer holds 16384
    // bytes.
    std::array<uint64_t, 2048> input {}, output {};
    std::array<float, 16> controls {};
    std::array<LV2_Options_Option, 4> options {};
    LV2_Feature mapFeature { LV2_URID__map, &uris.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &uris.unmapFeature };
    // Takes the address of the storage inside `options`, which is declared above it and filled by
    // instantiate() before the plug-in reads it.
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Ends with a null pointer, as LV2 expects of a feature list.
    std::array<const LV2_Feature*, 5> features { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature,
                                                 nullptr };
};

} // namespace

TEST_F (Lv2Host, runningNeitherAllocatesNorPostsAMessage)
{
    // Plain blocks first, so that whatever a new instance does in its early blocks is watched too.
    for (int i = 0; i < 200; ++i)
        run();

    for (const auto preset : { 4, 1, 2, 3 })
    {
        restorePreset (preset);
        // "Z" alternates with the presets, 0 after 4 and 2, 1 after 1 and 3, so a parameter
        // message arrives in the same block that follows a preset.
        run ({ { parameter ("Z"), (float) (preset % 2) } });
        run();
    }

    // Moves the two cuts in opposite directions: 3 and 7, 7 and 3, 10 and 0. The four repeats of
    // each pair send values that are already set.
    for (const auto value : { 3.0f, 7.0f, 10.0f })
        for (int i = 0; i < 5; ++i)
            run ({ { parameter ("LowCut"), value }, { parameter ("HiCut"), 10.0f - value } });

    EXPECT_EQ (audioThreadFaults.allocations, 0);
    EXPECT_EQ (audioThreadFaults.writes, 0);
}

TEST_F (Lv2Host, aMaximumBlockLengthOfEightBytesAsAudacityPassesItInstantiatesAndFilters)
{
    lilv_instance_free (instance);
    instance = instantiate (48000.0f, sizeof (int64_t));
    ASSERT_NE (instance, nullptr);

    run ({ { parameter ("LowCut"), 9.0f } });
    // "HiCut" is still at its default, step 10, and "Z" at 0. At 200 Hz, far below the 1500 CPS of
    // step 9, the low cut clearly shows, so an instance that passes audio unfiltered fails here.
    EXPECT_NEAR (sineGainDb (200.0), network::responseDb (9, 10, 0, 200.0), 0.2);
}

TEST_F (Lv2Host, everyValueSentHasTheTypeTheMetadataDeclares)
{
    run ({ { parameter ("HiCut"), 3.0f }, { parameter ("Z"), 1.0f } });

    // The plug-in sends its values when it changes them itself, as a preset makes it. (Right after
    // loading, a preset of the program already chosen is taken for a host's re-selection: the first
    // is another one.)
    for (const auto preset : { 4, 1, 2, 3 })
    {
        restorePreset (preset);
        const auto sent = run();
        // Four different properties, "Pow", "LowCut", "HiCut" and "Z", all within the first block
        // after the preset; valuesIn() checks their types on the way.
        EXPECT_EQ (valuesIn (sent).size(), 4u) << "preset " << preset;
    }
}

TEST_F (Lv2Host, aNewInstanceAnnouncesItsValues)
{
    // Hosts such as Ardour show a parameter's value only once the plug-in has sent it.
    std::map<std::string, double> sent;
    // The values may come late or spread over several blocks, so they are gathered until all four
    // are there, with pauses that add up to half a second at most.
    for (int block = 0; block < 50 && sent.size() < 4; ++block)
    {
        for (const auto& [property, value] : valuesIn (run()))
            sent[property] = value;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // The defaults: "On", "Off", "Off", "500 Ohm".
    EXPECT_EQ (sent[parameter ("Pow")], 1.0);
    EXPECT_EQ (sent[parameter ("LowCut")], 0.0);
    EXPECT_EQ (sent[parameter ("HiCut")], 10.0);
    EXPECT_EQ (sent[parameter ("Z")], 0.0);
}

TEST_F (Lv2Host, aPresetOrARestoredStateIsFollowedByTheValuesItRestored)
{
    run();
    restorePreset (4);

    // "Telephone": "LowCut" "1500 CPS" (step 9), "HiCut" "1.5 KCS" (step 0).
    auto telephone = valuesIn (run());
    EXPECT_EQ (telephone[parameter ("LowCut")], 9.0);
    EXPECT_EQ (telephone[parameter ("HiCut")], 0.0);

    // Makes the state differ from both the defaults and the preset: "LowCut" 4 and "Z" 1 are set
    // here, while "HiCut" 0 remains from "Telephone".
    run ({ { parameter ("Z"), 1.0f }, { parameter ("LowCut"), 4.0f } });
    auto* saved = lilv_state_new_from_instance (plugin, instance, &uris.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, 0, features.data());
    ASSERT_NE (saved, nullptr);

    // A new instance starts from the defaults, so the values seen below can come from nothing but
    // the restore. `saved` is lilv's own object and outlives the instance it was taken from.
    lilv_instance_free (instance);
    instance = instantiate();
    ASSERT_NE (instance, nullptr);
    run();
    lilv_state_restore (saved, instance, setPortValue, nullptr, 0, features.data());
    lilv_state_free (saved);

    // Looks at a single block: the restored values must be announced in the first one after the
    // restore.
    auto restored = valuesIn (run());
    EXPECT_EQ (restored[parameter ("LowCut")], 4.0);
    EXPECT_EQ (restored[parameter ("HiCut")], 0.0);
    EXPECT_EQ (restored[parameter ("Z")], 1.0);
}

TEST_F (Lv2Host, aPresetChosenBeforeTheFirstRunApplies)
{
    // "Telephone": "LowCut" "1500 CPS", "HiCut" "1.5 KCS", at the first rate and on a new instance at another.
    for (const auto newRate : { 48000.0f, 44100.0f })
    {
        // Also replaces the instance from SetUp in the first pass, so each rate begins with one
        // that has not run.
        lilv_instance_free (instance);
        instance = instantiate (newRate);
        ASSERT_NE (instance, nullptr);

        // No run() in between: the first block the instance processes is the first one of
        // sineGainDb().
        restorePreset (4);
        EXPECT_NEAR (sineGainDb (1000.0), network::responseDb (9, 0, 0, 1000.0), 0.2) << newRate << " Hz";
    }
}

TEST_F (Lv2Host, aRestoredStateWinsOverPresetsChosenAroundIt)
{
    // Saved as a user leaves it after choosing "Telephone" and then 600 Ohm.
    run();
    restorePreset (4);
    run ({ { parameter ("Z"), 1.0f } });
    auto* saved = lilv_state_new_from_instance (plugin, instance, &uris.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, 0, features.data());
    ASSERT_NE (saved, nullptr);

    const auto telephone = [this] { restorePreset (4); };
    const auto restore = [&] { lilv_state_restore (saved, instance, setPortValue, nullptr, 0, features.data()); };
    // The saved state and the preset agree on both cuts and differ in "Z", so "Z" at 1 shows that
    // the state won. The map runs the cases in order of their names, which does not matter as each
    // gets its own instance.
    const std::map<std::string, std::vector<std::function<void()>>> orders {
        { "preset before the restore", { telephone, restore } },
        { "preset after the restore", { restore, telephone } },
        { "preset before and after the restore", { telephone, restore, telephone } },
        { "preset twice after the restore", { restore, telephone, telephone } },
    };

    for (const auto& [name, calls] : orders)
    {
        lilv_instance_free (instance);
        instance = instantiate();
        ASSERT_NE (instance, nullptr);

        // All calls of a case happen before the instance's first block.
        for (const auto& call : calls)
            call();

        std::map<std::string, double> sent;
        // Twenty blocks with pauses, about 100 ms, give a change that arrives late the time to
        // show; the last value sent for each property counts.
        for (int block = 0; block < 20; ++block)
        {
            for (const auto& [property, value] : valuesIn (run()))
                sent[property] = value;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        EXPECT_EQ (sent[parameter ("LowCut")], 9.0) << name;
        EXPECT_EQ (sent[parameter ("HiCut")], 0.0) << name;
        EXPECT_EQ (sent[parameter ("Z")], 1.0) << name;
        // Checks the sound as well, since the announced values alone do not prove that the filter
        // uses them.
        EXPECT_NEAR (sineGainDb (1000.0), network::responseDb (9, 0, 1, 1000.0), 0.2) << name;
    }

    lilv_state_free (saved);
}

TEST_F (Lv2Host, aStoredStateNamingMoreBytesThanItsTextHoldsChangesNothing)
{
    // Moves "Z" away from its default, so that a damaged state which reset the parameters would be
    // noticed.
    run ({ { parameter ("Z"), 1.0f } });
    run();

    // JUCE stores a state as the number of its bytes, a dot and the bytes in base64; a damaged
    // session file can name any number.
    const auto folder = std::filesystem::temp_directory_path() / ("mqf9d-lv2-state-" + std::to_string (getpid()));
    std::filesystem::create_directories (folder);

    // A negative count, one above the largest signed 32-bit number (2147483647), and one that fits
    // but is far more than the text holds.
    for (const auto* text : { "-176.VMjLgbJ....", "4000000000.VMjLgbJ....", "1000000.VMjLgbJ...." })
    {
        const auto path = (folder / "state.ttl").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when lilv reads it.
        std::ofstream (path) << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             << "<> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                             << "  <http://lv2plug.in/ns/lv2core#appliesTo> <" << pluginUri << "> ;\n"
                             << "  state:state [ <" << pluginUri << ":StateString> \"" << text << "\" ] .\n";

        // With a null subject lilv takes the file's own URI, which is what the empty "<>" in the
        // text refers to.
        auto* state = lilv_state_new_from_file (world, &uris.mapFeature, nullptr, path.c_str());
        ASSERT_NE (state, nullptr) << text;
        lilv_state_restore (state, instance, setPortValue, nullptr, 0, features.data());
        lilv_state_free (state);

        // The same instance takes all three texts in turn and must still filter with "LowCut" 0,
        // "HiCut" 10 and "Z" 1 after each.
        EXPECT_NEAR (sineGainDb (1000.0), network::responseDb (0, 10, 1, 1000.0), 0.2) << text;
    }

    std::filesystem::remove_all (folder);
}
