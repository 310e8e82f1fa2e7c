/*
 * Every 16 ms tick records the processor's output level, and whether each module's trigger counter
 * moved since the last tick, into three rings of historyLength slots that share one write index.
 * paint reads the rings from writeIndex onward, oldest on the left, and draws red and green bars
 * for fires under a level band mirrored about the centre line. ticksSinceShownReading lets the
 * timer stop repainting once no slot would draw anything. When processing stops, all three rings
 * are cleared at once and drawn blank a single time.
 */
#include "OnsetVisualizer.h"

#include "OrboFonts.h"

OnsetVisualizer::OnsetVisualizer (OrboAudioProcessor& processorToWatch)
    : processor (processorToWatch)
{
    startTimer (pollIntervalMs);
}

OnsetVisualizer::~OnsetVisualizer()
{
    // Stops the ticks before the members that the callback reads are destroyed.
    stopTimer();
}

void OnsetVisualizer::timerCallback()
{
    // A fire is a change of the counter, however many onsets one tick swallowed.
    const auto rsCount = processor.rsTriggerCounter.load();
    const auto vsCount = processor.vsTriggerCounter.load();

    // While stopped, the counters are still copied, so triggers counted during the pause do not
    // show as a fire on the first tick after processing resumes.
    if (! processing.blocksArriving())
    {
        lastRsTriggerCount = rsCount;
        lastVsTriggerCount = vsCount;

        // The host stopped: what the rings hold goes at once, in one last drawing.
        if (ticksSinceShownReading < historyLength)
        {
            levelHistory.fill (0.0f);
            rsFireHistory.fill (0.0f);
            vsFireHistory.fill (0.0f);
            // Marking the rings empty makes later stopped ticks skip both the clear and the
            // repaint.
            ticksSinceShownReading = historyLength;
            repaint();
        }

        return;
    }

    // w is the oldest slot, which is now overwritten; after the wrap below it holds the newest
    // reading and writeIndex names the next-oldest, e.g. w = 239 sets writeIndex to 0.
    const auto w = writeIndex;

    levelHistory[(size_t) w] = processor.outputLevel.load();
    rsFireHistory[(size_t) w] = 0.0f;
    vsFireHistory[(size_t) w] = 0.0f;

    // An inequality test, not a difference: a jump of several onsets, or a counter that wrapped,
    // still gives one bar of value 1.
    if (rsCount != lastRsTriggerCount)
    {
        rsFireHistory[(size_t) w] = 1.0f;
        lastRsTriggerCount = rsCount;
    }

    if (vsCount != lastVsTriggerCount)
    {
        vsFireHistory[(size_t) w] = 1.0f;
        lastVsTriggerCount = vsCount;
    }

    writeIndex = (w + 1) % historyLength;

    // While the rings hold nothing that draws, a tick leaves the picture as it was.
    const bool hadSomethingShown = ticksSinceShownReading < historyLength;
    // These are the same tests paint uses, so shows is true exactly when this slot draws; a
    // negative or NaN level counts as nothing.
    const bool shows = levelHistory[(size_t) w] > 0.0f || rsFireHistory[(size_t) w] > 0.004f
                       || vsFireHistory[(size_t) w] > 0.004f;

    // Capped at historyLength: the tick that reaches 240 still repaints, because hadSomethingShown
    // was true, and ticks after that stop repainting until something shows.
    ticksSinceShownReading = shows ? 0 : juce::jmin (ticksSinceShownReading + 1, historyLength);

    if (shows || hadSomethingShown)
        repaint();
}

void OnsetVisualizer::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();

    g.setColour (paletteSurface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    g.setColour (paletteBorder);
    g.drawRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f) },
                            8.0f, 1.0f);

    // c is the width of one slot and b keeps bars at least 1 px wide; W = 480 gives c = 2, while W
    // = 120 gives c = 0.5 and overlapping 1 px bars.
    const auto c = W / (float) historyLength;
    const auto b = juce::jmax (c, 1.0f);
    const auto m = H * 0.5f;
    const auto h = H * 0.5f - 5.0f;

    // Oldest tick on the left, newest on the right.
    auto ringAt = [this] (int i) { return (size_t) ((writeIndex + i) % historyLength); };

    for (int i = 0; i < historyLength; ++i)
    {
        // i = 0 maps to writeIndex, the oldest slot, so time runs left to right.
        const auto k = ringAt (i);
        const juce::Rectangle<float> bar ((float) i * c, 2.0f, b, H - 4.0f);

        if (rsFireHistory[k] > 0.004f)
        {
            // Fire values are only ever 0 or 1, so bars draw at alpha 0.55; when both modules
            // fired, green lands over red in the same rectangle.
            g.setColour (paletteRed.withAlpha (0.55f * rsFireHistory[k]));
            g.fillRect (bar);
        }

        if (vsFireHistory[k] > 0.004f)
        {
            g.setColour (paletteGreen.withAlpha (0.55f * vsFireHistory[k]));
            g.fillRect (bar);
        }
    }

    // The centre line is drawn only when its right end lies past its left end.
    if (W - 4.0f > 4.0f)
    {
        g.setColour (paletteBorder.withAlpha ((juce::uint8) 115));
        g.drawHorizontalLine ((int) m, 4.0f, W - 4.0f);
    }

    juce::Path band;
    // Space is reserved for the start point, historyLength points along the top, historyLength
    // back along the bottom, and the close.
    band.preallocateSpace (3 * (2 * historyLength + 2));
    band.startNewSubPath (0.0f, m);

    // The ring keeps readings as they came; only the drawing limits them (a NaN draws as 0).
    auto shownLevel = [this, &ringAt] (int j)
    {
        const auto v = levelHistory[ringAt (j)];
        return v > 0.0f ? juce::jmin (v, 1.0f) : 0.0f;
    };

    for (int j = 0; j < historyLength; ++j)
        band.lineTo ((float) j * c, m - shownLevel (j) * h);

    // The bottom edge retraces right to left at m plus the level, so the band is symmetric; with H
    // = 64, h = 27 and a level of 0.5 spans m ± 13.5. The last point sits at (historyLength - 1) *
    // c, one slot short of the right edge.
    for (int j = historyLength - 1; j >= 0; --j)
        band.lineTo ((float) j * c, m + shownLevel (j) * h);

    band.closeSubPath();
    g.setColour (envelopeColour.withAlpha ((juce::uint8) 217));
    g.fillPath (band);

    g.setColour (paletteMuted);
    g.setFont (OrboFonts::avenirNext ("Heavy", 11.0f));
    g.drawText ("ONSET ACTIVITY", juce::Rectangle<float> (10.0f, 6.0f, 160.0f, 14.0f),
                juce::Justification::topLeft, true);
}
