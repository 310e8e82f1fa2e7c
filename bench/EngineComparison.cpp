// This build's engine against an earlier revision's (ORBO_BENCH_BASELINE), side by side in one
// run on one machine: each engine is built into a module of its own (BenchEngine.cpp) and both
// play the same input at each block size, in turns of 4096 samples, each pass on fresh
// instances.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBO_BUILD_BENCHMARKS=ON
//         -DORBO_BUILD_PLUGIN=OFF -DORBO_BENCH_BASELINE=634d962
//   ninja -C build-bench orbo_engine_comparison && build-bench/bench/orbo_engine_comparison
//
// compare/<load>/<block>: the 16 s drum loop at 48 kHz, every hit firing a 1.4 s stereo swell
// (High latency, mix 0.8, probability 1), in Reverb mode, in Spectral mode with the "Major"
// chord, and in Spectral mode with the "Played (MIDI)" chord under notes that change every
// 50 ms at samples of their own. Six passes, alternating which engine's instance is made
// first and plays first; each engine's figure is its fastest pass, as times real time
// (baseline_x, current_x), and ratio is the geometric mean over the passes of the current
// engine's speed over the baseline's in that pass, which both played under the same
// conditions. The reported time is the current engine's fastest pass.
// In Reverb mode same_output says whether the two engines' outputs agree to the bit.

#include "BenchEngine.h"
#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int passes = 6;
using Clock = std::chrono::steady_clock;

// An engine module's calls, found by name in that module alone.
class EngineModule
{
public:
    explicit EngineModule (const char* path)
        : handle (dlopen (path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            throw std::runtime_error (std::string ("cannot load ") + path + ": " + dlerror());

        find (open, "orboBenchOpen");
        find (close, "orboBenchClose");
        find (create, "orboBenchCreate");
        find (destroy, "orboBenchDestroy");
        find (set, "orboBenchSet");
        find (prepare, "orboBenchPrepare");
        find (process, "orboBenchProcess");
        open();
    }

    ~EngineModule()
    {
        close();
        // Left loaded: JUCE's threads and atexit handlers may still reach into it.
    }

    decltype (&orboBenchOpen) open = nullptr;
    decltype (&orboBenchClose) close = nullptr;
    decltype (&orboBenchCreate) create = nullptr;
    decltype (&orboBenchDestroy) destroy = nullptr;
    decltype (&orboBenchSet) set = nullptr;
    decltype (&orboBenchPrepare) prepare = nullptr;
    decltype (&orboBenchProcess) process = nullptr;

private:
    template <typename Function>
    void find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (handle, name));
        if (function == nullptr)
            throw std::runtime_error (std::string ("no ") + name + " in the engine module");
    }

    void* handle;
};

// Opened and closed by main: JUCE's shut-down in a module needs its statics still there.
std::unique_ptr<EngineModule> baselineModule, currentModule;

EngineModule& baseline() { return *baselineModule; }
EngineModule& current()  { return *currentModule; }

struct Load
{
    const char* name;
    float mode;             // 0 Reverb, 1 Spectral
    float harmony;          // 5 "Major", 8 "Played (MIDI)"
    bool notes;             // the chord changes every 50 ms
};

constexpr Load loads[] = {
    { "reverb", 0.0f, 5.0f, false },
    { "spectral", 1.0f, 5.0f, false },
    { "spectral_played", 1.0f, 8.0f, true },
};

constexpr int blockSizes[] = { 1, 8, 64, 512, 4096 };

const juce::AudioBuffer<float>& drumLoop()
{
    static const auto loop = drumloop::synthesise (2, rate, 8, 120.0);
    return loop;
}

// Three notes from a chord of its own every 50 ms, placed off every block edge (odd samples),
// each let go at the next change: as a hand plays, not as a sequencer's grid.
std::vector<std::pair<int, OrboBenchEvent>> noteChanges (int length)
{
    std::vector<std::pair<int, OrboBenchEvent>> events;
    juce::Random random (20261213);
    int held[3] = { -1, -1, -1 };

    for (int at = 1201; at < length; at += 2400)
    {
        for (int& note : held)
        {
            if (note >= 0)
                events.push_back ({ at, { 0, 3, { 0x80, (unsigned char) note, 0 } } });
            note = 36 + random.nextInt (48);
            events.push_back ({ at, { 0, 3, { 0x90, (unsigned char) note, 100 } } });
        }
    }

    return events;
}

// One engine's instance playing the loop, a stretch of blocks at a time.
class Player
{
public:
    Player (EngineModule& m, const Load& load, int size, const std::vector<std::pair<int, OrboBenchEvent>>& e)
        : module (m), engine (m.create()), blockSize (size), events (e)
    {
        const std::pair<const char*, float> settings[] = {
            { ParamIDs::dynamics, 0.0f }, { ParamIDs::rsMode, load.mode }, { ParamIDs::rsLength, 1400.0f },
            { ParamIDs::latencyMode, 2.0f }, { ParamIDs::rsHarmony, load.harmony }, { ParamIDs::rsMix, 0.8f },
            { ParamIDs::probability, 1.0f },
        };

        for (const auto& [id, value] : settings)
            if (! module.set (engine, id, value))
                throw std::runtime_error (std::string ("no parameter ") + id);

        module.prepare (engine, rate, blockSize);
        audio.makeCopyOf (drumLoop());
        blockEvents.reserve (256);
    }

    ~Player() { module.destroy (engine); }

    // The blocks that start before `end`, timed.
    void playUntil (int end)
    {
        const int length = audio.getNumSamples();
        const auto started = Clock::now();

        for (; position < std::min (end, length); position += blockSize)
        {
            const int n = std::min (blockSize, length - position);
            float* channels[2] = { audio.getWritePointer (0, position), audio.getWritePointer (1, position) };

            blockEvents.clear();
            for (; next < events.size() && events[next].first < position + n; ++next)
            {
                blockEvents.push_back (events[next].second);
                blockEvents.back().position = events[next].first - position;
            }

            module.process (engine, channels, 2, n, blockEvents.data(), (int) blockEvents.size());
        }

        spent += std::chrono::duration<double> (Clock::now() - started).count();
    }

    double seconds() const { return spent; }
    const juce::AudioBuffer<float>& output() const { return audio; }

private:
    EngineModule& module;
    void* engine;
    const int blockSize;
    const std::vector<std::pair<int, OrboBenchEvent>>& events;
    juce::AudioBuffer<float> audio;
    std::vector<OrboBenchEvent> blockEvents;
    size_t next = 0;
    int position = 0;
    double spent = 0.0;
};

// Both engines play the loop in turns of 4096 samples (a whole number of blocks at every
// size), the one going first alternating, so that whatever else the machine does falls on
// both alike; each pass on fresh instances.
void compare (benchmark::State& state, Load load, int blockSize)
{
    constexpr int turn = 4096;
    const int length = drumLoop().getNumSamples();
    const auto events = load.notes ? noteChanges (length) : std::vector<std::pair<int, OrboBenchEvent>> {};
    const double seconds = length / rate;
    bool same = true;

    for (auto _ : state)
    {
        double fastestBaseline = 1.0e9, fastestCurrent = 1.0e9;
        double logRatios = 0.0;

        for (int p = 0; p < passes; ++p)
        {
            // Made in turns too: where an instance's buffers land in memory changes its speed
            // by a few per cent, and the one made first lands elsewhere than the other.
            std::optional<Player> base, cur;
            if (p % 2 == 0)
            {
                base.emplace (baseline(), load, blockSize, events);
                cur.emplace (current(), load, blockSize, events);
            }
            else
            {
                cur.emplace (current(), load, blockSize, events);
                base.emplace (baseline(), load, blockSize, events);
            }

            for (int end = turn, k = 0; end < length + turn; end += turn, ++k)
            {
                Player& first = (k + p) % 2 == 0 ? *base : *cur;
                Player& second = &first == &*base ? *cur : *base;
                first.playUntil (end);
                second.playUntil (end);
            }

            fastestBaseline = std::min (fastestBaseline, base->seconds());
            fastestCurrent = std::min (fastestCurrent, cur->seconds());
            logRatios += std::log (base->seconds() / cur->seconds());

            for (int c = 0; c < 2; ++c)
                same = same && std::memcmp (base->output().getReadPointer (c), cur->output().getReadPointer (c),
                                            sizeof (float) * (size_t) length) == 0;
        }

        state.SetIterationTime (fastestCurrent);
        state.counters["baseline_x"] = seconds / fastestBaseline;
        state.counters["current_x"] = seconds / fastestCurrent;
        state.counters["ratio"] = std::exp (logRatios / passes);
    }

    // Reverb swells draw no random number here, so the two engines' outputs can be compared:
    // 1 when they agree to the bit. (Spectral swells draw fresh phases in every instance.)
    if (load.mode == 0.0f)
        state.counters["same_output"] = same ? 1.0 : 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    for (const auto& load : loads)
        for (const int blockSize : blockSizes)
            benchmark::RegisterBenchmark ((std::string ("compare/") + load.name + "/" + std::to_string (blockSize)).c_str(),
                                          compare, load, blockSize)
                ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

    benchmark::Initialize (&argc, argv);

    // --baseline_module=PATH / --current_module=PATH: other engine modules, e.g. a copy of
    // this build's as its own baseline, to see what the comparison itself gives.
    const char* baselinePath = ORBO_BENCH_ENGINE_BASELINE;
    const char* currentPath = ORBO_BENCH_ENGINE_CURRENT;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        if (arg.rfind ("--baseline_module=", 0) == 0)
            baselinePath = argv[i] + std::strlen ("--baseline_module=");
        else if (arg.rfind ("--current_module=", 0) == 0)
            currentPath = argv[i] + std::strlen ("--current_module=");
    }

    std::printf ("baseline %s against %s\n", baselinePath, currentPath);
    baselineModule = std::make_unique<EngineModule> (baselinePath);
    currentModule = std::make_unique<EngineModule> (currentPath);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    currentModule.reset();
    baselineModule.reset();
    return 0;
}
