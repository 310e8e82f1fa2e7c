#pragma once

#include "CurvePoints.h"

#include <vector>

struct FactoryPreset
{
    const char* name;
    float thresholdDb;
    float sensitivity;
    float minIntervalMs;
    float loHz;
    float hiHz;
    bool rsEnable;
    int rsPreset;
    float rsLengthMs;
    float rsReverb;
    float rsMix;
    CurvePoints rsPoints;
    bool vsEnable;
    int vsPreset;
    float vsLengthMs;
    float vsIntensity;
    float vsMix;
    CurvePoints vsPoints;
    float outputGainDb;
    float dynamics;
};

// The eight factory presets, built on first use and shared by every instance.
const std::vector<FactoryPreset>& getFactoryPresets();
