#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a window's repaints reaching the screen where the display's vertical blank never
// comes. JUCE 7 on Windows holds every repaint until the next vertical blank, which it waits
// for through DXGI; under Wine (8.0) that wait is a stub that always fails, so nothing the
// window asks to redraw is drawn, and only what the system itself exposes is painted: a
// resized window keeps its old picture, meters stand still. While no vertical blank arrives,
// this flushes the pending repaints itself a few dozen times a second; otherwise it does
// nothing.
class RepaintPump : private juce::Timer
{
public:
    explicit RepaintPump (juce::Component& window);
    ~RepaintPump() override;

    static constexpr int intervalMs = 20;

private:
    void timerCallback() override;

    juce::Component& window;
    juce::VBlankAttachment vblank;
    bool vblankSinceLastTick = false;
};
