// Cost of the audio thread's heaviest work, as a fraction of the real-time budget:
//   swell render: render time / the duration of one audio block (a swell is rendered whole
//                 inside the block in which its hit is detected);
//   processBlock: processing time / the duration of the audio processed.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBO_BUILD_BENCHMARKS=ON
//   ninja -C build-bench orbo_benchmarks && build-bench/bench/orbo_benchmarks

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"
#include "engine/dsp/LatencyDelayLine.h"
#include "engine/dsp/ReverseSwell.h"
#include "tools/DrumLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double rate = 48000.0;

// Wall time of the timed section, as a fraction of the audio time it had to keep up with.
struct BudgetMeter
{
    void add (std::chrono::steady_clock::duration d) { spent += d; }

    void report (benchmark::State& state, double budgetSecondsPerIteration) const
    {
        const double seconds = std::chrono::duration<double> (spent).count();
        state.counters["budget_fraction"] = seconds / ((double) state.iterations() * budgetSecondsPerIteration);
    }

    std::chrono::steady_clock::duration spent {};
};

void setParameter (OrboAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// One 1.4 s stereo swell at 48 kHz, rendered into its voice; the budget is one block of 512.
void swellRender (benchmark::State& state)
{
    const auto mode = (float) state.range (0);
    ReverseSwell swell;
    swell.prepare (rate, 2);

    std::array<bool, 128> held {};
    swell.setParameters (1.0f, 0.0f, 1400.0f, 0.6f, 1.0f, 20.0f, 20000.0f, mode, 0.5f, 5.0f,
                         1.0f, 0.0f, 0.0f, held);

    LatencyDelayLine history;
    history.prepare (2, (int) (1.5 * rate));
    auto loop = drumloop::synthesise (2, rate, 1, 120.0);
    juce::AudioBuffer<float> block (2, 512);
    block.copyFrom (0, 0, loop, 0, 0, 512);
    block.copyFrom (1, 0, loop, 1, 0, 512);
    history.process (loop);

    const int latency = (int) (1.5 * rate);

    BudgetMeter meter;

    for (auto _ : state)
    {
        swell.resetVoices();
        const auto start = std::chrono::steady_clock::now();
        swell.trigger (-3000, latency, 512, 1.0f, 0.5f, 1.0f, history, block);   // the capture has arrived
        benchmark::ClobberMemory();
        meter.add (std::chrono::steady_clock::now() - start);
    }

    meter.report (state, 512.0 / rate);
}

// processBlock over a synthesised drum loop; the budget is the loop's own duration.
void processLoop (benchmark::State& state)
{
    const auto mode = (float) state.range (0);
    const int blockSize = (int) state.range (1);

    OrboAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    setParameter (processor, ParamIDs::rsMode, mode);
    setParameter (processor, ParamIDs::rsMix, 0.8f);
    setParameter (processor, ParamIDs::rsHarmony, 5.0f);

    const auto loop = drumloop::synthesise (2, rate, 2, 120.0);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    BudgetMeter meter;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();

        for (int start = 0; start + blockSize <= loop.getNumSamples(); start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, loop, c, start, blockSize);
            processor.processBlock (block, midi);
        }

        benchmark::ClobberMemory();
        meter.add (std::chrono::steady_clock::now() - started);
    }

    meter.report (state, (loop.getNumSamples() / blockSize) * blockSize / rate);
}
} // namespace

BENCHMARK (swellRender)->ArgName ("spectral")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (processLoop)->ArgNames ({ "spectral", "block" })
    ->Args ({ 0, 64 })->Args ({ 0, 512 })->Args ({ 1, 64 })->Args ({ 1, 512 })
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
