/*
 * Loads the plug-in's module, creates its component and controller, connects them and drives them
 * as a host would. A test constructs a Plugin, checks loaded(), calls prepare and then process;
 * for the window it calls openView and afterwards lets the frame's run loop deliver messages. What
 * the plug-in reports back collects in the component handler, marked by whether a hostCall was in
 * progress. The host objects are members of Plugin and so outlive the plug-in's use of them.
 */
#pragma once

// A VST3 host of the tests' own, holding the plug-in's interfaces directly, as the hosts users have
// do (Ardour among them): it sees every call the plug-in makes back into the host, and whether the
// plug-in made it from inside a call of the host's.

#include <juce_core/juce_core.h>

// Takes the SDK's declarations only and keeps its function bodies out of this header.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <X11/Xlib.h>
#include <array>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <tuple>
#include <vector>

namespace test::vst3
{
using namespace Steinberg;

/** Answers queryInterface for FUnknown and the interfaces listed; the host owns its objects. */
template <class... Interfaces>
struct HostObject : Interfaces...
{
    virtual ~HostObject() = default;

    // The result is cleared first, so a refused request leaves a null pointer. The search stops at
    // the first interface that matches.
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        *obj = nullptr;
        (find<Interfaces> (wanted, obj) || ...);

        // With several interfaces there are several FUnknown bases, and a direct cast would be
        // ambiguous; going through the first interface picks the same one each time.
        if (*obj == nullptr && FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
            *obj = static_cast<FUnknown*> (static_cast<First*> (this));

        return *obj != nullptr ? kResultOk : kNoInterface;
    }

    // The count is a constant: the objects are members or locals of the host, and no release by
    // the plug-in may delete them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    // The cast also adjusts the address to the part of the object that implements this interface,
    // which differs between bases.
    template <class Interface>
    bool find (const TUID wanted, void** obj)
    {
        if (! FUnknownPrivate::iidEqual (wanted, Interface::iid))
            return false;

        *obj = static_cast<Interface*> (this);
        return true;
    }
};

struct HostApplication : HostObject<Vst::IHostApplication>
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const std::u16string text (u"MQF-9D test host");
        // Copies the terminating zero as well: 17 units of 2 bytes, well within the 128 units of
        // String128.
        std::memcpy (name, text.c_str(), (text.size() + 1) * sizeof (char16_t));
        return kResultOk;
    }

    // A plug-in asks here for host-made objects such as messages; this host has none to give.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

/** Records what the plug-in tells the host, and whether it happened inside a call of the host's. */
struct ComponentHandler : HostObject<Vst::IComponentHandler>
{
    // The flag is copied when the edit arrives, so it still tells the circumstances after the host
    // call has ended.
    struct Edit
    {
        Vst::ParamID id;
        double value;
        bool insideHostCall;
    };

    tresult PLUGIN_API beginEdit (Vst::ParamID) override
    {
        // Counts the starts of gestures only; endEdit leaves no trace.
        ++gestures;
        return kResultOk;
    }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        edits.push_back ({ id, value, insideHostCall });
        return kResultOk;
    }

    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        restarts.push_back ({ flags, insideHostCall });
        return kResultOk;
    }

    /** Runs `call` as a call of the host's into the plug-in. */
    void hostCall (const std::function<void()>& call)
    {
        // The flag marks everything that arrives while `call` runs. Calls must not be nested,
        // because the end of the inner one would clear it for the rest of the outer.
        insideHostCall = true;
        call();
        insideHostCall = false;
    }

    std::vector<Edit> edits;
    std::vector<std::pair<int32, bool>> restarts;
    int gestures = 0;
    bool insideHostCall = false;
};

/** The window's frame, with the run loop through which a plug-in on Linux gets its messages. */
struct PlugFrame : HostObject<IPlugFrame, Linux::IRunLoop>
{
    // Agrees to any size but leaves the X window as it is.
    tresult PLUGIN_API resizeView (IPlugView*, ViewRect*) override { return kResultOk; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Removes every descriptor registered with this handler, as one handler may have several.
        std::erase_if (handlers, [handler] (const auto& h) { return h.first == handler; });
        return kResultOk;
    }

    // The interval is ignored: run() fires each timer on every pass, roughly every 5 milliseconds.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        timers.push_back (handler);
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        std::erase (timers, handler);
        return kResultOk;
    }

    /** Serves the plug-in's file descriptors and timers for a while, as a host's GUI thread does. */
    void run (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
        {
            // Goes through a copy, because a handler may register or unregister others while it is
            // being served, which would invalidate the iteration. The timers below are copied for
            // the same reason.
            for (const auto& [handler, fd] : std::vector (handlers))
            {
                pollfd p { fd, POLLIN, 0 };

                // A timeout of 0 only asks whether there is something to read, so an idle
                // descriptor does not hold up the timers.
                if (poll (&p, 1, 0) > 0)
                    handler->onFDIsSet (fd);
            }

            for (auto* timer : std::vector (timers))
                timer->onTimer();

            // Yields the processor between passes and sets the pace of the timers.
            juce::Thread::sleep (5);
        }
    }

    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    std::vector<Linux::ITimerHandler*> timers;
};

// A queue with a single point at sample 0, so the value holds from the start of the block.
struct ParamValueQueue : HostObject<Vst::IParamValueQueue>
{
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
    {
        if (index != 0)
            return kResultFalse;

        sampleOffset = 0;
        pointValue = value;
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id = 0;
    double value = 0.0;
};

/** The changes of a block: one value each, at its start; fixed in size, so that nothing allocates. */
struct ParameterChanges : HostObject<Vst::IParameterChanges>
{
    int32 PLUGIN_API getParameterCount() override { return count; }
    // The index is not checked; valid ones run from 0 to count - 1.
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return &queues[(size_t) index]; }
    // Returning null refuses output changes, so the object passed for them stays empty.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    void add (Vst::ParamID id, double value)
    {
        // There is room for 8 changes, and the bound is not checked. Adding the same id twice
        // makes two queues, not one with the later value.
        queues[(size_t) count].id = id;
        queues[(size_t) count].value = value;
        ++count;
    }

    std::array<ParamValueQueue, 8> queues;
    // Set it back to 0 before using the object for another block, or the earlier changes are sent
    // again.
    int32 count = 0;
};

/** The built VST3 bundle's module, loaded once for the process, as hosts keep it. */
inline IPluginFactory* factory (const juce::String& bundle)
{
    // The first call decides: later calls get the same factory, or the same null after a failure,
    // whatever bundle they name.
    static auto* const result = [&]() -> IPluginFactory*
    {
        // For a bundle Name.vst3 this is Name.vst3/Contents/x86_64-linux/Name.so.
        const auto library = juce::File (bundle)
                                 .getChildFile ("Contents/x86_64-linux")
                                 .getChildFile (juce::File (bundle).getFileNameWithoutExtension() + ".so");
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the module's symbols, its own JUCE among them, from serving libraries
        // loaded later.
        auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return nullptr;

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();

        // A VST3 module on Linux has to be initialised through ModuleEntry, with its library
        // handle, before its factory is requested.
        if (auto entry = (Entry) dlsym (handle, "ModuleEntry"); entry == nullptr || ! entry (handle))
            return nullptr;

        auto getFactory = (GetFactory) dlsym (handle, "GetPluginFactory");
        return getFactory != nullptr ? getFactory() : nullptr;
    }();

    return result;
}

/** One instance: its processor and its controller, connected to each other and to this host. */
class Plugin
{
public:
    // Returns early when a step fails. `programId` is set in the last step, so it stays at
    // kNoParamId and loaded() reports false.
    explicit Plugin (const juce::String& bundle)
    {
        auto* pluginFactory = factory (bundle);

        if (pluginFactory == nullptr)
            return;

        for (int32 i = 0; i < pluginFactory->countClasses(); ++i)
        {
            PClassInfo info;

            // The category separates the audio effect from other classes in the module, such as
            // its controller.
            if (pluginFactory->getClassInfo (i, &info) == kResultOk
                && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                pluginFactory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
        }

        if (component == nullptr || component->initialize (&application) != kResultOk)
            return;

        // The component names the class of its controller, which is then created as a separate
        // object.
        TUID controllerId;
        component->getControllerClassId (controllerId);
        pluginFactory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller);
        // A second interface of the component with a reference of its own, which the destructor
        // releases separately.
        component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);

        if (controller == nullptr || processor == nullptr || controller->initialize (&application) != kResultOk)
            return;

        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
        // Connected in both directions, so that each half can send messages to the other.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (&handler);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info;
            controller->getParameterInfo (i, info);
            // Tests address parameters by title. If two share a title, the later one replaces the
            // earlier.
            parameterIds[titleOf (info)] = info.id;

            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id;
        }
    }

    // Takes things down in the reverse order of their setup: the window, processing, the
    // connection, then the controller and the component. The frame and the handler are members,
    // destroyed after this body, so calls from the plug-in during it still find them.
    ~Plugin()
    {
        if (view != nullptr)
        {
            view->removed();
            view->release();
        }

        if (active)
        {
            // Processing has to stop before the component is deactivated, mirroring prepare.
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (componentPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
            componentPoint->release();
            controllerPoint->release();
        }

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (processor != nullptr)
            processor->release();

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // True only if a parameter is flagged as the program change, which also shows that the
    // constructor got through its earlier steps.
    bool loaded() const { return programId != Vst::kNoParamId; }

    // Throws std::out_of_range for a title the plug-in does not have.
    Vst::ParamID id (const juce::String& title) const { return parameterIds.at (title); }

    // The order matters: the setup and the buses are fixed while the component is inactive, and
    // processing starts once it is active. `maxBlock` is the limit for the sample counts passed to
    // process.
    void prepare (double sampleRate, int maxBlock)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        processor->setupProcessing (setup);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive (true);
        processor->setProcessing (true);
        active = true;
    }

    /** Processes a stereo block in place, with the changes given. */
    void process (float* left, float* right, int numSamples, ParameterChanges& changes)
    {
        float* channels[] = { left, right };
        Vst::AudioBusBuffers input, output;
        input.numChannels = output.numChannels = 2;
        // Input and output point to the same channels, so the result overwrites the samples handed
        // in.
        input.channelBuffers32 = output.channelBuffers32 = channels;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        // Handed over by address, so the caller's object is read during the call below and must
        // not change meanwhile.
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &outputChanges;
        processor->process (data);
    }

    /** Opens the plug-in's window in an X window of the test's, as a host's GUI thread does: from
        then on, the plug-in takes this thread for its message thread. */
    bool openView (Display* display)
    {
        view = controller->createView (Vst::ViewType::kEditor);

        if (view == nullptr)
            return false;

        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 400, 300, 0, 0, 0);
        XMapWindow (display, window);
        // The plug-in may use its own connection to the X server, so the window has to exist there
        // before its id is passed on.
        XSync (display, False);
        // Has to come before attached, because the plug-in gets its run loop from the frame.
        view->setFrame (&frame);
        return view->attached ((void*) window, kPlatformTypeX11EmbedWindowID) == kResultOk;
    }

    HostApplication application;
    ComponentHandler handler;
    PlugFrame frame;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::ParamID programId = Vst::kNoParamId;

private:
    static juce::String titleOf (const Vst::ParameterInfo& info)
    {
        // The SDK and JUCE use different types for a UTF-16 unit of the same size, hence the cast.
        // The text ends at its zero.
        return juce::String (
            juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
    }

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    IPlugView* view = nullptr;
    ParameterChanges outputChanges;
    std::map<juce::String, Vst::ParamID> parameterIds;
    // Set by prepare, so that the destructor stops only what was started.
    bool active = false;
};
} // namespace test::vst3
