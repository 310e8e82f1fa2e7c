#include "engine/dsp/SwellPlayback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// A swell plays as long as asked when that fits before its hit, otherwise exactly the room
// its hit leaves: the look-ahead less the capture still to arrive after the peak and the
// render's lead, or less what the peak lies before the detecting block.
TEST (SwellPlayback, PlaysAsLongAsAskedOrTheRoomItsHitLeaves)
{
    struct Case { int asked, latency, capture, lead, onsetPos, expected; };
    const Case cases[] = {
        { 7200, 12000, 2880, 960, 0, 7200 },         // fits
        { 8161, 12000, 2880, 960, 300, 8161 },       // just fits
        { 12000, 12000, 2880, 960, 0, 8161 },        // the room: 12000 - 2879 - 960
        { 12000, 12000, 2880, 960, 511, 8161 },      // wherever the peak lies in the block
        { 94080, 72000, 2880, 960, 0, 68161 },
        { 12000, 12000, 2880, 960, -9000, 3000 },    // the peak long before the detecting block
        { 2000, 2000, 2000, 0, 0, 1 },               // a look-ahead shorter than the capture
        { 1, 0, 0, 0, 0, 1 },
        { 500, 200, 2880, 960, -5000, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SwellPlayback::length (c.asked, c.latency, c.capture, c.lead, c.onsetPos), c.expected)
            << c.asked << " asked, latency " << c.latency << ", onset " << c.onsetPos;
}

TEST (SwellPlayback, RenderedLengthEndsWithTheSwell)
{
    EXPECT_EQ (SwellPlayback::renderedLength (8161, 1), 8161);
    EXPECT_EQ (SwellPlayback::renderedLength (8161, 2), 4081);
    EXPECT_EQ (SwellPlayback::renderedLength (8160, 8), 1020);
    EXPECT_EQ (SwellPlayback::renderedLength (8161, 8), 1021);
    EXPECT_EQ (SwellPlayback::renderedLength (1, 4), 1);
    EXPECT_EQ (SwellPlayback::renderedLength (0, 4), 0);
}

// At the render's own rate each played sample is its rendered sample.
TEST (SwellPlayback, AtTheRenderRateEachSampleIsItsOwn)
{
    SwellPlayback playback;
    playback.prepare (1);
    playback.start (100);
    EXPECT_EQ (playback.renderedLength(), 100);

    std::vector<float> rendered (100);
    for (int i = 0; i < 100; ++i)
        rendered[(size_t) i] = (float) (i + 1);

    std::vector<float> out (40, 1.0f);
    playback.addTo (out.data(), rendered.data(), 70, 40, 0.5f);   // runs past the end: plays 30
    for (int m = 0; m < 40; ++m)
        EXPECT_EQ (out[(size_t) m], m < 30 ? 1.0f + 0.5f * (float) (71 + m) : 1.0f) << m;

    EXPECT_EQ (playback.renderedThrough (0), 0);
    EXPECT_EQ (playback.renderedThrough (37), 37);
    EXPECT_EQ (playback.playedBefore (37), 37);
    EXPECT_EQ (playback.playedBefore (100), 100);
}

// Above 96 kHz: the last played sample is the last rendered one, every factor-th sample
// before it a rendered sample too, and a straight line stays straight in between.
TEST (SwellPlayback, AboveTheRenderRateItInterpolatesBetweenRenderedSamples)
{
    for (const int factor : { 2, 4, 8 })
        for (const int length : { 8161, 8160, 997 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << ", " << length << " samples");
            SwellPlayback playback;
            playback.prepare (factor);
            playback.start (length);
            const int rendered = playback.renderedLength();
            ASSERT_EQ (rendered, (length + factor - 1) / factor);

            std::vector<float> ramp ((size_t) rendered);
            for (int i = 0; i < rendered; ++i)
                ramp[(size_t) i] = 0.25f * (float) i;

            std::vector<float> out ((size_t) length, 0.0f);
            playback.addTo (out.data(), ramp.data(), 0, length, 2.0f);

            for (int p = 0; p < length; ++p)
            {
                // Where the point lies among the rendered samples.
                const double at = (rendered - 1) - (double) (length - 1 - p) / factor;
                if ((length - 1 - p) % factor == 0)
                {
                    ASSERT_EQ (out[(size_t) p], 2.0f * ramp[(size_t) std::lround (at)]) << "played " << p;
                }
                if (at >= 1.0 && at <= rendered - 3.0)
                {
                    ASSERT_NEAR (out[(size_t) p], 0.5 * at, 1.0e-4 + 1.0e-6 * at) << "played " << p;
                }
            }
        }
}

// The rendered samples a stretch of playback reads are those renderedThrough and
// playedBefore name: a non-finite rendered sample reaches no played sample before
// playedBefore (nor many after it), and the first that reads it lies within renderedThrough.
TEST (SwellPlayback, ReadsNoRenderedSampleBeyondWhatItNames)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int factor : { 1, 2, 8 })
    {
        SCOPED_TRACE (factor);
        SwellPlayback playback;
        playback.prepare (factor);
        playback.start (2001);
        const int rendered = playback.renderedLength();

        for (const int sample : { 0, 1, rendered / 3, rendered - 2, rendered - 1 })
        {
            std::vector<float> poisoned ((size_t) rendered, 1.0f);
            poisoned[(size_t) sample] = nan;
            std::vector<float> out (2001, 0.0f);
            playback.addTo (out.data(), poisoned.data(), 0, 2001, 1.0f);

            int firstReached = 0;
            while (firstReached < 2001 && std::isfinite (out[(size_t) firstReached]))
                ++firstReached;

            const int before = playback.playedBefore (sample);
            EXPECT_LE (before, firstReached) << "rendered " << sample;
            EXPECT_GE (before, firstReached - 3 * factor) << "rendered " << sample;
            if (firstReached < 2001)
            {
                EXPECT_LT (sample, playback.renderedThrough (firstReached + 1)) << "rendered " << sample;
            }
        }
    }
}

// Played in pieces it is the same as played at once.
TEST (SwellPlayback, PiecesAddUpToTheWhole)
{
    SwellPlayback playback;
    playback.prepare (4);
    playback.start (1000);
    std::vector<float> rendered ((size_t) playback.renderedLength());
    for (size_t i = 0; i < rendered.size(); ++i)
        rendered[i] = std::sin (0.3f * (float) i);

    std::vector<float> whole (1000, 0.0f), pieces (1000, 0.0f);
    playback.addTo (whole.data(), rendered.data(), 0, 1000, 0.7f);
    for (int from = 0, n = 1; from < 1000; from += n, n = n * 3 % 97 + 1)
        playback.addTo (pieces.data() + from, rendered.data(), from, n, 0.7f);

    EXPECT_EQ (whole, pieces);
}
