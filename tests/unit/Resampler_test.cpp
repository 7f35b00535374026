// Tests of the one-channel resampler: every filter by name, the weights' normalisation, the
// sampling positions, the boundaries, the sample range, shared contributor lists, refusals.
#include "platform/Resampler.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Sixteen names in the order Resampler::filter_name reports them by index, which the naming test
// checks one by one; the shape test lists the same names in another order and looks each up by
// name.
const char* const FILTER_NAMES[] = {
    "box",      "tent",     "bell",      "b-spline", "mitchell", "lanczos3",   "blackman",         "lanczos4",
    "lanczos6", "lanczos12", "kaiser",   "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx",
    "quadratic_mix",
};

// One row of one channel, one float per sample.
typedef std::vector<float> row_t;
// Rows from top to bottom; every row must have the same width, since resample takes the width from
// the first row alone.
typedef std::vector<row_t> picture_t;

// Feeds the picture row by row and drains after each row, as a picture's channels are fed.
picture_t run(Resampler& resampler, const picture_t& source, int dst_width)
{
    // Rows come out in the order get_line delivers them; none is returned for a row the resampler
    // refuses.
    picture_t out;
    for (const row_t& row : source) {
        // A refused row fails the test but feeding goes on, so one bad row does not hide what the
        // rest give.
        EXPECT_TRUE(resampler.put_line(row.data()));
        // Draining until null matters in both directions: when shrinking, several rows go in
        // before one comes out; when enlarging, one row in can give several out.
        while (const float* line = resampler.get_line()) {
            // The returned pointer is copied into a new row at once, dst_width floats, before the
            // next call to the resampler.
            out.emplace_back(line, line + dst_width);
        }
    }
    return out;
}

// With low and high both 0, as defaulted, results are not clamped, as the overshoot test shows. No
// contributor lists are passed, so the resampler builds its own. Positive offsets move the
// sampling positions right: at 0.25, destination sample x is taken at x + 0.25.
picture_t resample(const picture_t& source, int dst_width, int dst_height, const char* filter,
                   Resampler::Boundary_Op boundary = Resampler::BOUNDARY_CLAMP, float low = 0.0f, float high = 0.0f,
                   float x_offset = 0.0f, float y_offset = 0.0f)
{
    // source must hold at least one row, or source[0] is out of range.
    Resampler resampler(static_cast<int>(source[0].size()), static_cast<int>(source.size()), dst_width, dst_height,
                        boundary, low, high, filter, nullptr, nullptr, 1.0f, 1.0f, x_offset, y_offset);
    // EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT; a bad
    // status still shows up as refused rows in run.
    EXPECT_EQ(resampler.status(), Resampler::STATUS_OKAY);
    return run(resampler, source, dst_width);
}

picture_t uniform(int width, int height, float value)
{
    // height rows, each holding width copies of value.
    return picture_t(height, row_t(width, value));
}

// A picture with detail everywhere, values in 0..1.
picture_t textured(int width, int height)
{
    picture_t picture(height, row_t(width));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Values stay within 0.1 to 0.9, and neighbouring samples differ, so a blur leaves
            // visible differences and clamping never bites. It is a pure function of x and y, so
            // two calls give equal pictures.
            picture[y][x] = 0.5f + 0.4f * std::sin(x * 1.7f + y * 0.3f) * std::cos(y * 2.1f - x * 0.2f);
        }
    }
    return picture;
}

TEST(Resampler, KnowsTheSixteenFiltersByName)
{
    // Index 16, one past the last, and -1 both give null rather than a name.
    ASSERT_EQ(Resampler::filter_count(), 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_STREQ(Resampler::filter_name(i), FILTER_NAMES[i]);
        EXPECT_TRUE(Resampler::is_filter_name(FILTER_NAMES[i]));
    }
    EXPECT_EQ(Resampler::filter_name(16), nullptr);
    EXPECT_EQ(Resampler::filter_name(-1), nullptr);
    // Near misses: the empty name, a capitalised name, a Lanczos size not offered, and a
    // hyphenated spelling are all refused, so names match exactly.
    for (const char* name : {"", "Box", "lanczos", "lanczos5", "sinc", "catmull-rom"}) {
        EXPECT_FALSE(Resampler::is_filter_name(name)) << name;
    }
    EXPECT_FALSE(Resampler::is_filter_name(nullptr));
}

// Weights normalised to sum 1 give back a constant. The sizes cover 1x1 both ways, shrinking,
// enlarging, and one-dimensional pictures in each direction; 1e-6 allows only float rounding.
TEST(Resampler, EveryFilterKeepsAUniformAreaUniformAtEverySize)
{
    struct {
        int src_w, src_h, dst_w, dst_h;
    } sizes[] = {
        {1, 1, 1, 1}, {1, 1, 5, 3}, {7, 5, 1, 1}, {10, 8, 23, 17}, {23, 17, 10, 8}, {64, 1, 3, 1}, {3, 40, 3, 7},
    };
    for (const char* filter : FILTER_NAMES) {
        for (auto& s : sizes) {
            SCOPED_TRACE(std::string(filter) + " " + std::to_string(s.src_w) + "x" + std::to_string(s.src_h) + " -> " +
                         std::to_string(s.dst_w) + "x" + std::to_string(s.dst_h));
            picture_t out = resample(uniform(s.src_w, s.src_h, 0.37f), s.dst_w, s.dst_h, filter);
            ASSERT_EQ(out.size(), static_cast<size_t>(s.dst_h));
            for (const row_t& row : out) {
                for (float v : row) {
                    ASSERT_NEAR(v, 0.37f, 1e-6f);
                }
            }
        }
    }
}

// Resampling 13x9 to 13x9 puts every destination sample exactly on a source sample, so only the
// kernel's values at whole distances count.
TEST(Resampler, InterpolatingFiltersReproduceThePictureAtItsOwnSize)
{
    // Kernels that are 1 at 0 and 0 at every other whole distance give each sample back;
    // the smoothing ones blur it.
    struct {
        const char* filter;
        bool interpolating;
    } cases[] = {
        {"box", true},           {"tent", true},           {"catmullrom", true},     {"lanczos3", true},
        {"lanczos4", true},      {"lanczos6", true},       {"lanczos12", true},      {"blackman", true},
        {"kaiser", true},        {"quadratic_interp", true}, {"bell", false},        {"b-spline", false},
        {"mitchell", false},     {"gaussian", false},      {"quadratic_approx", false}, {"quadratic_mix", false},
    };
    picture_t source = textured(13, 9);
    for (auto& c : cases) {
        SCOPED_TRACE(c.filter);
        picture_t out = resample(source, 13, 9, c.filter);
        ASSERT_EQ(out.size(), 9u);
        float largest_difference = 0.0f;
        for (int y = 0; y < 9; y++) {
            for (int x = 0; x < 13; x++) {
                largest_difference = std::max(largest_difference, std::fabs(out[y][x] - source[y][x]));
            }
        }
        if (c.interpolating) {
            EXPECT_LT(largest_difference, 1e-5f);
        } else {
            // The smoothing kernels must differ by more than 1e-3 somewhere, so that a smoothing
            // filter mistakenly built as an interpolating one fails.
            EXPECT_GT(largest_difference, 1e-3f);
        }
    }
}

// Gaussian, worked: destination 20 sits at 20.25, at distances 0.25, 0.75 and 1.25 from sources
// 20, 21 and 19. Those give exp(-0.125) = 0.8825, exp(-1.125) = 0.3247 and 0 at the 1.25 edge, and
// 0.8825 / 1.2072 = 0.7311. Tent gives 0.75 at distance 0.25 and 0.25 at 0.75.
TEST(Resampler, EveryFilterHasItsShape)
{
    // A single 1 among zeros, sampled a quarter sample off at its own size: destination
    // sample x sees the kernel at 20 - (x + 0.25), weighed by the kernel's sum over the
    // samples in reach. The values were worked out apart from this program, from the usual
    // definitions (Mitchell-Netravali cubics with B, C of 1, 0 for the B-spline, 1/3, 1/3 for
    // Mitchell and 0, 1/2 for Catmull-Rom; Lanczos sinc windows; the Blackman window 0.42 +
    // 0.5 cos + 0.08 cos over 3 samples; Kaiser with alpha 4 over 3; exp(-2x^2) up to 1.25;
    // the quadratic kernels with R 1, 0.5 and 0.8), for destination samples 17 to 22.
    struct {
        const char* filter;
        float expected[6];
    } cases[] = {
        {"box", {0.0000000f, 0.0000000f, 0.0000000f, 1.0000000f, 0.0000000f, 0.0000000f}},
        {"tent", {0.0000000f, 0.0000000f, 0.2500000f, 0.7500000f, 0.0000000f, 0.0000000f}},
        {"bell", {0.0000000f, 0.0000000f, 0.2812500f, 0.6875000f, 0.0312500f, 0.0000000f}},
        {"b-spline", {0.0000000f, 0.0026042f, 0.3151042f, 0.6119792f, 0.0703125f, 0.0000000f}},
        {"mitchell", {0.0000000f, -0.0147569f, 0.2560764f, 0.7821181f, -0.0234375f, 0.0000000f}},
        {"lanczos3", {0.0073783f, -0.0679973f, 0.2710106f, 0.8927708f, -0.1332746f, 0.0301123f}},
        {"blackman", {0.0005173f, -0.0284718f, 0.2322120f, 0.8755710f, -0.0864773f, 0.0066488f}},
        {"lanczos4", {0.0314677f, -0.0916606f, 0.2826839f, 0.8933886f, -0.1523039f, 0.0554490f}},
        {"lanczos6", {0.0563342f, -0.1113164f, 0.2923383f, 0.8974004f, -0.1674155f, 0.0784186f}},
        {"lanczos12", {0.0749537f, -0.1241581f, 0.2981663f, 0.8996299f, -0.1768579f, 0.0943451f}},
        {"kaiser", {0.0126136f, -0.0678375f, 0.2679835f, 0.8861541f, -0.1313784f, 0.0324647f}},
        {"gaussian", {0.0000000f, 0.0000000f, 0.2689414f, 0.7310586f, 0.0000000f, 0.0000000f}},
        {"catmullrom", {0.0000000f, -0.0234375f, 0.2265625f, 0.8671875f, -0.0703125f, 0.0000000f}},
        {"quadratic_interp", {0.0000000f, 0.0000000f, 0.1875000f, 0.8750000f, -0.0625000f, 0.0000000f}},
        {"quadratic_approx", {0.0000000f, 0.0000000f, 0.2812500f, 0.6875000f, 0.0312500f, 0.0000000f}},
        {"quadratic_mix", {0.0000000f, 0.0000000f, 0.2250000f, 0.8000000f, -0.0250000f, 0.0000000f}},
    };
    // Guards that every one of the sixteen filters has a row of expected values.
    ASSERT_EQ(sizeof cases / sizeof cases[0], size_t(16));
    row_t impulse(40, 0.0f);
    impulse[20] = 1.0f;
    for (auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // The default range leaves negative lobes unclamped, so the negative expected values can
        // appear.
        picture_t out = resample({impulse}, 40, 1, c.filter, Resampler::BOUNDARY_CLAMP, 0.0f, 0.0f, 0.25f);
        ASSERT_EQ(out.size(), 1u);
        // Only the six samples around the impulse are compared; farther samples within reach of
        // the wide kernels are not checked.
        for (int x = 17; x <= 22; x++) {
            EXPECT_NEAR(out[0][x], c.expected[x - 17], 2e-6) << "sample " << x;
        }
    }
}

TEST(Resampler, SamplesArePlacedAtPixelCentres)
{
    // Halving with a box averages pairs; doubling with a tent interpolates linearly between
    // centres and holds the edge values beyond the outer centres.
    picture_t halved = resample({{0.0f, 1.0f, 2.0f, 3.0f}}, 2, 1, "box");
    EXPECT_FLOAT_EQ(halved[0][0], 0.5f);
    EXPECT_FLOAT_EQ(halved[0][1], 2.5f);

    picture_t doubled = resample({{0.0f, 1.0f}}, 4, 1, "tent");
    const float expected[] = {0.0f, 0.25f, 0.75f, 1.0f};
    for (int x = 0; x < 4; x++) {
        EXPECT_FLOAT_EQ(doubled[0][x], expected[x]) << x;
    }

    // Vertically the same.
    picture_t tall = resample({{0.0f}, {1.0f}}, 1, 4, "tent");
    ASSERT_EQ(tall.size(), 4u);
    for (int y = 0; y < 4; y++) {
        EXPECT_FLOAT_EQ(tall[y][0], expected[y]) << y;
    }
}

// At offset -2 each destination sample lands on a whole source position, so the tent gives exactly
// that one sample. Wrap reads -2 and -1 as 2 and 3; reflect mirrors with the edge sample repeated,
// so -1 reads 0 and -2 reads 1.
TEST(Resampler, BoundariesDecideWhatLiesBeyondTheEdges)
{
    // Shifted two samples to the left, a tent at scale 1 reads the samples at -2 and -1.
    picture_t source = {{0.1f, 0.2f, 0.3f, 0.4f}};
    struct {
        Resampler::Boundary_Op boundary;
        float first, second;
    } cases[] = {
        {Resampler::BOUNDARY_CLAMP, 0.1f, 0.1f},
        {Resampler::BOUNDARY_WRAP, 0.3f, 0.4f},
        {Resampler::BOUNDARY_REFLECT, 0.2f, 0.1f},
    };
    for (auto& c : cases) {
        // The enum is traced by its number, not its name.
        SCOPED_TRACE(c.boundary);
        picture_t across = resample(source, 4, 1, "tent", c.boundary, 0.0f, 0.0f, -2.0f, 0.0f);
        EXPECT_FLOAT_EQ(across[0][0], c.first);
        EXPECT_FLOAT_EQ(across[0][1], c.second);
        // Destination 2 lands on source 0, which every boundary reads the same way.
        EXPECT_FLOAT_EQ(across[0][2], 0.1f);

        // Vertically: a wrapping resampler needs the last rows for its first one, so it
        // delivers everything at the end, still one row per call and all of them.
        picture_t column = {{0.1f}, {0.2f}, {0.3f}, {0.4f}};
        picture_t down = resample(column, 1, 4, "tent", c.boundary, 0.0f, 0.0f, 0.0f, -2.0f);
        ASSERT_EQ(down.size(), 4u);
        EXPECT_FLOAT_EQ(down[0][0], c.first);
        EXPECT_FLOAT_EQ(down[1][0], c.second);
        // Row 3 lands on source row 1, inside the picture, whatever the boundary.
        EXPECT_FLOAT_EQ(down[3][0], 0.2f);
    }
}

TEST(Resampler, TheSampleRangeClampsOvershoot)
{
    // A hard edge enlarged with Lanczos rings above 1 and below 0 unless clamped.
    picture_t edge = {{0, 0, 0, 0, 1, 1, 1, 1}};
    // Eight samples enlarged to 32 with Lanczos overshoot both sides of the step, since the range
    // defaults to no clamping.
    picture_t free_range = resample(edge, 32, 1, "lanczos4");
    float lowest = *std::min_element(free_range[0].begin(), free_range[0].end());
    float highest = *std::max_element(free_range[0].begin(), free_range[0].end());
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GT(highest, 1.0f);

    picture_t clamped = resample(edge, 32, 1, "lanczos4", Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
    // Exact equality: clamping puts the overshoot on the bounds themselves, not merely near them.
    EXPECT_EQ(*std::min_element(clamped[0].begin(), clamped[0].end()), 0.0f);
    EXPECT_EQ(*std::max_element(clamped[0].begin(), clamped[0].end()), 1.0f);
}

// The second resampler takes the first one's contributor lists. Reversed rows give it different
// data, so any mixing of the two resamplers' rows would change the results. 37x21 to 16x50 shrinks
// across and enlarges down.
TEST(Resampler, SharedContributorListsGiveTheSameRows)
{
    picture_t a = textured(37, 21);
    picture_t b = a;
    for (row_t& row : b) {
        std::reverse(row.begin(), row.end());
    }
    Resampler first(37, 21, 16, 50, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "mitchell");
    Resampler::Contrib_List* clist_x = nullptr;
    Resampler::Contrib_List* clist_y = nullptr;
    first.get_clists(&clist_x, &clist_y);
    ASSERT_NE(clist_x, nullptr);
    ASSERT_NE(clist_y, nullptr);
    Resampler second(37, 21, 16, 50, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "mitchell", clist_x, clist_y);
    ASSERT_EQ(second.status(), Resampler::STATUS_OKAY);

    // Fed in turn, as the channels of one picture are.
    picture_t out_a, out_b;
    for (size_t y = 0; y < a.size(); y++) {
        ASSERT_TRUE(first.put_line(a[y].data()));
        ASSERT_TRUE(second.put_line(b[y].data()));
        // Both resamplers have the same sizes and lists, so the second must deliver a row whenever
        // the first does.
        for (;;) {
            const float* line_a = first.get_line();
            if (!line_a) {
                break;
            }
            out_a.emplace_back(line_a, line_a + 16);
            const float* line_b = second.get_line();
            ASSERT_NE(line_b, nullptr);
            out_b.emplace_back(line_b, line_b + 16);
        }
    }
    // Both outputs must equal, float for float, those of resamplers built with their own lists.
    EXPECT_EQ(out_a, resample(a, 16, 50, "mitchell", Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f));
    EXPECT_EQ(out_b, resample(b, 16, 50, "mitchell", Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f));
}

TEST(Resampler, ListsOfAnotherSizeAreRefused)
{
    LogCapture capture;
    Resampler first(10, 10, 5, 5, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "tent");
    Resampler::Contrib_List *clist_x, *clist_y;
    first.get_clists(&clist_x, &clist_y);
    // The lists were built for 5x5, but 6x5 is asked for, so the sizes do not match.
    Resampler other(10, 10, 6, 5, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "tent", clist_x, clist_y);
    std::string log = capture.take();
    EXPECT_EQ(other.status(), Resampler::STATUS_BAD_SIZE);
    // The message reports the sizes the refused resampler was asked for, not those the lists were
    // built for.
    EXPECT_NE(log.find("[ERR] Resampler: cannot resample 10x10 to 6x5"), std::string::npos) << log;
}

// Every failed construction leaves a resampler whose put_line refuses, whose get_line gives null
// and whose get_clists hands out null lists.
TEST(Resampler, BadSettingsGiveAResamplerThatDoesNothing)
{
    struct {
        const char* what;
        int src_w, src_h, dst_w, dst_h;
        const char* filter;
        Resampler::Status status;
        const char* log;
    } cases[] = {
        {"unknown filter", 4, 4, 2, 2, "sinc", Resampler::STATUS_BAD_FILTER_NAME, "unknown filter \"sinc\""},
        {"no filter", 4, 4, 2, 2, nullptr, Resampler::STATUS_BAD_FILTER_NAME, "unknown filter \"(null)\""},
        {"empty source", 0, 4, 2, 2, "box", Resampler::STATUS_BAD_SIZE, "cannot resample 0x4 to 2x2"},
        {"empty destination", 4, 4, 2, 0, "box", Resampler::STATUS_BAD_SIZE, "cannot resample 4x4 to 2x0"},
        {"negative", 4, -1, 2, 2, "box", Resampler::STATUS_BAD_SIZE, "cannot resample 4x-1 to 2x2"},
        {"too wide", 40000, 1, 2, 2, "box", Resampler::STATUS_BAD_SIZE, "cannot resample 40000x1 to 2x2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        Resampler resampler(c.src_w, c.src_h, c.dst_w, c.dst_h, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, c.filter);
        std::string log = capture.take();
        EXPECT_EQ(resampler.status(), c.status);
        float row[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        EXPECT_FALSE(resampler.put_line(row));
        EXPECT_EQ(resampler.get_line(), nullptr);
        // A non-null sentinel that is never dereferenced shows that get_clists writes null into
        // both outputs rather than leaving them as they were.
        Resampler::Contrib_List* clist_x = reinterpret_cast<Resampler::Contrib_List*>(1);
        Resampler::Contrib_List* clist_y = clist_x;
        resampler.get_clists(&clist_x, &clist_y);
        EXPECT_EQ(clist_x, nullptr);
        EXPECT_EQ(clist_y, nullptr);
        EXPECT_NE(log.find(std::string("[ERR] Resampler: ") + c.log), std::string::npos) << log;
    }
}

TEST(Resampler, RowsBeyondTheLastAreRefused)
{
    // A 2x2 box shrink to 1x1 needs both source rows before its one row can come out.
    Resampler resampler(2, 2, 1, 1, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "box");
    float row[2] = {0.25f, 0.75f};
    EXPECT_TRUE(resampler.put_line(row));
    EXPECT_EQ(resampler.get_line(), nullptr);
    EXPECT_TRUE(resampler.put_line(row));
    const float* line = resampler.get_line();
    ASSERT_NE(line, nullptr);
    // (0.25 + 0.75 + 0.25 + 0.75) / 4 = 0.5.
    EXPECT_FLOAT_EQ(line[0], 0.5f);
    EXPECT_EQ(resampler.get_line(), nullptr);
    // The source has only two rows, so a third is refused.
    EXPECT_FALSE(resampler.put_line(row));
}

TEST(Resampler, GreatShrinksAverageEverything)
{
    // 4096 samples into 1 with the widest filter: one weighted mean of all of them.
    row_t row(4096);
    for (int x = 0; x < 4096; x++) {
        row[x] = x % 2 ? 1.0f : 0.0f;
    }
    picture_t out = resample({row}, 1, 1, "lanczos12");
    // With 4096 alternating 0s and 1s, any weighting that is smooth over many samples gives close
    // to 0.5.
    EXPECT_NEAR(out[0][0], 0.5f, 1e-3f);
    // Box into 3: the middle sample averages about 1365 samples, so an extra 0 or 1 at its ends
    // moves the mean by less than 1e-3.
    out = resample({row}, 3, 1, "box");
    EXPECT_NEAR(out[0][1], 0.5f, 1e-3f);
}

} // namespace
