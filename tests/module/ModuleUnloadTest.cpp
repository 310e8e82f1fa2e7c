#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>
#include <fstream>

namespace
{
long residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

juce::String sharedObjectPath()
{
    return juce::File (ORBO_VST3_BUNDLE).getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile ("Orbo.so").getFullPathName();
}

// One load of the module as a host rescanning or reloading plug-ins does it: open, create an
// instance, activate it (prepareToPlay at 48 kHz stereo), deactivate, release, close.
testing::AssertionResult loadCreateAndUnload (const juce::String& path)
{
    void* module = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return testing::AssertionFailure() << "dlopen: " << dlerror();

    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (module, "GetPluginFactory"));

    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module))
    {
        dlclose (module);
        return testing::AssertionFailure() << "missing or failing module entry points";
    }

    auto result = testing::AssertionSuccess();
    auto* factory = getFactory();

    for (Steinberg::int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        if (factory->getClassInfo (i, &info) != Steinberg::kResultOk
            || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* object = nullptr;
        if (factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) != Steinberg::kResultOk)
        {
            result = testing::AssertionFailure() << "no component";
            break;
        }

        auto* component = static_cast<Steinberg::Vst::IComponent*> (object);
        component->initialize (nullptr);

        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor);

        if (processor != nullptr)
        {
            Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0 };
            processor->setupProcessing (setup);
            component->setActive (true);
            component->setActive (false);
            processor->release();
        }
        else
        {
            result = testing::AssertionFailure() << "no audio processor";
        }

        component->terminate();
        component->release();
    }

    if (factory != nullptr)
        factory->release();

    exit();
    dlclose (module);

    // Otherwise the cycle proves nothing: the next one would find the module still loaded.
    if (void* still = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD))
    {
        dlclose (still);
        return testing::AssertionFailure() << "the module stayed loaded after dlclose";
    }

    return result;
}
} // namespace

// Heap in use, in the main arena and in separately mapped blocks.
static std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A host that rescans or reloads plug-ins loads and unloads the module again and again; what
// the module allocates (FFTW's plans and planner data included) must go with it. A cycle takes
// about 0.1 s, so the run holds 100 cycles to a tenth of the 1 MB allowed for 1,000: leaked
// blocks stay in the heap's count exactly, where resident memory moves with the allocator's
// trimming.
TEST (ModuleUnload, LoadsAndUnloadsLeaveNothingBehind)
{
    const auto path = sharedObjectPath();
    ASSERT_TRUE (juce::File (path).existsAsFile()) << path;

    // Libraries the module pulls in, and what they keep, stay after the first rounds.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (loadCreateAndUnload (path));

    constexpr int cycles = 100;
    const auto heapBefore = heapInUse();
    const long residentBefore = residentKilobytes();

    for (int i = 0; i < cycles; ++i)
        ASSERT_TRUE (loadCreateAndUnload (path)) << "cycle " << i;

    const auto heapGrowth = (long) heapInUse() - (long) heapBefore;
    const long residentGrowth = residentKilobytes() - residentBefore;
    std::cout << cycles << " cycles: heap in use grew by " << heapGrowth << " bytes, resident memory by "
              << residentGrowth << " KB" << std::endl;

    EXPECT_LT (heapGrowth, 1024 * 1024 / (1000 / cycles));
    EXPECT_LT (residentGrowth, 1024);
}
