#pragma once

// The calls through which orbo_engine_comparison drives an engine built into a module of its
// own (BenchEngine.cpp, linked with the engine of one revision): C names and plain types, so
// that two such modules, each with its own JUCE, load side by side in one process.
extern "C"
{
struct OrboBenchEvent
{
    int position;               // inside the block
    int size;                   // 1 to 3
    unsigned char bytes[3];
};

// Around every other call: JUCE's start-up and shut-down inside the module.
void orboBenchOpen();
void orboBenchClose();

void* orboBenchCreate();
void orboBenchDestroy (void* engine);

// A parameter by its ID, in its own units (a choice by index). False when there is none.
bool orboBenchSet (void* engine, const char* id, float value);

void orboBenchPrepare (void* engine, double sampleRate, int maxBlock);

// One block, processed in place; at most 256 events.
void orboBenchProcess (void* engine, float* const* channels, int numChannels, int numSamples,
                       const OrboBenchEvent* events, int numEvents);
}
