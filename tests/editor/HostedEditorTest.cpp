#include "ScreenGrab.h"
#include "host/HostedOrbo.h"

#include "gui/Palette.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

// The built bundle's editor, opened through JUCE's VST3 hosting in a real top-level window on
// the display (X, or Windows' under Wine), the way a DAW shows it. The pictures come from the
// window system, since the plug-in draws into its own child window.
namespace
{
juce::Image toImage (const screen::ScreenGrab& grab)
{
    if (grab.width <= 0 || grab.height <= 0)
        return {};

    juce::Image image (juce::Image::RGB, grab.width, grab.height, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x)
            data.setPixelColour (x, y, juce::Colour (grab.pixels[(size_t) (y * grab.width + x)]));

    return image;
}

int countOf (const juce::Image& image, juce::Colour colour)
{
    int n = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) == colour)
                ++n;

    return n;
}

// A point of the 760 x 634 design, where the window shows it at the given scale.
juce::Colour designPixel (const juce::Image& image, float scale, float x, float y)
{
    return image.getPixelAt ((int) (x * scale), (int) (y * scale));
}

// What every finished window shows at any scale: the background in the margins and the gap
// between the panels, and the content's own drawing (the resting flash dot, the red "O").
testing::AssertionResult looksFinished (const juce::Image& image, float scale)
{
    if (! image.isValid())
        return testing::AssertionFailure() << "no picture";

    const juce::Point<float> backgroundPoints[] = { { 12, 300 }, { 380, 300 }, { 748, 420 }, { 300, 410 } };

    for (auto p : backgroundPoints)
        if (designPixel (image, scale, p.x, p.y) != paletteBackground)
            return testing::AssertionFailure() << "design point " << p.toString() << " shows "
                                               << designPixel (image, scale, p.x, p.y).toDisplayString (true);

    if (designPixel (image, scale, 715, 449) != paletteFlashOff)
        return testing::AssertionFailure() << "no resting flash dot";

    if (countOf (image, paletteRed) < 50 || countOf (image, paletteGreen) < 50)
        return testing::AssertionFailure() << "no module accents";

    return testing::AssertionSuccess();
}

// A point of the design whose surroundings are one colour in the unscaled picture, so that a
// window at any scale shows that colour there.
struct FlatPoint
{
    juce::Point<int> design;
    juce::Colour colour;
};

// Every point of a fine grid over the whole unscaled picture that lies in a flat area: the
// panels, the curve backgrounds, the knob faces, the header, the margins, each with several
// points. A frame left from another size, or one redrawn only in part, differs over whole
// regions of it.
std::vector<FlatPoint> flatPointsOf (const juce::Image& unscaled)
{
    constexpr int step = 6, radius = 3;
    std::vector<FlatPoint> points;

    for (int y = radius; y < designHeight - radius; y += step)
        for (int x = radius; x < designWidth - radius; x += step)
        {
            const auto colour = unscaled.getPixelAt (x, y);
            bool flat = true;

            for (int dy = -radius; dy <= radius && flat; ++dy)
                for (int dx = -radius; dx <= radius && flat; ++dx)
                    flat = unscaled.getPixelAt (x + dx, y + dy) == colour;

            if (flat)
                points.push_back ({ { x, y }, colour });
        }

    return points;
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 4 && std::abs (a.getGreen() - b.getGreen()) <= 4
           && std::abs (a.getBlue() - b.getBlue()) <= 4;
}

// The whole window against the layout at the given scale: each flat point of the unscaled
// picture, at its scaled place. A few may differ where something live (a meter, the onset
// view) moved between the pictures.
testing::AssertionResult matchesLayout (const juce::Image& shot, float scale, const std::vector<FlatPoint>& points)
{
    if (! shot.isValid())
        return testing::AssertionFailure() << "no picture";

    if (points.size() < 2000)
        return testing::AssertionFailure() << "only " << points.size() << " flat points in the unscaled picture";

    size_t wrong = 0;
    juce::String firstWrong;

    for (const auto& p : points)
    {
        const auto x = (int) (((float) p.design.x + 0.5f) * scale);
        const auto y = (int) (((float) p.design.y + 0.5f) * scale);
        const auto seen = shot.getPixelAt (x, y);

        if (! near (seen, p.colour) && wrong++ == 0)
            firstWrong = "design point " + p.design.toString() + " shows " + seen.toDisplayString (false)
                         + " at " + juce::String (x) + ", " + juce::String (y) + " instead of "
                         + p.colour.toDisplayString (false);
    }

    if (wrong * 200 > points.size())
        return testing::AssertionFailure() << wrong << " of " << points.size() << " layout points differ, first "
                                           << firstWrong;

    return testing::AssertionSuccess();
}

void save (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (ORBO_EDITOR_SCREENSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// The hosted editor in a top-level window of its own.
// Runs the message loop until a picture from `grab` passes the check, grabbing one every
// `everyMs` in between: a grab after every message would hold up the messages that redraw the
// window. The last picture is kept in `last`.
static bool waitForPicture (const std::function<juce::Image()>& grab, const std::function<bool (const juce::Image&)>& check,
                            juce::Image& last, int everyMs = 50, int timeoutMs = hangAfterMs)
{
    juce::uint32 nextGrab = 0;

    return runMessageLoopUntil ([&]
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now < nextGrab)
            return false;

        nextGrab = now + (juce::uint32) everyMs;
        last = grab();
        return last.isValid() && check (last);
    }, timeoutMs);
}

class EditorWindow
{
public:
    explicit EditorWindow (HostedOrbo& orbo)
        : editor (orbo.plugin().createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        window = std::make_unique<juce::DocumentWindow> ("Orbo", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
    }

    ~EditorWindow() { close(); }

    juce::AudioProcessorEditor* view() const noexcept { return editor.get(); }

    // Asks for a size as a host's window frame does; the plug-in may answer with another.
    void resizeTo (int width, int height)
    {
        editor->setSize (width, height);
        settle();
    }

    juce::Image screenshot() const
    {
        const auto area = editor->getScreenBounds();
        return toImage (screen::ScreenGrab::of (area.getX(), area.getY(), area.getWidth(), area.getHeight()));
    }

    // Runs both message loops until the screen passes the check; the last picture is kept.
    bool waitForScreen (const std::function<bool (const juce::Image&)>& check, int timeoutMs = hangAfterMs)
    {
        return waitForPicture ([this] { return screenshot(); }, check, lastShot, 50, timeoutMs);
    }

    void close()
    {
        if (window != nullptr)
        {
            window->clearContentComponent();
            window = nullptr;
        }

        editor = nullptr;
        settle();
    }

    juce::Image lastShot;

private:
    static void settle() { runMessageLoopUntil ([] { return false; }, 150); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

class HostedEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen::prepareDisplay()) << "no display: run under xvfb-run";
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
            << "no display: run under xvfb-run";

        orbo = HostedOrbo::load();
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        ASSERT_TRUE (orbo->plugin().hasEditor());
    }

    std::unique_ptr<HostedOrbo> orbo;
};

//==============================================================================
TEST_F (HostedEditorTest, OpensInARealWindowScalesWithItAndClosesCleanly)
{
    {
        EditorWindow window (*orbo);
        ASSERT_NE (window.view(), nullptr);
        EXPECT_EQ (window.view()->getWidth(), 760);
        EXPECT_EQ (window.view()->getHeight(), 634);

        const bool finished = window.waitForScreen ([] (const juce::Image& shot) { return looksFinished (shot, 1.0f); });
        save (window.lastShot, "orbo-editor-760x634.png");
        ASSERT_TRUE (finished) << looksFinished (window.lastShot, 1.0f).message();
        const auto unscaled = window.lastShot;
        const auto layout = flatPointsOf (unscaled);

        // Finished and at the given scale over the whole window.
        const auto showsLayout = [&layout] (float scale)
        {
            return [&layout, scale] (const juce::Image& shot) { return looksFinished (shot, scale) && matchesLayout (shot, scale, layout); };
        };
        const auto whyNot = [&layout] (const juce::Image& shot, float scale)
        {
            const auto finishedResult = looksFinished (shot, scale);
            return juce::String (finishedResult ? matchesLayout (shot, scale, layout).message() : finishedResult.message());
        };

        // Not a blank or flat picture: text, knobs and curves bring many shades.
        std::set<juce::uint32> shades;

        for (int y = 0; y < window.lastShot.getHeight(); y += 2)
            for (int x = 0; x < window.lastShot.getWidth(); x += 2)
                shades.insert (window.lastShot.getPixelAt (x, y).getARGB());

        EXPECT_GT (shades.size(), 200u);

        // A size at the design ratio is taken as it is and scales the whole picture.
        window.resizeTo (1140, 951);
        EXPECT_EQ (window.view()->getWidth(), 1140);
        EXPECT_EQ (window.view()->getHeight(), 951);
        const float scale = 951.0f / 634.0f;
        const bool scaled = window.waitForScreen (showsLayout (scale));
        save (window.lastShot, "orbo-editor-1140x951.png");
        EXPECT_TRUE (scaled) << whyNot (window.lastShot, scale);

        // The check sees the fault a host resize can leave: the old frame still in the part
        // of the window that was visible before, the rest drawn anew.
        {
            auto stale = window.lastShot.createCopy();
            juce::Graphics g (stale);
            g.drawImageAt (unscaled, 0, 0);
            EXPECT_TRUE (looksFinished (stale, scale));
            EXPECT_FALSE (matchesLayout (stale, scale, layout));
        }

        // Beyond the limits, the plug-in answers with its largest and smallest sizes.
        window.resizeTo (2400, 2000);
        EXPECT_EQ (window.view()->getWidth(), 1600);
        EXPECT_EQ (window.view()->getHeight(), 1335);
        EXPECT_TRUE (window.waitForScreen (showsLayout (1335.0f / 634.0f))) << whyNot (window.lastShot, 1335.0f / 634.0f);

        // JUCE's wrapper derives the width from the limited height at the ratio: 434 x 1.1987
        // is 520.25, which it may round up.
        window.resizeTo (300, 200);
        EXPECT_NEAR (window.view()->getWidth(), 520, 1);
        EXPECT_EQ (window.view()->getHeight(), 434);
        const bool shrunk = window.waitForScreen (showsLayout (434.0f / 634.0f));
        save (window.lastShot, "orbo-editor-520x434.png");
        EXPECT_TRUE (shrunk) << whyNot (window.lastShot, 434.0f / 634.0f);

        // A size off the ratio comes back on it.
        window.resizeTo (1000, 600);
        const auto w = window.view()->getWidth(), h = window.view()->getHeight();
        EXPECT_NEAR ((double) w / h, 760.0 / 634.0, 0.005) << w << " x " << h;
    }

    EXPECT_EQ (orbo->plugin().getActiveEditor(), nullptr);

    // The instance carries on without its editor.
    orbo->prepare();
    const auto in = impulses (2, 4096, { 100 });
    const auto out = orbo->process (in);
    EXPECT_EQ (out.getNumSamples(), 4096);
}

TEST_F (HostedEditorTest, OpensAndClosesRepeatedlyOnOneInstance)
{
    auto* bypass = orbo->parameter ("bypass");
    ASSERT_NE (bypass, nullptr);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        // From the third opening on, the host has switched bypass on: the new editor shows it.
        const bool bypassed = round >= 2;

        if (round == 2)
            bypass->setValueNotifyingHost (1.0f);

        EditorWindow window (*orbo);
        ASSERT_NE (window.view(), nullptr);

        const bool finished = window.waitForScreen ([bypassed] (const juce::Image& shot)
        {
            const auto button = shot.getPixelAt (480, 34);
            const bool lit = button.getRed() > button.getGreen() + 40;
            return looksFinished (shot, 1.0f) && lit == bypassed;
        });

        EXPECT_TRUE (finished) << looksFinished (window.lastShot, 1.0f).message() << ", bypass button shows "
                               << window.lastShot.getPixelAt (480, 34).toDisplayString (true);

        if (round == 3)
            save (window.lastShot, "orbo-editor-bypassed.png");

        window.close();
        EXPECT_EQ (orbo->plugin().getActiveEditor(), nullptr);
    }
}

//==============================================================================
// Pixels of two pictures that differ by more than the tolerance in a channel.
int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    int n = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance)
                ++n;
        }

    return n;
}

// The window repaints only what changed; once everything has come to rest, what it shows must
// be what a repaint of the whole window shows.
TEST_F (HostedEditorTest, AfterPowerFiresAndMetersTheWindowShowsWhatAFullRepaintDraws)
{
    ASSERT_TRUE (orbo->setChannels (2));
    orbo->prepare();

    EditorWindow window (*orbo);
    ASSERT_NE (window.view(), nullptr);
    ASSERT_TRUE (window.waitForScreen ([] (const juce::Image& shot) { return looksFinished (shot, 1.0f); }));

    // Reverse Swell switched off by the host, then a drum loop through the plug-in: fires of
    // Volume Shape, the flash, the onset view and both meters move.
    auto* rsEnable = orbo->parameter ("rsEnable");
    ASSERT_NE (rsEnable, nullptr);
    rsEnable->setValueNotifyingHost (0.0f);
    orbo->process (drumloop::synthesise (2, orbo->sampleRate(), 1, 120.0));

    // At rest: the flash and the glow have faded and the onset view has scrolled its whole
    // history (about 4 s); two pictures half a second apart agree.
    juce::Image shown;
    bool settled = false;

    for (int attempt = 0; attempt < 40 && ! settled; ++attempt)
    {
        const auto before = window.screenshot();
        runMessageLoopUntil ([] { return false; }, 500);
        shown = window.screenshot();
        settled = differingPixels (before, shown) == 0;
    }

    ASSERT_TRUE (settled);
    save (shown, "orbo-editor-after-changes.png");

    // The switched-off panel shows its dimmed bar, drawn at the change.
    const auto bar = designPixel (shown, 1.0f, 200.0f, 137.0f);
    EXPECT_NE (bar, paletteRed) << bar.toDisplayString (true);
    EXPECT_LT (std::abs (bar.getRed() - palettePanel.overlaidWith (paletteRed.withAlpha ((juce::uint8) 115)).getRed()), 4)
        << bar.toDisplayString (true);

    // A round trip through another size, shown before the way back, repaints the whole window.
    window.resizeTo (1140, 951);
    ASSERT_TRUE (window.waitForScreen ([] (const juce::Image& shot) { return looksFinished (shot, 951.0f / 634.0f); }));
    window.resizeTo (760, 634);

    // A shape repainted as part of a smaller area is placed from another origin, so its curved
    // edges (rounded corners, curve handles) may round a few steps differently than in a
    // repaint of the whole window; anything left over from an earlier state differs by more.
    // A full repaint still under way on a busy machine is waited for.
    window.waitForScreen ([&] (const juce::Image& shot) { return differingPixels (shown, shot, 16) == 0; });
    const auto full = window.lastShot;
    const int differing = differingPixels (shown, full, 16);

    if (differing != 0)
        save (full, "orbo-editor-after-changes-full-repaint.png");

    EXPECT_EQ (differing, 0) << "pixels that differ from a full repaint";
}

//==============================================================================
// The CPU figures come from /proc.
#ifdef __linux__
// CPU time this process has used so far (host, plug-in and audio threads together), in
// seconds, as /proc accounts it.
double processCpuSeconds()
{
    const auto stat = juce::File ("/proc/self/stat").loadFileAsString();

    // The fields after the command name, which is in parentheses and may hold spaces:
    // state is the first of them, utime the twelfth and stime the thirteenth.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

    if (fields.size() < 13)
        return 0.0;

    return (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
}

// What the process does while the message loop runs for a while, as a host's idle loop runs
// it (asleep until an event comes): the share of one core it uses, and how many times over
// per second it draws the area of the screen given (none when the area is empty).
struct Activity
{
    double cpuShare = 0.0;
    double areasDrawnPerSecond = 0.0;
};

Activity activityWhileRunning (int milliseconds, juce::Rectangle<int> area = {})
{
    // Keeps the loop waking when nothing else does, so that it ends on time.
    struct Wake final : juce::Timer { void timerCallback() override {} } wake;
    wake.startTimer (100);

    std::unique_ptr<screen::DrawnPixels> drawn;

    if (! area.isEmpty())
    {
        drawn = std::make_unique<screen::DrawnPixels> (area.getX(), area.getY(), area.getWidth(), area.getHeight());
        EXPECT_TRUE (drawn->isValid()) << "the display reports no drawing (no DAMAGE extension)";
    }

    const auto wallStart = juce::Time::getMillisecondCounterHiRes();
    const auto cpuStart = processCpuSeconds();

    while (juce::Time::getMillisecondCounterHiRes() < wallStart + milliseconds)
    {
        juce::dispatchNextMessageOnSystemQueue (false);

        if (drawn != nullptr)
            drawn->total();
    }

    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    Activity activity;
    activity.cpuShare = (processCpuSeconds() - cpuStart) / wall;

    if (drawn != nullptr)
        activity.areasDrawnPerSecond = drawn->total() / (double) area.getWidth() / (double) area.getHeight() / wall;

    return activity;
}

// Plays a drum loop through the plug-in in real time on a thread of its own, as a host's
// audio thread does.
class DrumLoopPlayer
{
public:
    explicit DrumLoopPlayer (HostedOrbo& orbo)
        : plugin (orbo.plugin()), blockSize (orbo.blockSize()),
          loop (drumloop::synthesise (2, orbo.sampleRate(), 2, 120.0)),
          blockDuration (std::chrono::duration_cast<std::chrono::steady_clock::duration> (
              std::chrono::duration<double> (blockSize / orbo.sampleRate())))
    {
        thread = std::thread ([this] { run(); });
    }

    ~DrumLoopPlayer()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int position = 0;
        auto next = std::chrono::steady_clock::now();

        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, loop.getSample (c, (position + i) % loop.getNumSamples()));

            position = (position + blockSize) % loop.getNumSamples();
            plugin.processBlock (block, midi);

            next += blockDuration;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    const int blockSize;
    const juce::AudioBuffer<float> loop;
    const std::chrono::steady_clock::duration blockDuration;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// What a user pays for leaving the window open: what it draws, counted as the X server sees
// it, so that a busy machine (which only draws less) cannot fail it. At rest it draws nothing;
// while a drum loop fires both modules it draws the meters, the onset view, the flash and a
// glowing curve, well under the whole window repainted on every 33 ms tick (30 a second).
// The CPU share of the process (the host's own share included) goes to the output next to it.
TEST_F (HostedEditorTest, DrawsNothingAtRestAndLittleWhilePlaying)
{
    ASSERT_TRUE (orbo->setChannels (2));
    orbo->prepare();
    constexpr int measureMs = 5000;

    const auto closed = activityWhileRunning (measureMs);
    std::cout << "CPU, editor closed, no audio: " << juce::String (closed.cpuShare * 100.0, 1) << " %" << std::endl;

    EditorWindow window (*orbo);
    ASSERT_NE (window.view(), nullptr);

    // The window's area drawn per second: a whole repaint on every tick is 30.
    struct Case { int width, height; bool playing; double limit; };
    const Case cases[] = {
        { 760, 634, false, 0.0 },
        { 1600, 1335, false, 0.0 },
        { 760, 634, true, 20.0 },
        { 1600, 1335, true, 20.0 },
    };

    for (const auto& c : cases)
    {
        window.resizeTo (c.width, c.height);
        ASSERT_EQ (window.view()->getWidth(), c.width);
        const auto scale = (float) c.height / 634.0f;
        ASSERT_TRUE (window.waitForScreen ([scale] (const juce::Image& shot) { return looksFinished (shot, scale); }));

        std::unique_ptr<DrumLoopPlayer> player;

        if (c.playing)
            player = std::make_unique<DrumLoopPlayer> (*orbo);

        // A second to let the history fill.
        activityWhileRunning (1000);
        const auto activity = activityWhileRunning (measureMs, window.view()->getScreenBounds());
        player = nullptr;

        const auto what = "editor open at " + juce::String (c.width) + " x " + juce::String (c.height)
                          + (c.playing ? ", drum loop playing" : ", no audio");
        std::cout << what << ": drew the window " << juce::String (activity.areasDrawnPerSecond, 3)
                  << " times a second, CPU " << juce::String (activity.cpuShare * 100.0, 1) << " %" << std::endl;
        EXPECT_LE (activity.areasDrawnPerSecond, c.limit) << what;
    }
}
#endif

//==============================================================================
// What the user drew is what plays, whether the editor is, or ever was, open; and the editor
// shows what plays.
constexpr int hitAt = 256 * 8 + 55;
constexpr int renderLength = 72000 + 40000;

// Hits on channel 0, a quiet steady carrier on channel 1 that shows the gain applied to it.
juce::AudioBuffer<float> hitsAndCarrier()
{
    juce::AudioBuffer<float> input (2, renderLength);
    input.clear();
    input.setSample (0, hitAt, 1.0f);
    input.setSample (0, hitAt + 30000, 0.8f);
    juce::FloatVectorOperations::fill (input.getWritePointer (1), 0.001f, renderLength);
    return input;
}

// The same silent lead-in for every instance compared, so that they meet the hits in step.
juce::AudioBuffer<float> render (HostedOrbo& orbo)
{
    juce::AudioBuffer<float> leadIn (2, 512);
    leadIn.clear();
    orbo.process (leadIn);
    return orbo.process (hitsAndCarrier());
}

struct ModuleCase
{
    const char* name;
    const char* templateId;
    int templateIndex;
    const char* templateName;
    const char* templatePointsText;
    const char* drawnText;
    juce::Rectangle<int> panel;   // in the 760 x 634 design
    juce::Point<int> templateBox;
    std::vector<std::pair<juce::String, float>> values;
};

const std::vector<std::pair<juce::String, float>> renderSettings { { "latencyMode", 2.0f }, { "probability", 1.0f },
                                                                   { "rsMode", 0.0f } };

std::vector<std::pair<juce::String, float>> withRenderSettings (std::vector<std::pair<juce::String, float>> values)
{
    values.insert (values.begin(), renderSettings.begin(), renderSettings.end());
    return values;
}

const ModuleCase moduleCases[] = {
    { "Reverse Swell", "rsPreset", 4, "Wave",
      "0.0000,0.0000;0.2500,0.3000;0.4500,0.1000;0.6500,0.5000;0.8500,0.3000;1.0000,1.0000",
      "0.0000,0.0000;0.7000,0.9000;1.0000,0.2000",
      { 24, 134, 352, 256 }, { 148, 371 }, withRenderSettings ({ { "rsMix", 1.0f }, { "vsMix", 0.0f } }) },
    { "Volume Shape", "vsPreset", 1, "Pump",
      "0.0000,0.5000;0.5000,1.0000;1.0000,0.5000",
      "0.0000,0.0000;0.6000,0.1000;1.0000,0.0000",
      { 384, 134, 352, 256 }, { 490, 371 }, withRenderSettings ({ { "rsMix", 0.0f }, { "vsMix", 1.0f } }) },
};

std::vector<std::pair<juce::String, float>> withTemplate (const ModuleCase& c, int index)
{
    auto values = c.values;
    values.push_back ({ c.templateId, (float) index });
    return values;
}

// A panel repainted on its own may round its curved edges a few steps differently than the
// same panel in a whole-window repaint.
bool samePicture (const juce::Image& a, const juce::Image& b)
{
    return a.isValid() && b.isValid() && differingPixels (a, b, 16) == 0;
}

// A fresh instance restored from the state, prepared, its editor opened until it shows.
struct Opened
{
    Opened (const juce::MemoryBlock& state)
        : orbo (HostedOrbo::load())
    {
        if (orbo == nullptr)
            return;

        orbo->restore (state);
        orbo->prepare();
        window = std::make_unique<EditorWindow> (*orbo);
        finished = window->view() != nullptr
                   && window->waitForScreen ([] (const juce::Image& shot) { return looksFinished (shot, 1.0f); });
    }

    // Only the panel's pixels, read straight from the screen.
    juce::Image panel (const ModuleCase& c) const
    {
        const auto at = onScreen (c.panel.getPosition());
        return toImage (screen::ScreenGrab::of (at.x, at.y, c.panel.getWidth(), c.panel.getHeight()));
    }

    // The panel from the screen until it passes the check; the last picture is kept.
    bool waitForPanel (const ModuleCase& c, const std::function<bool (const juce::Image&)>& check)
    {
        return waitForPicture ([&] { return panel (c); }, check, lastPanel);
    }

    // The panel once two pictures a panel tick apart agree: a picture read while a repaint is
    // reaching the screen shows part of it.
    juce::Image settledPanel (const ModuleCase& c)
    {
        juce::Image previous, shown;
        waitForPicture ([&] { return panel (c); }, [&] (const juce::Image& now)
        {
            const bool settled = previous.isValid() && differingPixels (previous, now) == 0;
            previous = now;
            return settled;
        }, shown, 150);

        return previous;
    }

    juce::Image lastPanel;

    juce::Point<int> onScreen (juce::Point<int> designPoint) const
    {
        return window->view()->getScreenPosition() + designPoint;
    }

    std::unique_ptr<HostedOrbo> orbo;
    std::unique_ptr<EditorWindow> window;
    bool finished = false;
};

TEST_F (HostedEditorTest, RestoredCurvesPlayTheSameWithoutTheEditorAndAfterItWasOpen)
{
    for (const auto& c : moduleCases)
    {
        SCOPED_TRACE (c.name);
        const auto state = orbo->savedStateWith (c.values, c.drawnText, c.drawnText);
        const auto undrawnState = orbo->savedStateWith (c.values, "", "");

        auto never = HostedOrbo::load();
        ASSERT_NE (never, nullptr);
        never->restore (state);
        never->prepare();
        const auto neverOpened = render (*never);

        juce::AudioBuffer<float> afterEditor;
        {
            Opened opened (state);
            ASSERT_TRUE (opened.finished);
            opened.window->close();
            afterEditor = render (*opened.orbo);
        }

        EXPECT_TRUE (samplesMatch (neverOpened, afterEditor));

        auto undrawn = HostedOrbo::load();
        ASSERT_NE (undrawn, nullptr);
        undrawn->restore (undrawnState);
        undrawn->prepare();
        EXPECT_FALSE (samplesMatch (neverOpened, render (*undrawn))) << "the drawn curve changes nothing";
    }
}

TEST_F (HostedEditorTest, TemplateAutomationMovesThePanelAndTheSoundTogether)
{
    for (const auto& c : moduleCases)
    {
        SCOPED_TRACE (c.name);

        // What the panel shows for the template, from an instance restored with it.
        juce::Image expected;
        juce::Rectangle<int> referenceBounds;
        {
            Opened reference (orbo->savedStateWith (withTemplate (c, c.templateIndex), "", ""));
            ASSERT_TRUE (reference.finished);
            expected = reference.settledPanel (c);
            referenceBounds = reference.window->view()->getScreenBounds();
        }

        // A drawn curve on the first template, then the host automates the template.
        Opened automated (orbo->savedStateWith (withTemplate (c, 0), c.drawnText, c.drawnText));
        ASSERT_TRUE (automated.finished);
        ASSERT_FALSE (samePicture (automated.settledPanel (c), expected));

        automated.orbo->setText (c.templateId, c.templateName);
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        automated.orbo->process (block);

        // The panel follows within one tick of its timer, as the unit tests hold it; here the
        // wait only turns a panel that never follows into a failure.
        const auto waitStart = juce::Time::getMillisecondCounter();
        const bool followed = automated.waitForPanel (c, [&expected] (const juce::Image& shown) { return samePicture (shown, expected); });
        std::cout << "[ INFO     ] " << c.name << " panel showed " << c.templateName << " after "
                  << juce::Time::getMillisecondCounter() - waitStart << " ms" << std::endl;

        if (! followed)
        {
            save (expected, juce::String ("template-expected-") + c.templateName + ".png");
            save (automated.lastPanel, juce::String ("template-shown-") + c.templateName + ".png");
            FAIL() << "the panel never showed " << c.templateName << ": "
                   << differingPixels (automated.lastPanel, expected, 16) << " pixels differ; editor at "
                   << automated.window->view()->getScreenBounds().toString() << ", the reference's at "
                   << referenceBounds.toString();
        }

        // What plays is the curve shown: the same as the template's points drawn by hand.
        const auto automatedOut = render (*automated.orbo);

        Opened drawnAsTemplate (orbo->savedStateWith (withTemplate (c, c.templateIndex), c.templatePointsText,
                                                      c.templatePointsText));
        ASSERT_TRUE (drawnAsTemplate.finished);
        EXPECT_TRUE (samePicture (drawnAsTemplate.panel (c), expected));
        drawnAsTemplate.window->close();
        EXPECT_TRUE (samplesMatch (automatedOut, render (*drawnAsTemplate.orbo)));
    }
}

// Real clicks and keys through XTEST; under Wine the same picks are left to the Linux run.
#ifndef _WIN32
TEST_F (HostedEditorTest, ChoosingTheShownItemAgainAppliesItAgain)
{
    const auto& c = moduleCases[1];
    juce::Image duck;
    juce::AudioBuffer<float> duckOut;
    {
        Opened fresh (orbo->savedStateWith (withTemplate (c, 0), "", ""));
        ASSERT_TRUE (fresh.finished);
        duck = fresh.panel (c);
        fresh.window->close();
        duckOut = render (*fresh.orbo);
    }

    // The box shows "Duck" over a drawn curve; picking "Duck" again redraws the template.
    Opened opened (orbo->savedStateWith (withTemplate (c, 0), c.drawnText, c.drawnText));
    ASSERT_TRUE (opened.finished);
    ASSERT_FALSE (samePicture (opened.panel (c), duck));

    // Return picks the menu's highlighted item, the one shown, once the menu is up: a loaded
    // machine can take far longer than usual to open it.
    auto clickAndWaitForMenu = [&opened] (juce::Point<int> box)
    {
        const auto before = opened.window->screenshot();
        const auto at = opened.onScreen (box);
        EXPECT_TRUE (screen::clickAt (at.x, at.y));
        // Where the picture does not show other windows (Wine), this only waits.
        runMessageLoopUntil ([&] { return differingPixels (before, opened.window->screenshot()) > 1000; }, 5000);
        runMessageLoopUntil ([] { return false; }, 100);
    };

    auto pickShown = [&] (juce::Point<int> box)
    {
        clickAndWaitForMenu (box);
        EXPECT_TRUE (screen::pressKey ("Return"));
    };

    pickShown (c.templateBox);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return samePicture (opened.panel (c), duck); }))
        << "the drawn curve is still shown";

    // The preset menu: a first pick from the keyboard, then the shown preset again after the
    // host moved a knob.
    auto threshold = [&opened] { return opened.orbo->text ("threshold").getFloatValue(); };
    const juce::Point<int> presetBox { 646, 34 };
    clickAndWaitForMenu (presetBox);
    screen::pressKey ("Down");
    screen::pressKey ("Down");
    screen::pressKey ("Return");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (threshold() + 28.0f) < 0.05f; }))
        << "\"Trap Snare Bloom\" was not applied: threshold " << threshold();

    opened.window->waitForScreen ([] (const juce::Image&) { return false; }, 300);
    save (opened.window->lastShot, "orbo-editor-preset-picked.png");

    opened.orbo->setText ("threshold", "-10");
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    opened.orbo->process (block);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (threshold() + 10.0f) < 0.05f; }));

    pickShown (presetBox);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (threshold() + 28.0f) < 0.05f; }))
        << "the shown preset was not applied again: threshold " << threshold();

}
#endif
} // namespace
