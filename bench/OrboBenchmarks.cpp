// The audio thread's heaviest work against the real-time budget, next to two anchors measured
// in the same run so that figures from different machines can be compared:
//   costliestBlock: every block of the 8-bar drum loop timed, every hit firing a 1.4 s stereo
//                   swell; the costliest block as a fraction of its own duration
//                   (block_fraction), at 48 kHz / 64, 96 kHz / 128 and 192 kHz / 256;
//                   "cut": Dynamics 1, so that the dark hits' swells are cut to their room;
//                   at_s and renders_pending tell which block that was: where it starts in the
//                   loop, and how many swells still had their reverb or freeze to render
//                   after it (with one pending, the block did its share of that render);
//                   over_0.25, over_0.5 and over_1: the blocks that cost more than that share
//                   of their duration;
//   swells/<load>/<mode>/<block>/<rate>/<size>: the same figures for the busy loads of
//                   SwellLoad.h (cluster, drumloop, noise, notes, and held8: eight notes held
//                   on clusters, noise and irregular clicks), 4.5 s of input synthesised at
//                   the rate, every block timed (the first 1.5 s fill the look-ahead with
//                   swells in flight), in blocks of about 0.17 and 0.67 ms (44.1 kHz up) and
//                   1.33 ms (8 kHz up); one repetition unless --benchmark_repetitions says more;
//   stream:         processBlock over the whole loop at 48 kHz in blocks of 512, as times real
//                   time (x_real_time);
//   anchors:        juce::Reverb on 1 s of stereo 48 kHz; 132 aligned complex-to-real
//                   2048-point inverse transforms;
//   memory:         heap memory held per extra prepared stereo instance at 48 and 192 kHz
//                   (heap_mb).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBO_BUILD_BENCHMARKS=ON -DORBO_BUILD_PLUGIN=OFF
//   ninja -C build-bench orbo_benchmarks && build-bench/bench/orbo_benchmarks
//
// A subset, with the anchors: --benchmark_filter='^(swells/cluster/|anchor)' (one load),
// '^(swells/.*/768kHz/|anchor)' (one rate), '^(swells/.*/0.67ms/|anchor)' (one block duration).

#include "SwellLoad.h"
#include "engine/dsp/RealFft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
using Clock = std::chrono::steady_clock;

using swell_load::configure;
using swell_load::settings;

// On a shared machine the least time (for a speed, the most) of several runs is the figure
// least disturbed by other work.
double least (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
double most (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

const juce::AudioBuffer<float>& drumLoop (double loopRate = rate)
{
    static const juce::AudioBuffer<float> loops[] = {
        drumloop::synthesise (2, 48000.0, 8, 120.0),
        drumloop::synthesise (2, 96000.0, 8, 120.0),
        drumloop::synthesise (2, 192000.0, 8, 120.0),
    };
    return loops[loopRate > 144000.0 ? 2 : (loopRate > 72000.0 ? 1 : 0)];
}

void processBlockAt (OrboAudioProcessor& p, juce::AudioBuffer<float>& block, int start, double loopRate = rate)
{
    static juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, drumLoop (loopRate), c, start, block.getNumSamples());
    p.processBlock (block, midi);
}

// Swells whose reverb or freeze is not complete yet (read between timed blocks).
int pendingRenders (const OrboAudioProcessor& p)
{
    int n = 0;
    for (int v = 0; v < ReverseSwell::numVoices; ++v)
        n += p.reverseSwell.isRendering (v) ? 1 : 0;
    return n;
}

// Per iteration: three passes over the whole input, each prepared afresh, every block timed;
// a block's time is its fastest of the three (the least disturbed by other work on the
// machine), and the figure is the costliest block against its own duration. The load's MIDI,
// when given, brings each block its notes.
void timeEveryBlock (benchmark::State& state, OrboAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                     swell_load::RateAndBlock setting, swell_load::LoadMidi* loadMidi = nullptr)
{
    const int blockSize = setting.blockSize;
    const int blocks = input.getNumSamples() / blockSize;
    const double duration = (double) blockSize / setting.rate;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer noMidi;
    std::vector<double> fastest ((size_t) blocks);
    std::vector<int> pendingAfter ((size_t) blocks);

    double total = 0.0;
    int costliestIndex = 0;

    for (auto _ : state)
    {
        std::fill (fastest.begin(), fastest.end(), 1.0e9);

        for (int pass = 0; pass < 3; ++pass)
        {
            processor.prepareToPlay (setting.rate, blockSize);

            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, input, c, b * blockSize, blockSize);
                auto& midi = loadMidi != nullptr ? loadMidi->forBlock (b) : noMidi;

                const auto started = Clock::now();
                processor.processBlock (block, midi);
                const double spent = std::chrono::duration<double> (Clock::now() - started).count();
                fastest[(size_t) b] = std::min (fastest[(size_t) b], spent);
                pendingAfter[(size_t) b] = pendingRenders (processor);
            }
        }

        const auto costliest = std::max_element (fastest.begin(), fastest.end());
        costliestIndex = (int) (costliest - fastest.begin());
        state.SetIterationTime (*costliest);
        total += *costliest;
    }

    if (std::getenv ("ORBO_BENCH_DUMP") != nullptr)
    {
        std::vector<int> order ((size_t) blocks);
        for (int b = 0; b < blocks; ++b) order[(size_t) b] = b;
        std::sort (order.begin(), order.end(), [&] (int a, int b) { return fastest[(size_t) a] > fastest[(size_t) b]; });
        double median = 0.0; { auto f = fastest; std::nth_element (f.begin(), f.begin() + blocks / 2, f.end()); median = f[(size_t) blocks / 2]; }
        std::fprintf (stderr, "median %.4f\n", median / duration);
        for (int k = 0; k < 12 && k < blocks; ++k)
        {
            const int b = order[(size_t) k];
            std::fprintf (stderr, "block %d at %.4f s: %.4f pending %d->%d\n", b, b * duration, fastest[(size_t) b] / duration,
                          b > 0 ? pendingAfter[(size_t) b - 1] : 0, pendingAfter[(size_t) b]);
        }
    }

    state.counters["block_fraction"] = total / (double) state.iterations() / duration;
    state.counters["at_s"] = costliestIndex * duration;
    state.counters["renders_pending"] = pendingAfter[(size_t) costliestIndex];

    const std::pair<const char*, double> shares[] = { { "over_0.25", 0.25 }, { "over_0.5", 0.5 }, { "over_1", 1.0 } };

    for (const auto& nameAndShare : shares)
    {
        const double share = nameAndShare.second;   // a plain name: the lambda captures it
        state.counters[nameAndShare.first] = (double) std::count_if (fastest.begin(), fastest.end(),
                                                                     [&] (double t) { return t > share * duration; });
    }
}

void costliestBlock (benchmark::State& state)
{
    const auto setting = settings[state.range (0)];
    OrboAudioProcessor processor;
    processor.prepareToPlay (setting.rate, setting.blockSize);
    configure (processor, (float) state.range (1), state.range (2) != 0, state.range (3) != 0);
    timeEveryBlock (state, processor, drumLoop (setting.rate), setting);
}

// 4.5 s of the load's input at the setting's rate.
void busyLoad (benchmark::State& state, swell_load::Load load, swell_load::RateAndBlock setting)
{
    const auto input = swell_load::synthesise (load.input, setting.rate, 4.5);
    swell_load::LoadMidi midi (load.notes);
    OrboAudioProcessor processor;
    processor.prepareToPlay (setting.rate, setting.blockSize);
    configure (processor, load);
    timeEveryBlock (state, processor, input, setting, &midi);
}

void registerBusyLoads()
{
    for (const auto& load : swell_load::busyLoads)
    {
        auto add = [&load] (const char* duration, const auto& table)
        {
            for (const auto setting : table)
            {
                const auto name = juce::String ("swells/") + load.name + "/" + duration + "/"
                                + juce::String (setting.rate / 1000.0) + "kHz/" + juce::String (setting.blockSize);

                benchmark::RegisterBenchmark (name.toRawUTF8(), busyLoad, load, setting)
                    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)
                    ->ComputeStatistics ("min", least);
            }
        };

        add ("0.17ms", swell_load::tinyBlocks);
        add ("0.67ms", swell_load::shortBlocks);
        add ("1.33ms", swell_load::longBlocks);
    }
}

// The whole loop in blocks of 512.
void stream (benchmark::State& state)
{
    const auto mode = (float) state.range (0);
    constexpr int blockSize = 512;

    OrboAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    configure (processor, mode, false);
    juce::AudioBuffer<float> block (2, blockSize);
    const int blocks = drumLoop().getNumSamples() / blockSize;

    double spent = 0.0;

    for (auto _ : state)
    {
        const auto started = Clock::now();
        for (int b = 0; b < blocks; ++b)
            processBlockAt (processor, block, b * blockSize);
        benchmark::ClobberMemory();
        spent += std::chrono::duration<double> (Clock::now() - started).count();
    }

    state.counters["x_real_time"] = (double) state.iterations() * blocks * blockSize / rate / spent;
}

void anchorJuceReverb (benchmark::State& state)
{
    juce::Reverb reverb;
    reverb.setSampleRate (rate);
    juce::AudioBuffer<float> audio (2, (int) rate);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, random.nextFloat() - 0.5f);

    for (auto _ : state)
    {
        reverb.processStereo (audio.getWritePointer (0), audio.getWritePointer (1), audio.getNumSamples());
        benchmark::ClobberMemory();
    }
}

void anchorInverseTransforms (benchmark::State& state)
{
    RealFft fft;
    fft.prepare (11);
    juce::Random random (1);
    std::vector<RealFft::Complex> spectrum ((size_t) fft.getNumBins());
    for (auto& bin : spectrum)
        bin = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };

    for (auto _ : state)
    {
        for (int t = 0; t < 132; ++t)
        {
            // The inverse overwrites its input.
            std::copy (spectrum.begin(), spectrum.end(), fft.getSpectrum());
            fft.inverse();
        }

        benchmark::DoNotOptimize (fft.getSignal()[0]);
    }
}

// Heap bytes in use (small blocks and mapped ones), in megabytes: every buffer an instance
// holds counts, touched or not, and memory freed by an earlier run does not hide it.
double heapMegabytes()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Memory held by each of eight more prepared stereo instances that have played.
void memoryPerInstance (benchmark::State& state)
{
    const double instanceRate = (double) state.range (0);
    std::vector<std::unique_ptr<OrboAudioProcessor>> instances;
    juce::AudioBuffer<float> block (2, 512);
    double perInstance = 0.0;

    auto addInstance = [&]
    {
        instances.push_back (std::make_unique<OrboAudioProcessor>());
        instances.back()->prepareToPlay (instanceRate, 512);
        for (int b = 0; b < 200; ++b)
            processBlockAt (*instances.back(), block, b * 512, instanceRate);
    };

    addInstance();

    for (auto _ : state)
    {
        const double before = heapMegabytes();
        for (int i = 0; i < 8; ++i)
            addInstance();
        perInstance = (heapMegabytes() - before) / 8.0;

        state.PauseTiming();
        instances.resize (1);
        state.ResumeTiming();
    }

    state.counters["heap_mb"] = perInstance;
}
} // namespace

BENCHMARK (costliestBlock)->ArgNames ({ "setting", "spectral", "colour_band", "cut" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)
    ->Repetitions (3)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (stream)->ArgName ("spectral")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("max", most)->ReportAggregatesOnly (true);
BENCHMARK (anchorJuceReverb)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (anchorInverseTransforms)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (memoryPerInstance)->ArgName ("rate")->Arg (48000)->Arg (192000)
    ->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    registerBusyLoads();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
