#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <array>
#include <vector>

// A host's stereo, 32-bit process() call for blocks of one size, as a device callback makes
// it: the buffers it hands over and the ProcessData that points at them and at the block's
// parameter changes. Points into itself, so it stays where it was made.
struct StereoProcessCall
{
    StereoProcessCall (int blockSize, Steinberg::Vst::IParameterChanges* changes)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            in[c].resize ((size_t) blockSize);
            out[c].resize ((size_t) blockSize);
            inPointers[c] = in[c].data();
            outPointers[c] = out[c].data();
        }

        inputBus.numChannels = 2;
        inputBus.channelBuffers32 = inPointers.data();
        outputBus.numChannels = 2;
        outputBus.channelBuffers32 = outPointers.data();

        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = changes;
    }

    StereoProcessCall (const StereoProcessCall&) = delete;
    StereoProcessCall& operator= (const StereoProcessCall&) = delete;

    std::array<std::vector<float>, 2> in, out;
    std::array<float*, 2> inPointers {}, outPointers {};
    Steinberg::Vst::AudioBusBuffers inputBus {}, outputBus {};
    Steinberg::Vst::ProcessData data {};
};
