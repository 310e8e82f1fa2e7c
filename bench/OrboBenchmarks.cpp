// The audio thread's heaviest work against the real-time budget, next to two anchors measured
// in the same run so that figures from different machines can be compared:
//   firingBlock: the costliest block around a hit that fires a 1.4 s stereo swell at 48 kHz,
//                as a fraction of one 256-sample block's duration (block_fraction);
//   stream:      processBlock over the whole 8-bar drum loop with 1.4 s swells, as times real
//                time (x_real_time);
//   anchors:     juce::Reverb on 1 s of stereo 48 kHz; 132 aligned complex-to-real 2048-point
//                inverse transforms;
//   memory:      resident memory per extra prepared instance at 48 kHz stereo (rss_mb).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBO_BUILD_BENCHMARKS=ON -DORBO_BUILD_PLUGIN=OFF
//   ninja -C build-bench orbo_benchmarks && build-bench/bench/orbo_benchmarks

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"
#include "engine/dsp/RealFft.h"
#include "tools/DrumLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
using Clock = std::chrono::steady_clock;

void setParameter (OrboAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Defaults, with 1.4 s swells at High latency and the "Major" chord; optionally the colour at
// 0.5 and a 200-8000 Hz swell band.
void configure (OrboAudioProcessor& p, float mode, bool colourAndBand)
{
    setParameter (p, ParamIDs::rsMode, mode);
    setParameter (p, ParamIDs::rsLength, 1400.0f);
    setParameter (p, ParamIDs::latencyMode, 2.0f);
    setParameter (p, ParamIDs::rsHarmony, 5.0f);

    if (colourAndBand)
    {
        setParameter (p, ParamIDs::rsColor, 0.5f);
        setParameter (p, ParamIDs::rsLoHz, 200.0f);
        setParameter (p, ParamIDs::rsHiHz, 8000.0f);
    }
}

const juce::AudioBuffer<float>& drumLoop()
{
    static const auto loop = drumloop::synthesise (2, rate, 8, 120.0);
    return loop;
}

void processBlockAt (OrboAudioProcessor& p, juce::AudioBuffer<float>& block, int start)
{
    static juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, drumLoop(), c, start, block.getNumSamples());
    p.processBlock (block, midi);
}

// Per iteration: prepare afresh, play the loop untimed up to a little before the fifth hit
// that fires a swell, then time each block from there until a few blocks after it fired and
// keep the costliest.
void firingBlock (benchmark::State& state)
{
    const auto mode = (float) state.range (0);
    const bool colourAndBand = state.range (1) != 0;
    constexpr int blockSize = 256;

    OrboAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    configure (processor, mode, colourAndBand);
    juce::AudioBuffer<float> block (2, blockSize);

    int firing = -1;
    for (int b = 0; firing < 0 && (b + 1) * blockSize <= drumLoop().getNumSamples(); ++b)
    {
        processBlockAt (processor, block, b * blockSize);
        if (processor.rsTriggerCounter.load() == 5)
            firing = b;
    }

    if (firing < 0)
    {
        state.SkipWithError ("no swell fired");
        return;
    }

    double total = 0.0;

    for (auto _ : state)
    {
        processor.prepareToPlay (rate, blockSize);

        for (int b = 0; b < firing - 4; ++b)
            processBlockAt (processor, block, b * blockSize);

        double costliest = 0.0;
        for (int b = firing - 4; b <= firing + 4; ++b)
        {
            const auto started = Clock::now();
            processBlockAt (processor, block, b * blockSize);
            costliest = std::max (costliest, std::chrono::duration<double> (Clock::now() - started).count());
        }

        state.SetIterationTime (costliest);
        total += costliest;
    }

    state.counters["block_fraction"] = total / (double) state.iterations() / ((double) blockSize / rate);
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

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * 4096.0 / (1024.0 * 1024.0);
}

// Resident memory added by each of eight more prepared stereo instances that have played.
void memoryPerInstance (benchmark::State& state)
{
    std::vector<std::unique_ptr<OrboAudioProcessor>> instances;
    juce::AudioBuffer<float> block (2, 512);
    double perInstance = 0.0;

    auto addInstance = [&]
    {
        instances.push_back (std::make_unique<OrboAudioProcessor>());
        instances.back()->prepareToPlay (rate, 512);
        for (int b = 0; b < 200; ++b)
            processBlockAt (*instances.back(), block, b * 512);
    };

    addInstance();

    for (auto _ : state)
    {
        const double before = residentMegabytes();
        for (int i = 0; i < 8; ++i)
            addInstance();
        perInstance = (residentMegabytes() - before) / 8.0;

        state.PauseTiming();
        instances.resize (1);
        state.ResumeTiming();
    }

    state.counters["rss_mb"] = perInstance;
}
} // namespace

// On a shared machine the least of five runs is the figure least disturbed by other work.
double least (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

BENCHMARK (firingBlock)->ArgNames ({ "spectral", "colour_band" })
    ->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 })->Args ({ 1, 1 })
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (40)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (stream)->ArgName ("spectral")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (anchorJuceReverb)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (anchorInverseTransforms)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ComputeStatistics ("min", least)->ReportAggregatesOnly (true);
BENCHMARK (memoryPerInstance)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
