// Patterns and pictures of SVG drawings read in full: pattern fills and strokes probed pixel by
// pixel against tiles worked out by hand, pictures of image elements (data: PNG and JPEG,
// archive files) placed as preserveAspectRatio says, and the hostile cases bounded with one
// warning.
#include "platform/SVGImage.h"

#include "log_capture.h"
#include "svg_canvas.h"
#include "platform/Buffer.h"
#include "platform/SVGParser.h"
#include "platform/VFS.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const uint32_t RED = 0xFFFF0000u;
const uint32_t BLUE = 0xFF0000FFu;
const uint32_t EMPTY = 0;

using svg_test::Canvas;

std::unique_ptr<SVGImage> load(const std::string& body, bool full = true, const VFS* files = nullptr,
                               const char* name = "t.svg")
{
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                       "width=\"40\" height=\"40\">" +
                       body + "</svg>";
    VFS::FileView file(name, text.data(), text.size());
    return std::unique_ptr<SVGImage>(SVGImage::load_from_file(file, "px", 96, full, files));
}

struct probe_t {
    int x, y;
    uint32_t want;
};

// Every channel within `tolerance` of the wanted premultiplied word.
void expect_probes(const Canvas& canvas, const std::vector<probe_t>& probes, int tolerance = 2)
{
    for (const probe_t& probe : probes) {
        uint32_t got = canvas.pixel(probe.x, probe.y);
        for (int shift = 0; shift < 32; shift += 8) {
            int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((probe.want >> shift) & 0xFF);
            EXPECT_NEAR(g, w, tolerance) << "at " << probe.x << ", " << probe.y << std::hex << ": got 0x" << got
                                         << ", want 0x" << probe.want;
        }
    }
}

// ---- Patterns -----------------------------------------------------------------------------

// A 20 x 20 checker tile: red top left, blue bottom right, the rest empty.
const std::string CHECKER_USER =
    "<rect width=\"10\" height=\"10\" fill=\"red\"/><rect x=\"10\" y=\"10\" width=\"10\" height=\"10\" fill=\"blue\"/>";
const std::string CHECKER_BOX =
    "<rect width=\".25\" height=\".25\" fill=\"red\"/><rect x=\".25\" y=\".25\" width=\".25\" height=\".25\" "
    "fill=\"blue\"/>";
const std::string SQUARE = "<rect width=\"40\" height=\"40\" fill=\"url(#p) lime\"/>";

// Each probe is worked out from where the tiles fall: the tile's corner is at the pattern's
// x, y (mapped by patternTransform), tiles repeat at its width and height, and a point shows
// what lies at its offset into its tile.
TEST(SVGPatternDraw, TilesFallWhereTheirUnitsAndTransformsPutThem)
{
    const struct {
        const char* name;
        std::string body;
        std::vector<probe_t> probes;
    } cases[] = {
        {"user space, moved 10 right by its transform",
         "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\" "
         "patternTransform=\"translate(10 0)\">" + CHECKER_USER + "</pattern>" + SQUARE,
         // x 15: 5 into a tile; x 5: 15 into the tile left of the first; x 35: 5 into the second
         {{15, 5, RED}, {25, 15, BLUE}, {35, 5, RED}, {5, 15, BLUE}, {5, 5, EMPTY}, {15, 15, EMPTY}}},
        {"bounding box units, content in bounding box units",
         "<pattern id=\"p\" width=\".5\" height=\".5\" patternContentUnits=\"objectBoundingBox\">" + CHECKER_BOX +
             "</pattern>" + SQUARE,
         {{5, 5, RED}, {15, 15, BLUE}, {25, 25, RED}, {35, 35, BLUE}, {15, 5, EMPTY}, {25, 15, EMPTY}}},
        {"bounding box units scaled by half",
         "<pattern id=\"p\" width=\".5\" height=\".5\" patternContentUnits=\"objectBoundingBox\" "
         "patternTransform=\"scale(.5)\">" + CHECKER_BOX + "</pattern>" + SQUARE,
         // tiles of 10: red 0..5, blue 5..10
         {{2, 2, RED}, {7, 7, BLUE}, {12, 2, RED}, {17, 17, BLUE}, {7, 2, EMPTY}}},
        {"bounding box of a shape that does not start at the origin",
         "<pattern id=\"p\" width=\".5\" height=\".5\"><rect width=\"5\" height=\"5\" fill=\"red\"/></pattern>"
         "<rect x=\"20\" y=\"20\" width=\"20\" height=\"20\" fill=\"url(#p)\"/>",
         // tiles of 10 from (20, 20), red in their first 5 x 5
         {{22, 22, RED}, {32, 32, RED}, {27, 22, EMPTY}, {10, 10, EMPTY}}},
        {"viewBox fitted in the middle",
         "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"10\" viewBox=\"0 0 10 10\">"
         "<rect width=\"10\" height=\"10\" fill=\"red\"/></pattern>" + SQUARE,
         // the 10 x 10 box sits at x 5..15 of each 20-wide tile
         {{10, 5, RED}, {30, 25, RED}, {2, 5, EMPTY}, {18, 5, EMPTY}}},
        {"viewBox stretched",
         "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"10\" viewBox=\"0 0 10 10\" "
         "preserveAspectRatio=\"none\"><rect width=\"5\" height=\"10\" fill=\"red\"/></pattern>" + SQUARE,
         // half the box is half the tile: x 0..10 of each tile
         {{2, 5, RED}, {8, 35, RED}, {12, 5, EMPTY}, {22, 5, RED}}},
        {"attributes and content inherited through href",
         "<pattern id=\"base\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">" + CHECKER_USER +
             "</pattern><pattern id=\"p\" xlink:href=\"#base\" x=\"10\"/>" + SQUARE,
         {{15, 5, RED}, {25, 15, BLUE}, {5, 5, EMPTY}}},
        {"stroke",
         "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"40\">"
         "<rect width=\"10\" height=\"40\" fill=\"red\"/><rect x=\"10\" width=\"10\" height=\"40\" fill=\"blue\"/>"
         "</pattern><path d=\"M0 20 H40\" fill=\"none\" stroke=\"url(#p)\" stroke-width=\"10\"/>",
         {{5, 20, RED}, {15, 20, BLUE}, {25, 17, RED}, {35, 23, BLUE}, {5, 5, EMPTY}, {15, 35, EMPTY}}},
        {"translucent paint",
         "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">" + CHECKER_USER +
             "</pattern><rect width=\"40\" height=\"40\" fill=\"url(#p)\" fill-opacity=\".5\"/>",
         {{5, 5, 0x80800000u}, {15, 15, 0x80000080u}}},
        {"no tile: nothing drawn",
         "<pattern id=\"p\" width=\"0\" height=\".5\">" + CHECKER_BOX + "</pattern>" + SQUARE,
         {{5, 5, EMPTY}, {15, 15, EMPTY}}},
        {"missing pattern: the fallback colour",
         SQUARE, {{5, 5, 0xFF00FF00u}, {35, 35, 0xFF00FF00u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image = load(c.body);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        expect_probes(canvas, c.probes);
    }
}

// The tile follows the scale it is drawn at: a 10 x 10 tile drawn 4 times larger keeps sharp
// edges 40 pixels apart.
TEST(SVGPatternDraw, TilesAreRenderedAtTheScaleTheyAreShownAt)
{
    std::unique_ptr<SVGImage> image =
        load("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"10\" height=\"10\">"
             "<rect width=\"5\" height=\"10\" fill=\"red\"/></pattern>" + SQUARE);
    ASSERT_NE(image, nullptr);
    Canvas canvas;
    cairo_scale(canvas.cr(), 4, 4);
    image->draw(canvas.cr());
    // red at 0..20, empty at 20..40: the edge falls between pixels 19 and 20
    expect_probes(canvas, {{19, 5, RED}, {20, 5, EMPTY}, {1, 30, RED}, {38, 30, EMPTY}}, 0);
}

// Pattern content is drawing only: neither a shape of the image nor hit.
TEST(SVGPatternDraw, ContentIsNotAmongTheShapes)
{
    std::unique_ptr<SVGImage> image =
        load("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">" + CHECKER_USER +
             "</pattern><rect x=\"20\" width=\"20\" height=\"20\" fill=\"url(#p)\"/>");
    ASSERT_NE(image, nullptr);
    int count = 0;
    for (SVGImage::shape_iterator it = image->shapes(); it.is_valid(); it.advance()) {
        count++;
        EXPECT_EQ(it.get().get_fill_type(), SVGShape::PAINT_TYPE_PATTERN);
    }
    EXPECT_EQ(count, 1);
}

// Default mode keeps drawing the fallback and names patterns as something full mode adds;
// full mode names them no more.
TEST(SVGPatternDraw, DefaultModeDrawsTheFallbackAndNamesPatterns)
{
    const std::string body = "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">" +
                             CHECKER_USER + "</pattern>" + SQUARE +
                             "<image width=\"4\" height=\"4\" href=\"data:image/png;base64,AAAA\"/>";
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "default");
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load(body, full);
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        expect_probes(canvas, {{15, 5, full ? EMPTY : 0xFF00FF00u}, {5, 5, full ? RED : 0xFF00FF00u}});
        if (full) {
            EXPECT_EQ(logged.find("not drawn: 1 pattern"), std::string::npos) << logged;
        } else {
            EXPECT_NE(logged.find("[WRN] t.svg: not drawn: 1 pattern, 1 image (full mode would add: 1 pattern, 1 image)"),
                      std::string::npos)
                << logged;
        }
    }
}

// ---- Pictures -----------------------------------------------------------------------------

std::string read_fixture(const char* name)
{
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/pictures/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A 16 x 8 PNG, the left half red, the right half blue, written by cairo.
std::string halves_png()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 8);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 8, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 8, 0, 8, 8);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

std::string base64(const std::string& bytes)
{
    Buffer buffer;
    EXPECT_TRUE(buffer.set_data(bytes.data(), bytes.size()));
    EXPECT_TRUE(buffer.b64_encode());
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// The 16 x 8 picture (red left, blue right) in a 40 x 40 viewport. meet scales by 2.5 to
// 40 x 20; slice by 5 to 80 x 40, of which 40 columns show; none stretches to 40 x 40.
TEST(SVGPictureDraw, DataPicturesArePlacedAsPreserveAspectRatioSays)
{
    const struct {
        const char* aspect;
        std::vector<probe_t> probes;
    } cases[] = {
        {"xMidYMid meet", {{10, 20, RED}, {30, 20, BLUE}, {10, 5, EMPTY}, {30, 35, EMPTY}}},
        {"xMinYMin meet", {{10, 5, RED}, {30, 15, BLUE}, {10, 25, EMPTY}}},
        {"xMaxYMax meet", {{10, 35, RED}, {30, 25, BLUE}, {10, 15, EMPTY}}},
        {"xMidYMid slice", {{10, 2, RED}, {30, 38, BLUE}}},
        {"xMinYMid slice", {{5, 20, RED}, {35, 20, RED}}},
        {"xMaxYMid slice", {{5, 20, BLUE}, {35, 20, BLUE}}},
        {"none", {{10, 2, RED}, {30, 38, BLUE}, {10, 38, RED}}},
    };
    const struct {
        const char* type;
        std::string bytes;
        int tolerance;
    } pictures[] = {{"png", halves_png(), 2}, {"jpeg", read_fixture("halves.jpg"), 8}};
    for (const auto& picture : pictures) {
        ASSERT_FALSE(picture.bytes.empty()) << picture.type;
        std::string href = std::string("data:image/") + picture.type + ";base64," + base64(picture.bytes);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(picture.type) + " " + c.aspect);
            std::unique_ptr<SVGImage> image =
                load("<image width=\"40\" height=\"40\" preserveAspectRatio=\"" + std::string(c.aspect) +
                     "\" xlink:href=\"" + href + "\"/>");
            ASSERT_NE(image, nullptr);
            Canvas canvas;
            image->draw(canvas.cr());
            expect_probes(canvas, c.probes, picture.tolerance);
        }
    }
}

// Position, opacity, transform and clip apply as to shapes; a picture is no shape.
TEST(SVGPictureDraw, OpacityTransformsAndClipsApply)
{
    std::string href = "data:image/png;base64," + base64(halves_png());
    const struct {
        const char* name;
        std::string body;
        std::vector<probe_t> probes;
    } cases[] = {
        {"placed at x, y without a size: its own 16 x 8",
         "<image x=\"10\" y=\"20\" href=\"" + href + "\"/>",
         {{12, 22, RED}, {22, 26, BLUE}, {12, 30, EMPTY}, {5, 22, EMPTY}}},
        {"opacity", "<image width=\"40\" height=\"40\" preserveAspectRatio=\"none\" opacity=\".5\" href=\"" + href + "\"/>",
         {{10, 20, 0x80800000u}, {30, 20, 0x80000080u}}},
        {"transform", "<g transform=\"translate(0 20)\"><image width=\"16\" height=\"8\" href=\"" + href + "\"/></g>",
         {{4, 24, RED}, {12, 24, BLUE}, {4, 4, EMPTY}}},
        {"clip", "<clipPath id=\"c\"><rect width=\"10\" height=\"40\"/></clipPath>"
                 "<image width=\"40\" height=\"40\" preserveAspectRatio=\"none\" clip-path=\"url(#c)\" href=\"" +
                     href + "\"/>",
         {{5, 20, RED}, {15, 20, EMPTY}, {30, 20, EMPTY}}},
        {"hidden", "<image width=\"40\" height=\"40\" visibility=\"hidden\" href=\"" + href + "\"/>",
         {{10, 20, EMPTY}, {30, 20, EMPTY}}},
        {"under shapes in document order",
         "<image width=\"40\" height=\"40\" preserveAspectRatio=\"none\" href=\"" + href + "\"/>"
         "<rect width=\"20\" height=\"20\" fill=\"lime\"/>",
         {{5, 5, 0xFF00FF00u}, {30, 30, BLUE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image = load(c.body);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        expect_probes(canvas, c.probes);
    }
    std::unique_ptr<SVGImage> image = load("<image width=\"40\" height=\"40\" href=\"" + href + "\"/>");
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->shapes().is_valid());
}

// Archive files are named relative to the drawing's own directory; nothing outside the
// archive is read, and each picture that cannot be drawn is named once with the reason.
TEST(SVGPictureDraw, ArchivePicturesAreFoundNextToTheDrawing)
{
    std::string png = halves_png();
    VFS files(nullptr);
    ASSERT_TRUE(files.append_file("maps/halves.png", png.data(), png.size()));
    ASSERT_TRUE(files.append_file("maps/pics/halves.png", png.data(), png.size()));
    ASSERT_TRUE(files.append_file("top.png", png.data(), png.size()));
    ASSERT_TRUE(files.append_file("maps/notes.txt", "hello", 5));
    const struct {
        const char* href;
        const char* warning;  // null: drawn
    } cases[] = {
        {"halves.png", nullptr},
        {"pics/halves.png", nullptr},
        {"./pics/../halves.png", nullptr},
        {"../top.png", nullptr},
        {"../../top.png", "only data: pictures and files of the archive are drawn"},
        {"/maps/halves.png", "only data: pictures and files of the archive are drawn"},
        {"file:///etc/passwd", "only data: pictures and files of the archive are drawn"},
        {"http://example.com/a.png", "only data: pictures and files of the archive are drawn"},
        {"missing.png", "the archive has no file maps/missing.png"},
        {"notes.txt", "load_picture: maps/drawing.svg: picture notes.txt: "},
        {"other.svg", "SVG drawings are not drawn as pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        LogCapture capture(LOG_INFO);
        std::string body = std::string("<image width=\"40\" height=\"40\" preserveAspectRatio=\"none\" href=\"") +
                           c.href + "\"/><image y=\"1\" width=\"40\" height=\"40\" href=\"" + c.href + "\"/>";
        std::unique_ptr<SVGImage> image = load(body, true, &files, "maps/drawing.svg");
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        if (!c.warning) {
            expect_probes(canvas, {{10, 0, RED}, {30, 0, BLUE}});
            EXPECT_EQ(logged, "");
            continue;
        }
        expect_probes(canvas, {{10, 0, EMPTY}, {30, 20, EMPTY}});
        size_t at = logged.find(c.warning);
        ASSERT_NE(at, std::string::npos) << logged;
        EXPECT_NE(logged.find("maps/drawing.svg"), std::string::npos) << logged;
        EXPECT_EQ(logged.find(c.warning, at + 1), std::string::npos) << "said twice: " << logged;
    }
}

// ---- Hostile drawings ---------------------------------------------------------------------

std::string png_header_only(uint32_t width, uint32_t height)
{
    std::string ihdr = std::string("IHDR", 4);
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    Buffer crc_of;
    EXPECT_TRUE(crc_of.set_data(ihdr.data(), ihdr.size()));
    uint32_t crc = crc_of.compute_crc32();
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x00\x00\x00\x0d", 4) + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) {
        png += static_cast<char>((crc >> shift) & 0xFF);
    }
    return png + std::string(64, '\0');
}

// Each case loads and draws in bounded time and memory, draws what it can, and says once
// what it could not.
TEST(SVGPatternHostile, BoundedWithOneClearWarning)
{
    const std::string checker_tile = "patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\"";
    // The content's own use of the pattern, at half size, would show the pattern's empty part
    // at 5..10 if it were drawn instead of its fallback.
    const std::string self_use = "<pattern id=\"p\" " + checker_tile + "><g transform=\"scale(.5)\"><rect width=\"20\" "
                                 "height=\"20\" fill=\"url(#p) red\"/></g></pattern>" + SQUARE;
    const std::string mutual = "<pattern id=\"p\" " + checker_tile + "><rect width=\"10\" height=\"10\" "
                               "fill=\"url(#q) red\"/></pattern><pattern id=\"q\" " + checker_tile +
                               "><rect width=\"20\" height=\"20\" fill=\"url(#p) blue\"/></pattern>" + SQUARE;
    const std::string href_cycle = "<pattern id=\"p\" href=\"#q\" " + checker_tile + "/><pattern id=\"q\" href=\"#p\"/>" +
                                   SQUARE;
    std::string huge_data = "data:image/png;base64," + std::string((32 << 20) + 4, 'A');
    // 17 different tiles of 2000 x 2000 pixels: 16 fit in one drawing's 64 Mi pixels of
    // tiles, the last shape (on top) takes its fallback colour.
    std::string many_tiles;
    for (int i = 0; i < 17; i++) {
        std::string id = "t" + std::to_string(i);
        many_tiles += "<pattern id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" width=\"2000\" height=\"2000\">"
                      "<rect width=\"1000\" height=\"2000\" fill=\"red\"/></pattern>"
                      "<rect width=\"40\" height=\"40\" fill=\"url(#" + id + ") lime\"/>";
    }
    const struct {
        const char* name;
        std::string body;
        const char* warning;
        std::vector<probe_t> probes;
    } cases[] = {
        {"a pattern that uses itself", self_use, "pattern 'p' uses itself in its content",
         // the inner paint falls back to red; the loop ends there
         {{3, 3, RED}, {7, 7, RED}, {15, 15, EMPTY}}},
        // q's content falls back to blue, and p's red square is painted with q's blue tile
        {"patterns that use each other", mutual, "uses itself in its content", {{5, 5, BLUE}, {15, 15, EMPTY}}},
        {"an href cycle", href_cycle, "the href chain of pattern 'p' comes back to itself", {{5, 5, EMPTY}}},
        // the drawing shows the middle of the tile, well inside the red
        {"a huge tile", "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"100000\" height=\"100000\" "
                        "patternTransform=\"translate(-50000 -50000)\"><rect x=\"25000\" width=\"50000\" "
                        "height=\"100000\" fill=\"red\"/></pattern>" + SQUARE,
         "a pattern tile is larger than 4 megapixels; it is drawn coarser", {{5, 5, RED}, {35, 35, RED}}},
        {"tiles beyond what one drawing may render", many_tiles,
         "pattern tiles need more than 64 megapixels in one drawing", {{5, 5, 0xFF00FF00u}}},
        {"a tiny tile", "<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\".001\" height=\".001\">"
                        "<rect width=\"1\" height=\"1\" fill=\"red\"/></pattern>" + SQUARE,
         nullptr, {{5, 5, RED}}},
        {"a decompression bomb", "<image width=\"40\" height=\"40\" href=\"data:image/png;base64," +
                                     base64(png_header_only(100000, 100000)) + "\"/>",
         "load_picture: t.svg: picture data:image/png;base64,", {{5, 5, EMPTY}}},
        {"a damaged picture", "<image width=\"40\" height=\"40\" href=\"data:image/png;base64," +
                                  base64(halves_png().substr(0, 60)) + "\"/>",
         "load_picture: t.svg: picture data:image/png;base64,", {{5, 5, EMPTY}}},
        {"an unknown format", "<image width=\"40\" height=\"40\" href=\"data:image/png;base64," +
                                  base64("not a picture at all") + "\"/>",
         "load_picture: t.svg: picture data:image/png;base64,", {{5, 5, EMPTY}}},
        {"an SVG picture", "<image width=\"40\" height=\"40\" href=\"data:image/svg+xml;base64," +
                               base64("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") + "\"/>",
         "SVG drawings are not drawn as pictures", {{5, 5, EMPTY}}},
        {"huge base64 data", "<image width=\"40\" height=\"40\" href=\"" + huge_data + "\"/>",
         "its data is larger than 32 MiB", {{5, 5, EMPTY}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load(c.body);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        image->draw(canvas.cr());
        std::string logged = capture.take();
        expect_probes(canvas, c.probes);
        if (!c.warning) {
            EXPECT_EQ(logged.find("[WRN]"), std::string::npos) << logged;
            continue;
        }
        size_t at = logged.find(c.warning);
        ASSERT_NE(at, std::string::npos) << logged;
        EXPECT_NE(logged.find("t.svg"), std::string::npos) << logged;
        EXPECT_EQ(logged.find(c.warning, at + 1), std::string::npos) << "said twice: " << logged;
    }
}

} // namespace
