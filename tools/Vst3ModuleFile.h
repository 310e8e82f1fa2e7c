#pragma once

#include <juce_core/juce_core.h>

// What to hand JUCE's VST3 host for a plug-in at the given path. JUCE 7.0.5 on Windows scans
// only the module file inside a bundle (Contents/x86_64-win/NAME.vst3), not the bundle
// folder; elsewhere, and for a path that already names the module, the path as it is.
inline juce::File vst3ModuleFile (const juce::File& plugin)
{
   #if JUCE_WINDOWS
    const auto module = plugin.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (plugin.getFileName());

    if (plugin.isDirectory() && module.existsAsFile())
        return module;
   #endif

    return plugin;
}
