#include "ScreenGrab.h"
#include "host/HostedOrbo.h"

#include "gui/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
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
    bool waitForScreen (const std::function<bool (const juce::Image&)>& check, int timeoutMs = 5000)
    {
        juce::uint32 nextGrab = 0;

        return runMessageLoopUntil ([&]
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now < nextGrab)
                return false;

            nextGrab = now + 50;
            lastShot = screenshot();
            return lastShot.isValid() && check (lastShot);
        }, timeoutMs);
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
} // namespace
