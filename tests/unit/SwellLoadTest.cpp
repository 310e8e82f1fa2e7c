#include "bench/SwellLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

// The benchmarks' loads have to be what they claim: their hits fire swells, the swells are
// heard, the loads that should cut swells cut them, and the note storm changes the chord.
namespace
{
using swell_load::RateAndBlock;

// The busy loads are checked at one rate, on two seconds of input: they fire more swells than
// there are voices, and the voices that last are heard little before their last half second.
constexpr RateAndBlock busySetting { 48000.0, 64 };
constexpr double busySeconds = 2.0;

// Plays the input through p in blocks, the load's MIDI with each when given, and calls
// after (first sample of the block) once each block is processed. Returns the first channel.
template <typename AfterBlock>
std::vector<float> play (OrboAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                         swell_load::LoadMidi* midi, AfterBlock&& after)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer noMidi;
    std::vector<float> out;

    for (int start = 0, b = 0; start + blockSize <= input.getNumSamples(); start += blockSize, ++b)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);
        p.processBlock (block, midi != nullptr ? midi->forBlock (b) : noMidi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        after (start);
    }

    return out;
}

std::vector<float> play (OrboAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                         swell_load::LoadMidi* midi = nullptr)
{
    return play (p, input, blockSize, midi, [] (int) {});
}

// Plays the input with swells on and off: every onset has to fire a swell, at least
// minOnsets of them, and the swells have to be heard.
template <typename Configure>
void expectFiresAndRendersSwells (RateAndBlock setting, const juce::AudioBuffer<float>& input, int minOnsets,
                                  Configure&& configure, swell_load::Notes notes = swell_load::Notes::none)
{
    std::vector<float> out[2];
    int fired = 0, onsets = 0;

    for (const bool enabled : { true, false })
    {
        OrboAudioProcessor p;
        p.prepareToPlay (setting.rate, setting.blockSize);
        configure (p);
        swell_load::setParameter (p, ParamIDs::rsEnable, enabled ? 1.0f : 0.0f);
        swell_load::setParameter (p, ParamIDs::vsEnable, 0.0f);
        swell_load::LoadMidi midi (notes);
        out[enabled ? 0 : 1] = play (p, input, setting.blockSize, &midi);

        if (enabled)
        {
            fired = p.rsTriggerCounter.load();
            onsets = p.onsetCounter.load();
        }
    }

    double swellEnergy = 0.0;
    for (size_t i = 0; i < out[0].size(); ++i)
        swellEnergy += (double) (out[0][i] - out[1][i]) * (out[0][i] - out[1][i]);

    EXPECT_GE (onsets, minOnsets);
    EXPECT_EQ (fired, onsets);
    EXPECT_GT (swellEnergy, 1.0e-3);
}

// Swells that have been fired and not started, seen after each block: how many were made
// shorter than asked, to fit the room their hits leave, and how many were not.
struct CutCount { int cut = 0, whole = 0; };

void countCuts (const OrboAudioProcessor& p, CutCount& count)
{
    for (int v = 0; v < ReverseSwell::numVoices; ++v)
    {
        const auto& voice = p.reverseSwell.getVoice (v);
        if (voice.startDelay != SwellVoice::idleDelay && voice.position == 0)
            ++(voice.shortened ? count.cut : count.whole);
    }
}
} // namespace

TEST (SwellLoad, BenchmarkedLoopFiresAndRendersSwells)
{
    for (const auto setting : swell_load::settings)
    {
        const auto loop = drumloop::synthesise (2, setting.rate, 2, 120.0);

        for (const float mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << setting.rate << " Hz, mode " << mode);
            // Two bars of eighths and more: a hit at least every quarter second.
            expectFiresAndRendersSwells (setting, loop, 8,
                                         [mode] (OrboAudioProcessor& p) { swell_load::configure (p, mode, true); });
        }
    }
}

TEST (SwellLoad, BusyLoadsFireAndRenderSwells)
{
    for (const auto& load : swell_load::busyLoads)
    {
        SCOPED_TRACE (load.name);
        const auto input = swell_load::synthesise (load.input, busySetting.rate, busySeconds);
        // Sixteen clusters, four bars' hits or sixteen bursts, each firing more than once.
        expectFiresAndRendersSwells (busySetting, input, 32,
                                     [&load] (OrboAudioProcessor& p) { swell_load::configure (p, load); },
                                     load.notes);
    }
}

// Each hit of a cluster fires once: no hit is lost in its neighbours, and none fires twice.
TEST (SwellLoad, ClusterLoadFiresEachHitOnce)
{
    const auto input = swell_load::synthesise (swell_load::Input::clusters, busySetting.rate, busySeconds);
    const int period = swell_load::clusterPeriod (busySetting.rate);
    // A cluster's hits take the first five of its twenty-odd hops, so a block's onsets belong
    // to the cluster the block starts in; the last cluster may be cut short.
    const int clusters = input.getNumSamples() / period;
    std::vector<int> perCluster ((size_t) clusters + 1);

    OrboAudioProcessor p;
    p.prepareToPlay (busySetting.rate, busySetting.blockSize);
    swell_load::configure (p, swell_load::busyLoads[0]);
    int seen = 0;

    play (p, input, busySetting.blockSize, nullptr, [&] (int start)
    {
        const int onsets = p.onsetCounter.load();
        perCluster[(size_t) (start / period)] += onsets - seen;
        seen = onsets;
    });

    for (int c = 0; c < clusters; ++c)
        EXPECT_EQ (perCluster[(size_t) c], swell_load::hitsPerCluster) << "cluster " << c;
    EXPECT_EQ (p.rsTriggerCounter.load(), p.onsetCounter.load());
}

// The cut loads really cut: some of the drum loop's swells are made shorter than asked for
// lack of room, and every swell of the cluster loads is.
TEST (SwellLoad, CutLoadsCutSwells)
{
    for (const auto setting : swell_load::settings)
    {
        SCOPED_TRACE (setting.rate);
        const auto loop = drumloop::synthesise (2, setting.rate, 2, 120.0);
        OrboAudioProcessor p;
        p.prepareToPlay (setting.rate, setting.blockSize);
        swell_load::configure (p, 0.0f, true, true);
        CutCount count;
        play (p, loop, setting.blockSize, nullptr, [&] (int) { countCuts (p, count); });

        EXPECT_GT (count.cut, 0);
    }

    const auto clusters = swell_load::synthesise (swell_load::Input::clusters, busySetting.rate, busySeconds);

    for (const auto& load : swell_load::busyLoads)
    {
        if (load.input != swell_load::Input::clusters)
            continue;

        SCOPED_TRACE (load.name);
        OrboAudioProcessor p;
        p.prepareToPlay (busySetting.rate, busySetting.blockSize);
        swell_load::configure (p, load);
        swell_load::LoadMidi midi (load.notes);
        CutCount count;
        play (p, clusters, busySetting.blockSize, &midi, [&] (int) { countCuts (p, count); });

        EXPECT_GT (count.cut, 0);
        EXPECT_EQ (count.whole, 0);
    }
}

// Under the storm the chord changes with every block, holds all eight intervals, and the
// swells fired in different blocks take different chords.
TEST (SwellLoad, NoteStormChangesTheChord)
{
    const auto& load = *std::find_if (std::begin (swell_load::busyLoads), std::end (swell_load::busyLoads),
                                      [] (const swell_load::Load& l) { return l.notes == swell_load::Notes::storm; });
    const auto input = swell_load::synthesise (load.input, busySetting.rate, 0.3);
    OrboAudioProcessor p;
    p.prepareToPlay (busySetting.rate, busySetting.blockSize);
    swell_load::configure (p, load);
    swell_load::LoadMidi storm (swell_load::Notes::storm);

    using Chord = std::vector<float>;
    auto chordOf = [] (const float* intervals) { return Chord (intervals, intervals + ReverseSwell::maxIntervals); };
    Chord previous;
    int unchanged = 0, partial = 0;
    std::set<Chord> swellChords;

    play (p, input, busySetting.blockSize, &storm, [&] (int)
    {
        const auto chord = chordOf (p.reverseSwell.getIntervals());
        unchanged += chord == previous ? 1 : 0;
        partial += p.reverseSwell.getIntervalCount() < ReverseSwell::maxIntervals ? 1 : 0;
        previous = chord;

        for (int v = 0; v < ReverseSwell::numVoices; ++v)
            if (p.reverseSwell.getVoice (v).startDelay != SwellVoice::idleDelay)
                swellChords.insert (chordOf (p.reverseSwell.getVoice (v).recipe.intervals));
    });

    EXPECT_EQ (unchanged, 0);
    EXPECT_EQ (partial, 0);
    EXPECT_GE ((int) swellChords.size(), swell_load::hitsPerCluster);
    EXPECT_GT (p.rsTriggerCounter.load(), 0);
}

// The held loads keep the eight-interval chord in every block, after a new preparation too,
// and the clicks come at irregular places against the detector's hops.
TEST (SwellLoad, HeldLoadsKeepEightIntervals)
{
    for (const auto& load : swell_load::busyLoads)
    {
        if (load.notes != swell_load::Notes::held)
            continue;

        SCOPED_TRACE (load.name);
        const auto input = swell_load::synthesise (load.input, busySetting.rate, 0.3);
        OrboAudioProcessor p;
        swell_load::LoadMidi midi (load.notes);

        for (int pass = 0; pass < 2; ++pass)
        {
            p.prepareToPlay (busySetting.rate, busySetting.blockSize);
            swell_load::configure (p, load);
            int partial = 0;
            play (p, input, busySetting.blockSize, &midi,
                  [&] (int) { partial += p.reverseSwell.getIntervalCount() < ReverseSwell::maxIntervals ? 1 : 0; });
            EXPECT_EQ (partial, 0) << "pass " << pass;
        }
    }

    // Where the clicks start, counted within the detector's hop: many different places.
    const auto clicks = swell_load::synthesise (swell_load::Input::clicks, busySetting.rate, 2.0);
    const int hop = swell_load::detectorHop (busySetting.rate);
    std::set<int> places;
    for (int i = 1; i < clicks.getNumSamples(); ++i)
        if (clicks.getSample (0, i) != 0.0f && clicks.getSample (0, i - 1) == 0.0f)
            places.insert (i % hop);
    EXPECT_GT ((int) places.size(), 20);
}
