/*
 * Drives OrboAudioProcessor the way a host does and checks that processBlock and reset make no
 * heap calls on the thread that calls them. Session holds a processor with a fixed bus layout, a
 * buffer sized for the largest block, and a MIDI buffer, and fillBlock refills both before each
 * block. The tests move parameters through setParameter and open a ScopedAllocationCount only
 * around the calls being measured, summing its counts over all blocks. Each test also checks the
 * trigger counters, so a run in which nothing fired cannot pass by default.
 */
#include "AllocationCounter.h"
#include "FiringMaterial.h"

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Takes the value in the parameter's own range and converts it to 0..1 before notifying; the id
// must name an existing parameter.
void setParameter (OrboAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// A busy track: drum-like hits, noise, held chords and controller traffic, in blocks of
// random sizes, with settings moving between blocks as a host's automation would.
struct Session
{
    Session (int channels, double rate, juce::int64 seed) : random (seed)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));

        // Prepared once for 16384 samples, the largest block fillBlock produces, since nextInt
        // (16385) yields 0 to 16384.
        processor.prepareToPlay (rate, 16384);
        buffer.setSize (channels, 16384);
        midi.ensureSize (4096);
    }

    void fillBlock (int n)
    {
        // With avoidReallocating set, the buffer keeps its 16384-sample storage when it is resized
        // to any block length up to that size.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                // A hit is the first 40 samples of every 9000 on a clock that runs across blocks,
                // so hits can straddle block edges; between hits the noise is at 1% level.
                const bool hit = ((sampleClock + i) % 9000) < 40;
                const float noise = random.nextFloat() * 2.0f - 1.0f;
                buffer.setSample (c, i, hit ? noise : noise * 0.01f);
            }
        }
        sampleClock += n;

        midi.clear();
        // Six random events per block: a note-on on a random channel, a note-off, controller 123
        // or a pitch-wheel move. When n is 0, all of them land at position 0.
        for (int e = 0; e < 6; ++e)
        {
            const int pos = n > 0 ? random.nextInt (n) : 0;
            const int note = 36 + random.nextInt (48);
            switch (random.nextInt (4))
            {
                case 0:  midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), note, (juce::uint8) 100), pos); break;
                case 1:  midi.addEvent (juce::MidiMessage::noteOff (1, note), pos); break;
                case 2:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), pos); break;
                default: midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), pos); break;
            }
        }
    }

    OrboAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random;
    juce::int64 sampleClock = 0;
};
} // namespace

TEST (RealTime, ProcessBlockNeverAllocates)
{
    // Each case gives the channel count, the sample rate and rsMode; only the first case runs mode
    // 0.
    struct Case { int channels; double rate; float rsMode; };
    const Case cases[] = { { 2, 48000.0, 0.0f }, { 1, 44100.0, 1.0f }, { 2, 96000.0, 1.0f },
                           { 2, 192000.0, 1.0f }, { 2, 22050.0, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " ch at " << c.rate << " mode " << c.rsMode);
        Session s (c.channels, c.rate, 1234);
        setParameter (s.processor, ParamIDs::rsMode, c.rsMode);
        setParameter (s.processor, ParamIDs::threshold, -50.0f);
        setParameter (s.processor, ParamIDs::minInterval, 1.0f);

        std::size_t allocations = 0, releases = 0, latencyChanges = 0, latencyChangeCalls = 0;

        // The host's audio thread: not the message thread, so nothing may be handed to the
        // host from it.
        std::thread audio ([&]
        {
            // Every 97th block (0, 97, 194 and so on) is empty, and the rest have 0 to 16384
            // samples.
            for (int block = 0; block < 1500; ++block)
            {
                const int n = block % 97 == 0 ? 0 : s.random.nextInt (16385);
                s.fillBlock (n);

                // Bypass turns on every fourth change: it is set at block 150 and cleared at 200,
                // so blocks 150 to 199, 350 to 399 and so on run bypassed.
                if (block % 50 == 0)
                    setParameter (s.processor, ParamIDs::bypass, (block / 50) % 4 == 3 ? 1.0f : 0.0f);
                // Every 70 blocks the harmony cycles through 9 values, the presets through 6 and
                // 7, and the other settings alternate. All of these changes happen before the
                // count opens and are not measured.
                if (block % 70 == 0)
                {
                    setParameter (s.processor, ParamIDs::rsHarmony, (float) ((block / 70) % 9));
                    setParameter (s.processor, ParamIDs::rsPreset, (float) ((block / 70) % 6));
                    setParameter (s.processor, ParamIDs::vsPreset, (float) ((block / 70) % 7));
                    setParameter (s.processor, ParamIDs::rsLoHz, (block / 70) % 2 == 0 ? 20.0f : 300.0f);
                    setParameter (s.processor, ParamIDs::vsHiHz, (block / 70) % 3 == 0 ? 20000.0f : 4000.0f);
                    setParameter (s.processor, ParamIDs::rsColor, (block / 70) % 2 == 0 ? 0.0f : 0.7f);
                    setParameter (s.processor, ParamIDs::probability, (block / 70) % 2 == 0 ? 1.0f : 0.6f);
                    setParameter (s.processor, ParamIDs::mutation, (block / 70) % 2 == 0 ? 0.0f : 0.5f);
                }

                // Everything from here to the end of the loop body is counted, the parameter
                // changes below included.
                allocation_counter::ScopedAllocationCount count;

                // Template automation, as a host's wrapper delivers it on the audio thread just
                // before the block: the module changes to the template's table right there.
                if (block % 70 == 35)
                {
                    // Halfway through each 70-block stretch, the presets move three steps from the
                    // values set at its start: block 35 switches rsPreset from 0 to 3.
                    setParameter (s.processor, ParamIDs::rsPreset, (float) ((block / 70 + 3) % 6));
                    setParameter (s.processor, ParamIDs::vsPreset, (float) ((block / 70 + 3) % 7));
                }

                // Latency automation the same way, switching the look-ahead in this very block.
                const bool latencyChange = block % 120 == 60;
                // Fires at blocks 60, 180, 300 and 420, setting latency modes 0, 1, 2 and then 0
                // again.
                if (latencyChange)
                    setParameter (s.processor, ParamIDs::latencyMode, (float) ((block / 120) % 3));

                s.processor.processBlock (s.buffer, s.midi);
                // Read while the count is still open; it closes at the end of the loop body.
                allocations += count.allocations();
                releases += count.releases();

                if (latencyChange)
                {
                    ++latencyChanges;
                    // Kept apart from the totals so that the failure message can report the
                    // average number of heap calls per latency change.
                    latencyChangeCalls += count.allocations() + count.releases();
                }
            }
        });
        // The counters are read only after the audio thread has finished writing them.
        audio.join();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (releases, 0u);
        EXPECT_EQ (latencyChangeCalls, 0u) << (double) latencyChangeCalls / (double) latencyChanges
                                           << " heap calls per latency change";

        // The run only proves something if hits fired both modules all along.
        EXPECT_GT (s.processor.onsetCounter.load(), 500);
        EXPECT_GT (s.processor.rsTriggerCounter.load(), 500);
        EXPECT_GT (s.processor.vsTriggerCounter.load(), 500);
    }
}

// The blocks that render swells, at 48 kHz stereo in both modes and at every common block
// size, several swells in one block included.
TEST (RealTime, FiringBlocksNeverAllocate)
{
#if defined(__GLIBC__)
    // On glibc, a malloc made inside the processor would otherwise go unseen and the test could
    // still pass.
    ASSERT_TRUE (allocation_counter::countsMallocFamily());
#endif
    // 2.5 s is 120000 samples, about 4.6 periods of the 26048-sample rise-and-silence pattern.
    const auto material = firing_material::make (2.5);

    for (float mode : { 0.0f, 1.0f })
    {
        for (int blockSize : firing_material::blockSizes)
        {
            for (bool colourAndBand : { false, true })
            {
                SCOPED_TRACE (testing::Message() << "mode " << mode << ", blocks of " << blockSize
                                                 << (colourAndBand ? ", colour and band" : ""));
                Session s (2, firing_material::sampleRate, 99);
                // Prepared again at the actual block size, on top of Session's 16384-sample
                // preparation.
                s.processor.prepareToPlay (firing_material::sampleRate, blockSize);
                setParameter (s.processor, ParamIDs::rsMode, mode);

                for (const auto& setting : firing_material::firingSettings)
                    setParameter (s.processor, setting.id, setting.value);
                if (colourAndBand)
                {
                    for (const auto& setting : firing_material::colourAndBand)
                        setParameter (s.processor, setting.id, setting.value);
                }

                std::size_t allocations = 0, releases = 0;
                int firingBlocks = 0, mostInOneBlock = 0, nonFinite = 0;
                s.midi.clear();

                // Only whole blocks are run; at a block size of 1024, that is 117 blocks, and the
                // last 192 samples are dropped.
                for (int start = 0; start + blockSize <= material.getNumSamples(); start += blockSize)
                {
                    s.buffer.setSize (2, blockSize, false, false, true);
                    for (int c = 0; c < 2; ++c)
                        s.buffer.copyFrom (c, 0, material, c, start, blockSize);

                    // Read outside the count, so the atomic load is not measured.
                    const int before = s.processor.rsTriggerCounter.load();
                    {
                        allocation_counter::ScopedAllocationCount count;
                        s.processor.processBlock (s.buffer, s.midi);
                        allocations += count.allocations();
                        releases += count.releases();
                    }

                    // A NaN or infinity in any output sample fails the case.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            if (! std::isfinite (s.buffer.getSample (c, i)))
                                ++nonFinite;

                    const int fired = s.processor.rsTriggerCounter.load() - before;
                    // Counts the blocks that fired at least once and keeps the largest number of
                    // swells fired in a single block.
                    firingBlocks += fired > 0 ? 1 : 0;
                    mostInOneBlock = std::max (mostInOneBlock, fired);
                }

                EXPECT_EQ (allocations, 0u);
                EXPECT_EQ (releases, 0u);
                EXPECT_EQ (nonFinite, 0);
                EXPECT_GE (firingBlocks, 4);
                if (blockSize == 1024)
                {
                    // Only 1024-sample blocks span enough hops to hold several swells at once.
                    EXPECT_GE (mostInOneBlock, 3);
                }
            }
        }
    }
}

// A host's stop reaches reset() on whatever thread it stops from, its audio thread included.
TEST (RealTime, ResetNeverAllocates)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        Session s (2, 48000.0, 5);
        setParameter (s.processor, ParamIDs::rsMode, mode);
        setParameter (s.processor, ParamIDs::threshold, -50.0f);
        setParameter (s.processor, ParamIDs::minInterval, 1.0f);

        // One hundred 512-sample blocks give triggers a chance to fire, which the check below
        // confirms before reset is measured.
        for (int block = 0; block < 100; ++block)
        {
            s.fillBlock (512);
            s.processor.processBlock (s.buffer, s.midi);
        }

        ASSERT_GT (s.processor.rsTriggerCounter.load(), 0);

        allocation_counter::ScopedAllocationCount count;
        // Runs on the test thread, with only this call counted.
        s.processor.reset();
        EXPECT_EQ (count.allocations(), 0u);
        EXPECT_EQ (count.releases(), 0u);
    }
}
