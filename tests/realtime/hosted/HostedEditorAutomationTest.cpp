#include "editor/ScreenGrab.h"
#include "realtime/AllocationCounter.h"
#include "realtime/FiringMaterial.h"
#include "realtime/hosted/SystemCallCounter.h"
#include "host/HostParameterChanges.h"
#include "host/StereoProcessCall.h"
#include "host/HostedOrbo.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

// The built bundle's process() on an audio thread while the host automates parameters through
// ProcessData, as a VST3 host plays automation, with the plug-in's editor open in a window on
// the display or closed. An open editor must add nothing to what the audio thread does: no
// heap call, no write to a message queue's wake-up socket, no lock of its own.
namespace
{
constexpr int blocks = 400;
constexpr int blockSize = 512;

// Each kind of control in both parts of the editor: the trigger row's and the panels' knobs,
// the band, the power and bypass switches, the harmony box and the template box.
const char* const automatedIds[] = { "threshold", "outputGain", "rsMix", "vsLength", "rsLoHz",
                                     "rsEnable", "bypass", "rsHarmony", "vsPreset" };

// JUCE 7.0.5's VST3 wrapper copies the input bus's channel map once per process() call
// (see HostedProcessAllocationTest).
constexpr std::size_t wrapperAllocationsPerCall = 1;

struct AudioRun
{
    std::size_t heapCalls = 0;   // beyond the wrapper's copy: allocations and releases
    system_call_counter::Counts calls;
    bool finished = false;
};

// The hosted editor in a top-level window of its own, as a DAW shows it.
class EditorWindow
{
public:
    explicit EditorWindow (HostedOrbo& orbo) : editor (orbo.plugin().createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        window = std::make_unique<juce::DocumentWindow> ("Orbo", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
    }

    ~EditorWindow()
    {
        if (window != nullptr)
            window->clearContentComponent();

        window = nullptr;
        editor = nullptr;
    }

    bool showing() const { return editor != nullptr && editor->isShowing(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

// 400 blocks of firing material through process() on a thread of its own, while this thread
// runs the message loop (the editor's timers and repaints go on); with automation, every
// automated parameter gets a new value in every block.
AudioRun runBlocks (HostedOrbo& orbo, bool automate)
{
    auto* processor = orbo.vst3Processor();

    if (processor == nullptr)
        return {};

    const auto material = firing_material::make ((double) blocks * blockSize / firing_material::sampleRate);

    HostParameterChanges changes;
    changes.queues.resize (std::size (automatedIds));

    for (size_t i = 0; i < changes.queues.size(); ++i)
        changes.queues[i].id = (Steinberg::Vst::ParamID) vst3ParameterId (automatedIds[i]).getLargeIntValue();

    StereoProcessCall call (blockSize, &changes);
    auto& in = call.in;
    auto& data = call.data;

    AudioRun run;
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        // At the pace of a device, so that the message thread drains its queue in between.
        const auto start = std::chrono::steady_clock::now();
        const auto blockDuration = std::chrono::microseconds ((int) (1.0e6 * blockSize / firing_material::sampleRate));

        for (int b = 0; b < blocks; ++b)
        {
            std::this_thread::sleep_until (start + b * blockDuration);

            for (size_t c = 0; c < 2; ++c)
                std::copy (material.getReadPointer ((int) c, b * blockSize),
                           material.getReadPointer ((int) c, b * blockSize) + blockSize, in[c].begin());

            // Every parameter moves in every block, each at its own pace, at the block's middle.
            changes.count = automate ? (Steinberg::int32) changes.queues.size() : 0;

            for (size_t i = 0; i < changes.queues.size(); ++i)
            {
                changes.queues[i].value = (double) ((b * (int) (i + 3)) % 97) / 96.0;
                changes.queues[i].offset = blockSize / 2;
            }

            allocation_counter::ScopedAllocationCount heap;
            system_call_counter::ScopedSystemCallCount system;
            processor->process (data);

            run.heapCalls += heap.allocations() + heap.releases() - 2 * wrapperAllocationsPerCall;
            const auto counted = system.counts();
            run.calls.writes += counted.writes;
            run.calls.reads += counted.reads;
            run.calls.mutexLocks += counted.mutexLocks;
            run.calls.wakeUps += counted.wakeUps;
        }

        done = true;
    });

    run.finished = runMessageLoopUntil ([&] { return done.load(); }, 3 * hangAfterMs);
    audio.join();
    return run;
}
} // namespace

TEST (HostedEditorAutomation, AnOpenEditorAddsNoHeapCallSystemCallOrLockToTheAudioThread)
{
    ASSERT_TRUE (allocation_counter::countsMallocFamily());
    ASSERT_TRUE (system_call_counter::interposesEveryEntryPoint());
    ASSERT_TRUE (screen::prepareDisplay()) << "no display: run under xvfb-run";
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display: run under xvfb-run";

    struct Case
    {
        const char* name;
        bool editorOpen, automated;
    };

    const Case cases[] = {
        { "editor closed, no automation", false, false },
        { "editor closed, automated", false, true },
        { "editor open, automated", true, true },
    };

    std::vector<AudioRun> runs;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto orbo = HostedOrbo::load (firing_material::sampleRate, blockSize);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        ASSERT_TRUE (orbo->setChannels (2));
        orbo->prepare();

        std::unique_ptr<EditorWindow> window;

        if (c.editorOpen)
        {
            window = std::make_unique<EditorWindow> (*orbo);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return window->showing(); })) << "the editor never showed";
            // Its timers running before the first block.
            runMessageLoopUntil ([] { return false; }, 300);
        }

        runs.push_back (runBlocks (*orbo, c.automated));
        ASSERT_TRUE (runs.back().finished) << "the audio thread did not finish";

        if (c.editorOpen)
        {
            ASSERT_TRUE (window->showing());
        }
    }

    std::cout << std::left << std::setw (32) << "audio thread, " + std::to_string (blocks) + " blocks"
              << "heap calls  mutex locks  write/send  read/recv  wake-ups\n";

    for (size_t i = 0; i < runs.size(); ++i)
        std::cout << std::left << std::setw (32) << cases[i].name << std::setw (12) << runs[i].heapCalls
                  << std::setw (13) << runs[i].calls.mutexLocks << std::setw (12) << runs[i].calls.writes
                  << std::setw (11) << runs[i].calls.reads << runs[i].calls.wakeUps << "\n";

    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        EXPECT_EQ (runs[i].heapCalls, 0u);
        EXPECT_EQ (runs[i].calls.systemCalls(), 0u);
    }

    // JUCE 7.0.5's VST3 wrapper holds the processor's callback lock around each processBlock;
    // the automation brings the parameters' own listener locks; the editor adds none.
    EXPECT_EQ (runs[0].calls.mutexLocks, (std::size_t) blocks);
    EXPECT_GT (runs[1].calls.mutexLocks, runs[0].calls.mutexLocks);
    EXPECT_EQ (runs[2].calls.mutexLocks, runs[1].calls.mutexLocks);
}
