/*
 * Checks the OrboAudioProcessor shell: the latency it reports to the host, and that dryDelay
 * applies for each latency mode and rate, and how large its history is. It also checks which
 * change notifications a HostLog records and in what order, what releaseResources keeps and
 * clears, which bus layouts it accepts and how it presents itself to a host. Latency is sized only
 * by prepareToPlay. Setting the mode before preparing reports nothing new, but after preparing the
 * new latency takes effect at once.
 */
#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orbo_test;

namespace
{
// Passes the mode index (0, 1 or 2) as a float to setValue.
void setLatencyMode (OrboAudioProcessor& p, int index)
{
    setValue (p, ParamIDs::latencyMode, (float) index);
}
} // namespace

// Nothing is sized before prepareToPlay, so the latency, maximum and history are all zero, while
// the tail is a fixed 2 s.
TEST (ProcessorShell, FreshInstanceReportsNoLatencyAndATwoSecondTail)
{
    OrboAudioProcessor p;

    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.dryDelay.currentLatency.load(), 0);
    EXPECT_EQ (p.getMaxLatency(), 0);
    EXPECT_EQ (p.dryDelay.getHistoryLength(), 0);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
}

TEST (ProcessorShell, LatencyModeChangeBeforePrepareLeavesLatencyAtZero)
{
    OrboAudioProcessor p;
    HostLog log (p);

    setLatencyMode (p, 0);
    setLatencyMode (p, 1);

    // Without a prepared rate no latency can be computed, so it stays 0 after both changes.
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.dryDelay.currentLatency.load(), 0);

    // Only the listener's own display update reaches the host, once per change.
    ASSERT_EQ (log.changes.size(), 2u);
    // Each of these notifications sets the latency, parameter-info and program flags, but not
    // non-parameter state.
    for (const auto& c : log.changes)
    {
        EXPECT_TRUE (c.latencyChanged);
        EXPECT_TRUE (c.parameterInfoChanged);
        EXPECT_TRUE (c.programChanged);
        EXPECT_FALSE (c.nonParameterStateChanged);
    }

    // Preparing afterwards picks the mode up.
    p.prepareToPlay (48000.0, 512);
    // Mode 1 at 48 kHz gives 28800, as in the table below.
    EXPECT_EQ (p.getLatencySamples(), 28800);
}

TEST (ProcessorShell, LatencyFollowsModeAndRate)
{
    struct Case { double rate; int mode; int expectedMax; int expectedLatency; };
    // Worked from the rows: the maximum is 1.5 s (48000 * 1.5 = 72000), mode 0 is a quarter second
    // (44100 / 4 = 11025), mode 1 is 0.6 s (8000 * 0.6 = 4800) and mode 2 equals the maximum.
    const Case cases[] = {
        { 48000.0, 0, 72000, 12000 },
        { 48000.0, 1, 72000, 28800 },
        { 48000.0, 2, 72000, 72000 },
        { 44100.0, 0, 66150, 11025 },
        { 44100.0, 2, 66150, 66150 },
        { 22050.0, 0, 33075, 5513 },   // 5512.5 rounds away from zero
        { 22050.0, 1, 33075, 13230 },
        { 22050.0, 2, 33075, 33075 },
        { 96000.0, 2, 144000, 144000 },
        { 8000.0, 0, 12000, 2000 },
        { 8000.0, 1, 12000, 4800 },
        { 8000.0, 2, 12000, 12000 },
    };

    for (const auto& c : cases)
    {
        // Both orders must land on the same numbers: a mode set before prepare, and one set after
        // it.
        for (const bool modeFirst : { true, false })
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, mode " << c.mode
                                             << (modeFirst ? ", set before prepare" : ", set after prepare"));
            OrboAudioProcessor p;

            if (modeFirst)
                setLatencyMode (p, c.mode);

            p.prepareToPlay (c.rate, 512);

            if (! modeFirst)
                setLatencyMode (p, c.mode);

            EXPECT_EQ (p.getMaxLatency(), c.expectedMax);
            EXPECT_EQ (p.dryDelay.currentLatency.load(), c.expectedLatency);
            EXPECT_EQ (p.getLatencySamples(), c.expectedLatency);
            // The history holds the maximum plus 8192 samples, for example 72000 + 8192 = 80192 at
            // 48 kHz.
            EXPECT_EQ (p.dryDelay.getHistoryLength(), c.expectedMax + 8192);
        }
    }
}

TEST (ProcessorShell, PreparingAtAHigherRateResizesTheHistory)
{
    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 72000);

    // Doubling the rate doubles the maximum to 144000 and grows the history to 152192, keeping the
    // two channels of the default stereo layout. The default mode is the maximum, so the latency
    // follows.
    p.prepareToPlay (96000.0, 256);

    EXPECT_EQ (p.getMaxLatency(), 144000);
    EXPECT_EQ (p.dryDelay.getHistoryLength(), 144000 + 8192);
    EXPECT_EQ (p.dryDelay.getNumChannels(), 2);
    EXPECT_EQ (p.getLatencySamples(), 144000);
    EXPECT_EQ (p.dryDelay.currentLatency.load(), 144000);
}

TEST (ProcessorShell, SecondPrepareWithSameSettingsReportsNothingNew)
{
    for (const int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        OrboAudioProcessor p;
        setLatencyMode (p, mode);
        p.prepareToPlay (48000.0, 512);
        const int latency = p.getLatencySamples();

        HostLog log (p);
        p.prepareToPlay (48000.0, 1024);   // the block size is not used

        // Rate and mode are unchanged, so no latency notification reaches the host.
        EXPECT_EQ (log.latencyNotifications(), 0);
        EXPECT_EQ (p.getLatencySamples(), latency);
        EXPECT_EQ (p.dryDelay.currentLatency.load(), latency);
    }
}

TEST (ProcessorShell, SwitchingModeWhilePreparedChangesLatencyAtOnce)
{
    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.dryDelay.currentLatency.load(), 72000);

    HostLog log (p);
    setLatencyMode (p, 0);

    EXPECT_EQ (p.dryDelay.currentLatency.load(), 12000);
    EXPECT_EQ (p.getLatencySamples(), 12000);

    // First the latency change alone, then the listener's display update with the default flags.
    ASSERT_EQ (log.changes.size(), 2u);
    // The first change carries only the latency flag.
    EXPECT_TRUE (log.changes[0].latencyChanged);
    EXPECT_FALSE (log.changes[0].parameterInfoChanged);
    EXPECT_FALSE (log.changes[0].programChanged);
    EXPECT_FALSE (log.changes[0].nonParameterStateChanged);
    // The second carries latency, parameter info and program, but still not non-parameter state.
    EXPECT_TRUE (log.changes[1].latencyChanged);
    EXPECT_TRUE (log.changes[1].parameterInfoChanged);
    EXPECT_TRUE (log.changes[1].programChanged);
    EXPECT_FALSE (log.changes[1].nonParameterStateChanged);
}

// Automation the host's wrapper delivers on its audio thread: the delay follows in that block,
// while the host hears of the new latency only from the message thread, as nothing may be
// handed to it from the audio thread.
TEST (ProcessorShell, ModeChangeOnTheAudioThreadReachesTheHostThroughTheMessageLoop)
{
    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 72000);
    HostLog log (p);

    for (const auto& modeAndLatency : { std::pair { 0, 12000 }, std::pair { 1, 28800 } })
    {
        // Plain names, not a structured binding: the lambdas below capture them.
        const int mode = modeAndLatency.first;
        const int samples = modeAndLatency.second;
        SCOPED_TRACE (mode);
        const auto toldBefore = log.changes.size();

        // A separate thread stands in for the host's audio thread. Joining it before the checks
        // means the parameter change has finished.
        std::thread audio ([&p, m = mode] { setLatencyMode (p, m); });
        audio.join();

        // The delay switches at once on that thread, yet the host log is untouched until the
        // message loop runs.
        EXPECT_EQ (p.dryDelay.currentLatency.load(), samples);
        EXPECT_EQ (log.changes.size(), toldBefore);

        // runMessageLoopUntil pumps messages until the condition holds, and the reported latency
        // is updated there.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getLatencySamples() == samples; }))
            << "reported " << p.getLatencySamples();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return log.changes.size() >= toldBefore + 2; }));
        // Exactly two new notifications arrive: the latency change first, then the display update.
        ASSERT_EQ (log.changes.size(), toldBefore + 2);
        EXPECT_TRUE (log.changes[toldBefore].latencyChanged);
        EXPECT_TRUE (log.changes[toldBefore + 1].parameterInfoChanged);
    }
}

TEST (ProcessorShell, ReleaseSilencesTheHistoryAndKeepsSizesAndLatency)
{
    {
        // Releasing before any prepare, even twice, leaves the zero sizes alone.
        OrboAudioProcessor p;   // before any prepare
        p.releaseResources();
        p.releaseResources();
        EXPECT_EQ (p.getLatencySamples(), 0);
        EXPECT_EQ (p.getMaxLatency(), 0);
    }

    OrboAudioProcessor p;
    setLatencyMode (p, 0);
    setValue (p, ParamIDs::vsMix, 0.0f);   // the modules' own release is tested with them
    setValue (p, ParamIDs::rsMix, 0.0f);
    // At 8000 Hz mode 0 gives 8000 / 4 = 2000 samples of latency and a maximum of 12000. The
    // 2400-sample block is longer than the latency, so its last 400 samples show fresh input.
    p.prepareToPlay (8000.0, 2400);
    ASSERT_EQ (p.getLatencySamples(), 2000);

    juce::AudioBuffer<float> block (2, 2400);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 2400);
    // Fills the history with ones, which the release must wipe.
    p.processBlock (block, midi);

    p.releaseResources();
    p.releaseResources();

    EXPECT_EQ (p.getLatencySamples(), 2000);
    EXPECT_EQ (p.dryDelay.currentLatency.load(), 2000);
    EXPECT_EQ (p.getMaxLatency(), 12000);
    EXPECT_EQ (p.dryDelay.getHistoryLength(), 12000 + 8192);
    // The sizes and latency survive the release, while the write position returns to 0.
    EXPECT_EQ (p.dryDelay.getWritePosition(), 0);

    // The ones fed before the release are gone: the next block starts with the silent history.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 2.0f, 2400);
    p.processBlock (block, midi);

    for (int c = 0; c < 2; ++c)
    {
        // The first 2000 outputs come from the silenced history. Samples 2000 to 2399 are input
        // samples 0 to 399 delayed by 2000, all 2.0.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (block.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;
        for (int i = 2000; i < 2400; ++i)
            ASSERT_EQ (block.getSample (c, i), 2.0f) << "channel " << c << " sample " << i;
    }
}

TEST (ProcessorShell, PrepareClearsHeldNotesAndSizesForTheOutputChannels)
{
    OrboAudioProcessor p;
    // Notes 60 and 127 are held before preparing, and the loop below checks that every entry is
    // cleared.
    p.heldNotes[60] = true;
    p.heldNotes[127] = true;

    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    p.prepareToPlay (48000.0, 512);

    for (size_t n = 0; n < p.heldNotes.size(); ++n)
        EXPECT_FALSE (p.heldNotes[n]) << n;

    // A mono layout sizes the dry delay for one channel.
    EXPECT_EQ (p.dryDelay.getNumChannels(), 1);
}

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* what; Set in; Set out; bool accepted; };
    // Only equal mono-to-mono or stereo-to-stereo pairs are accepted. Mismatches, disabled sets,
    // multichannel sets and two discrete channels are all refused.
    const Case cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "disabled to disabled", Set::disabled(), Set::disabled(), false },
        { "stereo to disabled", Set::stereo(), Set::disabled(), false },
        { "LCR to LCR", Set::createLCR(), Set::createLCR(), false },
        { "quad to quad", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    OrboAudioProcessor p;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    // A layout with no buses at all is refused.
    EXPECT_FALSE (p.isBusesLayoutSupported ({})) << "no buses at all";
}

TEST (ProcessorShell, PresentsItselfToTheHost)
{
    OrboAudioProcessor p;

    EXPECT_EQ (p.getName(), juce::String ("Orbo"));
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // One host program; VST3 hosts refuse a program list entry without a name.
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Default"));

    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // The host's bypass parameter is the same object that apvts holds under ParamIDs::bypass.
    EXPECT_EQ (bypass, p.apvts.getParameter (ParamIDs::bypass));
}
