/*
 * Tests the processor's block frame with both modules mixed out. It covers tracking held notes
 * from MIDI, handing the MIDI buffer back untouched and delaying the dry signal by exactly the
 * latency at any block size. It also covers bypass, the input and output peak meters and the
 * output gain. Frame feeds a prepared processor a running input it can predict at any sample, so
 * each output is checked against delayedInput sample by sample. The last test instead mixes the
 * reverse swell fully in and checks that MIDI inside a block takes effect at its own sample when a
 * hit picks its chord.
 */
#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace orbo_test;

namespace
{
// A processor prepared at 8 kHz, the lowest rate it runs at, with the low latency mode, so
// that the dry delay is a short 2000 samples, fed stereo blocks that carry a running sample
// count.
struct Frame
{
    // Every expected output below is derived from this value through delayedInput, so it has to
    // equal the dry delay the processor applies at 8 kHz in low-latency mode.
    static constexpr int latency = 2000;

    // The modules are mixed out: these tests are about the frame's own timing and metering.
    Frame()
    {
        setValue (p, ParamIDs::latencyMode, 0.0f);
        setValue (p, ParamIDs::vsMix, 0.0f);
        setValue (p, ParamIDs::rsMix, 0.0f);
        p.prepareToPlay (8000.0, 512);
    }

    // Input sample t of channel c, t counted from the first block.
    static float inputAt (int c, juce::int64 t)
    {
        // Runs from 0.001 to 0.997 in steps of 0.001 and repeats every 997 samples. It is never
        // zero, so stray silence or a slip of one sample shows up. Channel 1 is −0.5 times channel
        // 0, so swapped channels show too. For t = 0, channel 0 gives 0.001 and channel 1 gives
        // −0.0005.
        return (c == 0 ? 1.0f : -0.5f) * (float) (0.001 * (double) ((t % 997) + 1));
    }

    juce::AudioBuffer<float> makeBlock (int numSamples, int channels = 2)
    {
        // Builds the next block from position without advancing it; only run moves position on.
        juce::AudioBuffer<float> block (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                block.setSample (c, i, inputAt (c, position + i));
        return block;
    }

    // Processes one block of the running input and returns what came out.
    juce::AudioBuffer<float> run (int numSamples, juce::MidiBuffer midi = {})
    {
        auto block = makeBlock (numSamples);
        p.processBlock (block, midi);
        position += numSamples;
        return block;
    }

    static float delayedInput (int c, juce::int64 t)
    {
        // The first latency samples out are the delay line's initial silence.
        return t < latency ? 0.0f : inputAt (c, t - latency);
    }

    OrboAudioProcessor p;
    juce::int64 position = 0;
};

juce::AudioBuffer<float> constantBlock (int channels, int numSamples, float v)
{
    juce::AudioBuffer<float> block (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), v, numSamples);
    return block;
}

std::set<int> held (const OrboAudioProcessor& p)
{
    // Lists the note numbers whose flag is set, so cases compare whole sets of held notes.
    std::set<int> notes;
    for (size_t n = 0; n < p.heldNotes.size(); ++n)
        if (p.heldNotes[n])
            notes.insert ((int) n);
    return notes;
}

// Builds a message from three raw bytes, so the exact status and data bytes can be chosen,
// including a note-on with velocity 0 and data bytes above 127.
juce::MidiMessage raw3 (int b0, int b1, int b2) { return juce::MidiMessage (b0, b1, b2); }
} // namespace

TEST (BlockFrame, MidiScanTracksHeldNotes)
{
    using M = juce::MidiMessage;
    struct Case
    {
        const char* what;
        std::vector<int> before;
        std::vector<juce::MidiMessage> events;
        std::set<int> after;
    };

    const std::vector<Case> cases {
        { "note-on holds", {}, { M::noteOn (1, 60, (juce::uint8) 100) }, { 60 } },
        { "note-on on any channel and note number", {},
          { M::noteOn (16, 0, (juce::uint8) 1), M::noteOn (3, 127, (juce::uint8) 127) }, { 0, 127 } },
        { "velocity 0 releases", { 60, 62 }, { raw3 (0x90, 60, 0) }, { 62 } },
        { "note-off releases whatever its velocity", { 60, 61, 62 },
          { M::noteOff (1, 60, (juce::uint8) 0), M::noteOff (2, 61, (juce::uint8) 127) }, { 62 } },
        { "channels share one flag", {},
          { M::noteOn (1, 64, (juce::uint8) 90), M::noteOff (9, 64, (juce::uint8) 40) }, {} },
        { "later event wins", {},
          { M::noteOn (1, 64, (juce::uint8) 90), M::noteOff (1, 64), M::noteOn (2, 64, (juce::uint8) 5) }, { 64 } },
        { "all notes off", { 1, 60, 127 }, { M::allNotesOff (5) }, {} },
        { "all sound off", { 1, 60, 127 }, { M::allSoundOff (16) }, {} },
        { "other controller", { 60 }, { M::controllerEvent (1, 121, 0), M::controllerEvent (1, 64, 127) }, { 60 } },
        { "poly aftertouch is not a note", { 60 }, { M::aftertouchChange (1, 61, 100), raw3 (0xa0, 60, 0) }, { 60 } },
        { "a data byte above 127 addresses no flag", { 60 },
          { raw3 (0x90, 0x80 + 61, 100), raw3 (0x80, 0x80 + 60, 0), raw3 (0xb0, 0x80 + 123, 0) }, { 60 } },
        { "other statuses", { 60 },
          { M::pitchWheel (1, 0), M::programChange (1, 60), M::channelPressureChange (1, 0),
            M::midiClock(), M::createSysExMessage ("\x01\x02", 2) }, { 60 } },
    };

    for (const auto& c : cases)
    {
        // Each case runs with bypass off and on, because held notes must be tracked either way.
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.what << (bypassed ? ", bypassed" : ""));
            Frame f;
            setValue (f.p, ParamIDs::bypass, bypassed ? 1.0f : 0.0f);

            // Notes held before the block are set directly on the flags.
            for (const int n : c.before)
                f.p.heldNotes[(size_t) n] = true;

            // Events take effect in their own block wherever they sit, past the end included.
            juce::MidiBuffer midi;
            // Event k goes at sample 40·k, so in the 64-sample block the third event lands at 80,
            // beyond its end.
            int position = 0;
            for (const auto& e : c.events)
                midi.addEvent (e, position++ * 40);

            f.run (64, midi);
            EXPECT_EQ (held (f.p), c.after);
        }
    }
}

TEST (BlockFrame, MidiBufferIsHandedBackUnchanged)
{
    Frame f;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 10);
    // A copy taken before processing, to compare event by event: position, size and raw bytes.
    const juce::MidiBuffer copy (midi);

    auto block = f.makeBlock (32);
    f.p.processBlock (block, midi);

    ASSERT_EQ (midi.getNumEvents(), copy.getNumEvents());
    auto a = midi.begin();
    for (const auto e : copy)
    {
        EXPECT_EQ ((*a).samplePosition, e.samplePosition);
        EXPECT_EQ ((*a).getMessage().getRawDataSize(), e.getMessage().getRawDataSize());
        EXPECT_EQ (std::memcmp ((*a).data, e.data, (size_t) e.numBytes), 0);
        ++a;
    }
}

TEST (BlockFrame, OutputIsTheInputDelayedByTheLatencyAtAnyBlockSize)
{
    // Block sizes below, equal to and just above the 2000-sample delay, plus 5000, which spans
    // more than twice the delay in one block.
    for (const int blockSize : { 1, 7, 64, Frame::latency, Frame::latency + 1, 5000 })
    {
        SCOPED_TRACE (blockSize);
        Frame f;

        // At least 5000 samples in all, so the delayed input is checked well past sample 2000,
        // where it first appears.
        while (f.position < 2 * Frame::latency + 1000)
        {
            const auto start = f.position;
            const auto out = f.run (blockSize);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (out.getSample (c, i), Frame::delayedInput (c, start + i))
                        << "channel " << c << " sample " << start + i;
        }
    }
}

TEST (BlockFrame, BypassDelaysOnlyAndLeavesMetersAndCountersAlone)
{
    Frame f;
    f.run (Frame::latency + 50);   // sets both levels

    // Counters set to arbitrary values, so it shows that bypassed blocks leave them as they are.
    f.p.onsetCounter = 3;
    f.p.rsTriggerCounter = 2;
    f.p.vsTriggerCounter = 1;
    const float in = f.p.inputLevel.load();
    const float out = f.p.outputLevel.load();
    ASSERT_GT (in, 0.0f);
    ASSERT_GT (out, 0.0f);

    setValue (f.p, ParamIDs::bypass, 1.0f);
    setValue (f.p, ParamIDs::outputGain, -24.0f);   // not applied while bypassed

    for (int b = 0; b < 4; ++b)
    {
        const auto start = f.position;
        // The third block is empty; the blocks after it must still line up with the running input.
        const auto block = f.run (b == 2 ? 0 : 177);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_EQ (block.getSample (c, i), Frame::delayedInput (c, start + i));
    }

    EXPECT_EQ (f.p.inputLevel.load(), in);
    EXPECT_EQ (f.p.outputLevel.load(), out);
    EXPECT_EQ (f.p.onsetCounter.load(), 3);
    EXPECT_EQ (f.p.rsTriggerCounter.load(), 2);
    EXPECT_EQ (f.p.vsTriggerCounter.load(), 1);

    // Leaving bypass picks the running input up without a gap.
    setValue (f.p, ParamIDs::bypass, 0.0f);
    setValue (f.p, ParamIDs::outputGain, 0.0f);
    const auto start = f.position;
    const auto block = f.run (100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (block.getSample (c, i), Frame::delayedInput (c, start + i));
}

TEST (BlockFrame, MetersHoldTheBlockPeakAndDecayOncePerBlock)
{
    Frame f;
    auto& p = f.p;
    juce::MidiBuffer midi;

    // Input peak over every channel; the output still holds the silent history.
    auto a = constantBlock (2, 100, 0.25f);
    // The peak is the largest magnitude over both channels: the −0.8 on channel 1 beats 0.25.
    a.setSample (1, 17, -0.8f);
    p.processBlock (a, midi);
    EXPECT_EQ (p.inputLevel.load(), 0.8f);
    // The 100 samples out still come from the delay line's 2000 samples of initial silence.
    EXPECT_EQ (p.outputLevel.load(), 0.0f);

    // Quieter blocks, an empty block and a block with no channel each decay by 0.96, whatever their length.
    float expected = 0.8f;
    // Pairs are channels × samples: one sample, none, 500, and no channels at all. The level steps
    // 0.8, 0.768, 0.73728, 0.7077888, 0.6794772.
    const std::pair<int, int> shapes[] = { { 2, 1 }, { 2, 0 }, { 2, 500 }, { 0, 64 } };
    for (const auto& [channels, length] : shapes)
    {
        auto quiet = constantBlock (channels, length, 0.1f);
        p.processBlock (quiet, midi);
        // Each block's 0.1 peak is below the decayed level, so decay alone sets the result.
        expected = expected * 0.96f;
        EXPECT_FLOAT_EQ (p.inputLevel.load(), expected) << channels << " x " << length;
    }

    // A higher peak replaces the level at once.
    auto loud = constantBlock (2, 10, -0.9f);
    p.processBlock (loud, midi);
    EXPECT_EQ (p.inputLevel.load(), 0.9f);

    // Preparing again leaves the levels where they are.
    const float out = p.outputLevel.load();
    p.prepareToPlay (8000.0, 512);
    EXPECT_EQ (p.inputLevel.load(), 0.9f);
    EXPECT_EQ (p.outputLevel.load(), out);
}

TEST (BlockFrame, OutputMeterReadsBeforeTheOutputGain)
{
    for (const float gainDb : { -24.0f, -6.0f, 0.0f, 12.0f, 24.0f })
    {
        SCOPED_TRACE (gainDb);
        Frame f;
        setValue (f.p, ParamIDs::outputGain, gainDb);
        // Linear gain from decibels: −6 dB gives about 0.501 and +12 dB about 3.98.
        const float g = std::pow (10.0f, gainDb * 0.05f);

        juce::MidiBuffer midi;
        // Exactly latency samples of 0.5, so all of it is still in the delay line and the next
        // block brings it out.
        auto first = constantBlock (2, Frame::latency, 0.5f);
        f.p.processBlock (first, midi);
        auto second = constantBlock (2, 100, 0.1f);
        f.p.processBlock (second, midi);

        // The delayed 0.5 now comes out, scaled by the gain; the meter shows it unscaled.
        EXPECT_EQ (f.p.outputLevel.load(), 0.5f);
        // The input meter decays 0.5 once, because the second block's 0.1 peak is lower.
        EXPECT_EQ (f.p.inputLevel.load(), 0.5f * 0.96f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 100; ++i)
                ASSERT_FLOAT_EQ (second.getSample (c, i), 0.5f * g);
    }
}

TEST (BlockFrame, ZeroDecibelsLeavesTheDelayedSignalBitExact)
{
    Frame f;
    // The test relies on the default output gain being 0 dB.
    ASSERT_EQ (value (f.p, ParamIDs::outputGain), 0.0f);

    juce::Random random (42);
    juce::AudioBuffer<float> block (2, 400);
    // Every value sent, per channel, so any output sample can be matched with the input latency
    // samples earlier.
    std::vector<float> sent[2];

    for (int round = 0; round < 3; ++round)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 400; ++i)
            {
                // Values that any scaling other than exactly 1 would disturb.
                const float v = (random.nextFloat() * 2.0f - 1.0f) * 1.0e-3f + 1.0e-30f;
                block.setSample (c, i, v);
                sent[c].push_back (v);
            }

        juce::MidiBuffer midi;
        f.p.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 400; ++i)
            {
                // t counts samples from the first round, across all rounds.
                const int t = round * 400 + i;
                const float expected = t < Frame::latency ? 0.0f : sent[c][(size_t) (t - Frame::latency)];
                ASSERT_EQ (block.getSample (c, i), expected) << "sample " << t;
            }
    }
}

TEST (BlockFrame, MonoProcessorDelaysItsOneChannel)
{
    OrboAudioProcessor p;
    // The processor must accept a mono-in, mono-out layout before it is prepared.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    setValue (p, ParamIDs::latencyMode, 0.0f);
    setValue (p, ParamIDs::vsMix, 0.0f);
    setValue (p, ParamIDs::rsMix, 0.0f);
    p.prepareToPlay (8000.0, 512);

    juce::MidiBuffer midi;
    auto first = constantBlock (1, Frame::latency, 0.7f);
    p.processBlock (first, midi);
    // A first block exactly latency long comes out entirely silent.
    EXPECT_EQ (first.getMagnitude (0, 0, Frame::latency), 0.0f);
    EXPECT_EQ (p.inputLevel.load(), 0.7f);

    auto second = constantBlock (1, 10, 0.0f);
    p.processBlock (second, midi);
    // The first sample of the next block is the first input sample, 0.7, out of the delay.
    EXPECT_EQ (second.getSample (0, 0), 0.7f);
    // The output meter reads that block's delayed 0.7 peak.
    EXPECT_EQ (p.outputLevel.load(), 0.7f);
}

// The notes held change at their own sample inside a block: a hit is voiced with the notes
// held when it is detected, whatever the host's block edges. A noise burst at sample 30000
// fires one swell with the "Played (MIDI)" chord, detected at the end of its analysis hop
// (a few hundred samples later), inside the block of 4096 that runs from 28672 to 32767.
TEST (BlockFrame, MidiInsideABlockTakesEffectAtItsOwnSample)
{
    using M = juce::MidiMessage;
    using Events = std::vector<std::pair<int, juce::MidiMessage>>;
    constexpr int hitAt = 30000;
    // Holds 60, 64 and 67 on channel 1, all at one sample. Expected chords are intervals from the
    // lowest held note, so the triad gives 0, 4, 7, and nothing held gives just 0.
    const auto triadOn = [] (int at)
    {
        return Events { { at, M::noteOn (1, 60, (juce::uint8) 100) }, { at, M::noteOn (1, 64, (juce::uint8) 100) },
                        { at, M::noteOn (1, 67, (juce::uint8) 100) } };
    };
    const auto with = [] (Events a, const Events& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    struct Case
    {
        const char* what;
        Events events;
        std::vector<float> chord;
    };

    // Events at 32767 fall on the last sample of the block with the hit, after its detection, so
    // they count as after it. Events at 29000 and 29500 are in the same block but before the
    // burst.
    const std::vector<Case> cases {
        { "struck after the hit is detected", triadOn (32767), { 0.0f } },
        { "struck before the hit", triadOn (29000), { 0.0f, 4.0f, 7.0f } },
        { "struck in an earlier block", triadOn (100), { 0.0f, 4.0f, 7.0f } },
        { "one note let go before the hit", with (triadOn (100), { { 29500, M::noteOff (1, 64) } }), { 0.0f, 7.0f } },
        { "one note let go after the hit", with (triadOn (100), { { 32000, M::noteOff (1, 64) } }), { 0.0f, 4.0f, 7.0f } },
        { "all notes off before the hit", with (triadOn (100), { { 29500, M::allNotesOff (3) } }), { 0.0f } },
        { "all sound off before the hit", with (triadOn (100), { { 29500, M::allSoundOff (3) } }), { 0.0f } },
        { "all notes off after the hit", with (triadOn (100), { { 32767, M::allNotesOff (3) } }), { 0.0f, 4.0f, 7.0f } },
    };

    juce::AudioBuffer<float> input (2, 34000);
    input.clear();
    juce::Random random (5);
    // Silence everywhere except 60 samples of noise from hitAt, so the swell should fire exactly
    // once.
    for (int c = 0; c < 2; ++c)
        for (int i = hitAt; i < hitAt + 60; ++i)
            input.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

    juce::Random sizes (9);
    std::vector<int> varying;
    // 400 sizes, each drawn from 1..64 or 1..4096 by a coin toss and cycled by block index, so
    // block edges fall all around the hit.
    for (int i = 0; i < 400; ++i)
        varying.push_back (1 + sizes.nextInt (sizes.nextBool() ? 64 : 4096));

    for (const auto& c : cases)
    {
        // Each case repeats under six block layouts, and the chord must be the same under all of
        // them.
        for (const auto& blocks : { std::vector<int> { 4096 }, { 1024 }, { 512 }, { 64 }, { 1 }, varying })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", blocks of " << (blocks.size() > 1 ? "varying sizes" : std::to_string (blocks[0])));
            OrboAudioProcessor p;
            setValue (p, ParamIDs::latencyMode, 0.0f);
            setValue (p, ParamIDs::rsMix, 1.0f);
            setValue (p, ParamIDs::vsMix, 0.0f);
            setValue (p, ParamIDs::rsHarmony, 8.0f);
            p.prepareToPlay (48000.0, 4096);

            juce::MidiBuffer stream;
            for (const auto& [at, message] : c.events)
                stream.addEvent (message, at);

            juce::AudioBuffer<float> block (2, 4096);
            juce::MidiBuffer midi;
            for (int start = 0, k = 0; start < input.getNumSamples(); ++k)
            {
                // The last block is cut to what remains of the 34000 samples.
                const int n = std::min (blocks[(size_t) k % blocks.size()], input.getNumSamples() - start);
                // The last argument asks setSize to avoid reallocating, so shrinking to n keeps
                // the 4096-sample allocation.
                block.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, start, n);
                midi.clear();
                // Copies the stream's events in [start, start + n) and shifts them by −start to
                // block-relative positions, as a host would hand them over.
                midi.addEvents (stream, start, n, -start);
                p.processBlock (block, midi);
                start += n;
            }

            // Collects the chord intervals of each busy voice; exactly one voice should be busy,
            // the one fired by the burst.
            std::vector<std::vector<float>> chords;
            for (int v = 0; v < ReverseSwell::numVoices; ++v)
            {
                const auto& voice = p.reverseSwell.getVoice (v);
                if (! voice.isFree())
                    chords.emplace_back (voice.recipe.intervals, voice.recipe.intervals + voice.recipe.intervalCount);
            }

            ASSERT_EQ (chords.size(), 1u) << "swells fired";
            EXPECT_EQ (chords[0], c.chord);
        }
    }
}
