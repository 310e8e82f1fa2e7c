#pragma once

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <array>
#include <cmath>
#include <vector>

// The loads the benchmarks time, and that a test checks really fire, render and cut swells.
//
// The drum loop's: 1.4 s swells at High latency, the "Major" chord, mix 0.8 and every hit
// firing; optionally the colour at 0.5 and a 200-8000 Hz swell band, and optionally Dynamics
// at 1, which lengthens the swells of the loop's dark hits past what fits the look-ahead, so
// they are made as long as their room and keep only the minimum lead for their render.
//
// The busy loads: the heaviest settings a user can choose for the same swells (every hop may
// fire, Dynamics and Mutation at 1, colour and band on) on inputs that fire many swells close
// together: clusters of dark hits, the drum loop, full-scale noise bursts, and the clusters
// under a storm of MIDI notes for the "Played (MIDI)" chord; and in Spectral mode with eight
// notes held for the "Played (MIDI)" chord (eight intervals, the costliest analysis) on the
// clusters, the noise bursts and clicks at irregular times.
namespace swell_load
{
struct RateAndBlock { double rate; int blockSize; };
constexpr RateAndBlock settings[] = { { 48000.0, 64 }, { 96000.0, 128 }, { 192000.0, 256 } };

// Blocks of about 0.67 ms from 44.1 kHz up, and of about 1.33 ms from 8 kHz up: powers of two
// where the rate is a multiple of 44.1 or 48 kHz (44.1 kHz takes 48 kHz's), otherwise the
// nearest whole size.
constexpr RateAndBlock shortBlocks[] = { { 44100.0, 32 }, { 48000.0, 32 }, { 88200.0, 64 }, { 96000.0, 64 },
                                         { 176400.0, 128 }, { 192000.0, 128 }, { 384000.0, 256 }, { 768000.0, 512 } };
// Below the blocks Orbo is made for, to say where it stops keeping real time: about 0.17 ms.
constexpr RateAndBlock tinyBlocks[] = { { 44100.0, 8 }, { 48000.0, 8 }, { 88200.0, 16 }, { 96000.0, 16 }, { 176400.0, 32 },
                                        { 192000.0, 32 }, { 384000.0, 64 }, { 768000.0, 128 } };
constexpr RateAndBlock longBlocks[] = { { 8000.0, 11 }, { 16000.0, 21 }, { 22050.0, 29 }, { 44100.0, 64 }, { 48000.0, 64 },
                                        { 96000.0, 128 }, { 192000.0, 256 }, { 384000.0, 512 }, { 768000.0, 1024 } };

inline void setParameter (OrboAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void configure (OrboAudioProcessor& p, float mode, bool colourAndBand, bool cut = false)
{
    setParameter (p, ParamIDs::dynamics, cut ? 1.0f : 0.0f);
    setParameter (p, ParamIDs::rsMode, mode);
    setParameter (p, ParamIDs::rsLength, 1400.0f);
    setParameter (p, ParamIDs::latencyMode, 2.0f);
    setParameter (p, ParamIDs::rsHarmony, 5.0f);
    setParameter (p, ParamIDs::rsMix, 0.8f);
    setParameter (p, ParamIDs::probability, 1.0f);

    if (colourAndBand)
    {
        setParameter (p, ParamIDs::rsColor, 0.5f);
        setParameter (p, ParamIDs::rsLoHz, 200.0f);
        setParameter (p, ParamIDs::rsHiHz, 8000.0f);
    }
}

//==============================================================================
enum class Input { clusters, drumLoop, noiseBursts, clicks };

// The MIDI a load plays: none, a storm of notes, or eight notes held throughout.
enum class Notes { none, storm, held };

struct Load
{
    const char* name;
    Input input;
    float mode;         // 0 Reverb, 1 Spectral
    Notes notes;        // with notes, the chord is "Played (MIDI)"
};

constexpr Load busyLoads[] = {
    { "cluster/reverb",    Input::clusters,    0.0f, Notes::none },
    { "cluster/spectral",  Input::clusters,    1.0f, Notes::none },
    { "drumloop/reverb",   Input::drumLoop,    0.0f, Notes::none },
    { "drumloop/spectral", Input::drumLoop,    1.0f, Notes::none },
    { "noise/reverb",      Input::noiseBursts, 0.0f, Notes::none },
    { "noise/spectral",    Input::noiseBursts, 1.0f, Notes::none },
    { "notes/spectral",    Input::clusters,    1.0f, Notes::storm },
    { "held8/cluster",     Input::clusters,    1.0f, Notes::held },
    { "held8/noise",       Input::noiseBursts, 1.0f, Notes::held },
    { "held8/clicks",      Input::clicks,      1.0f, Notes::held },
};

constexpr int playedHarmony = 8;

inline void configure (OrboAudioProcessor& p, const Load& load)
{
    configure (p, load.mode, true, true);
    setParameter (p, ParamIDs::minInterval, 1.0f);
    setParameter (p, ParamIDs::threshold, -60.0f);
    setParameter (p, ParamIDs::sensitivity, 1.0f);
    setParameter (p, ParamIDs::mutation, 1.0f);

    if (load.notes != Notes::none)
        setParameter (p, ParamIDs::rsHarmony, (float) playedHarmony);
}

// The detector analyses every hop of this many samples, counted from the first one processed.
inline int detectorHop (double rate)
{
    OnsetDetector detector;
    detector.prepare (rate);
    return detector.getHopSize();
}

constexpr int hitsPerCluster = 5;

// About 120 ms, in whole hops, so that every cluster meets the hops alike.
inline int clusterPeriod (double rate)
{
    const int hop = detectorHop (rate);
    return (int) std::round (0.12 * rate / hop) * hop;
}

// Five dark hits one detector hop apart, each at the start of its hop: one cycle of a
// Hann-windowed sine half a hop long (375 Hz at 48 kHz), a thump whose energy the detector
// sees rise in its own hop, each half as loud again as the one before, so that each hit
// fires once. Their brightness is low, so Dynamics 1 lengthens their swells past the
// look-ahead and they are cut.
inline juce::AudioBuffer<float> clusters (double rate, int samples)
{
    const int hop = detectorHop (rate);
    const int period = clusterPeriod (rate);
    const int length = hop / 2;
    juce::AudioBuffer<float> out (2, samples);
    out.clear();

    for (int cluster = 0; cluster < samples; cluster += period)
    {
        for (int hit = 0; hit < hitsPerCluster; ++hit)
        {
            // Each louder than the one before, or the frame that holds them all would show
            // too little new to tell a later hit from the earlier ones.
            const double amplitude = 0.2 * std::pow (1.5, hit);

            for (int i = 0, at = cluster + hit * hop; i < length && at + i < samples; ++i)
            {
                const double x = juce::MathConstants<double>::twoPi * (i + 0.5) / length;
                const auto v = (float) (amplitude * std::sin (x) * (0.5 - 0.5 * std::cos (x)));
                out.setSample (0, at + i, v);
                out.setSample (1, at + i, v);
            }
        }
    }

    return out;
}

// Full-scale white noise, 20 ms in every 120 ms, each channel its own: the loudest input there
// is, bright, so its swells are long and not cut. A burst fires at most of its hops, five or
// six swells; more than the eight voices would take every voice before it is heard.
inline juce::AudioBuffer<float> noiseBursts (double rate, int samples)
{
    const int period = (int) std::round (0.12 * rate);
    const int burst = (int) std::round (0.02 * rate);
    juce::AudioBuffer<float> out (2, samples);
    out.clear();
    juce::Random random (20261214);

    for (int i = 0; i < samples; ++i)
        if (i % period < burst)
            for (int c = 0; c < 2; ++c)
                out.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    return out;
}

// Clicks at irregular times, unrelated to the detector's hops: each a 1 ms burst of decaying
// noise at 0.1 to 1, 4 to 60 ms after the one before (about 30 a second), so that some come
// in runs closer than a hop and most fire a swell.
inline juce::AudioBuffer<float> clicks (double rate, int samples)
{
    const int length = (int) std::round (0.001 * rate);
    juce::AudioBuffer<float> out (2, samples);
    out.clear();
    juce::Random random (20261216);

    for (int at = (int) std::round (0.01 * rate); at < samples;
         at += (int) std::round ((0.004 + 0.056 * random.nextDouble()) * rate))
    {
        const float amplitude = 0.1f + 0.9f * random.nextFloat();

        for (int i = 0; i < length && at + i < samples; ++i)
        {
            const float decay = amplitude * (float) std::exp (-5.0 * i / length);
            for (int c = 0; c < 2; ++c)
                out.setSample (c, at + i, decay * (random.nextFloat() * 2.0f - 1.0f));
        }
    }

    return out;
}

// Synthesised at the rate itself, so that hits, bursts and hops keep their durations.
inline juce::AudioBuffer<float> synthesise (Input input, double rate, double seconds)
{
    const int samples = (int) std::round (seconds * rate);

    if (input == Input::clusters)
        return clusters (rate, samples);

    if (input == Input::noiseBursts)
        return noiseBursts (rate, samples);

    if (input == Input::clicks)
        return clicks (rate, samples);

    auto loop = drumloop::synthesise (2, rate, (int) std::ceil (seconds / 2.0), 120.0);
    loop.setSize (2, samples, true);
    return loop;
}

// Twelve notes held at a time, all let go and a new twelve held every block, so that the
// "Played (MIDI)" chord (the held notes above the lowest, at most eight) changes every block.
// The blocks' messages are made once, ahead of the audio thread, and repeat every 31 blocks:
// a prime, so that hits a whole number of blocks apart still meet every chord.
class NoteStorm
{
public:
    static constexpr int notesHeld = 12;
    static constexpr int chords = 31;

    NoteStorm()
    {
        juce::Random random (20261215);
        std::array<std::array<int, notesHeld>, chords> held {};

        for (auto& chord : held)
        {
            std::array<bool, 128> taken {};

            for (auto& note : chord)
            {
                do
                    note = 24 + random.nextInt (72);
                while (taken[(size_t) note]);

                taken[(size_t) note] = true;
            }
        }

        for (int c = 0; c < chords; ++c)
        {
            for (const int note : held[(size_t) ((c + chords - 1) % chords)])
                messages[(size_t) c].addEvent (juce::MidiMessage::noteOff (1, note), 0);
            for (const int note : held[(size_t) c])
                messages[(size_t) c].addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        }
    }

    juce::MidiBuffer& forBlock (int index) { return messages[(size_t) (index % chords)]; }

private:
    std::array<juce::MidiBuffer, chords> messages;
};

// Each block's MIDI for a load. The held notes come with the first block (a preparation lets
// go of every note), and give eight intervals spread over two and a half octaves.
class LoadMidi
{
public:
    explicit LoadMidi (Notes loadNotes) : notes (loadNotes)
    {
        for (const int note : { 36, 43, 48, 52, 55, 60, 64, 67 })
            held.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    }

    juce::MidiBuffer& forBlock (int index)
    {
        if (notes == Notes::storm)
            return storm.forBlock (index);
        return notes == Notes::held && index == 0 ? held : none;
    }

private:
    Notes notes;
    NoteStorm storm;
    juce::MidiBuffer held, none;
};
} // namespace swell_load
