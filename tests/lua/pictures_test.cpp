// Runs the picture scripts of tests/lua/pictures through the real program, headless, with an
// archive that holds pictures made here: a PNG, a PNG with transparency, a JPEG, a truncated
// PNG and one whose header declares an absurd size, pictures of the formats decoded in a
// decoder process (GIF, BMP, TGA, PPM) and files that make that decoder loop or overrun. A script passes when the program exits
// with 0 after the script logged "TEST PASSED", and every line that the script announces with
// "-- expect-log: <text>" appears in the log. Each script loads the check helpers with
// application:load_script("harness.lua").
#include "lua/program_runner.h"
#include "unit/picture_files.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;

const std::string PICTURE_SCRIPT_DIR = std::string(TAVREL_LUA_TEST_DIR) + "/pictures";

void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

// RGBA bytes of width x height pixels, each given by `pixel`.
template <typename Pixel>
std::vector<uint8_t> rgba_pixels(int width, int height, Pixel pixel)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint32_t rgba = pixel(x, y);
            bytes.push_back(static_cast<uint8_t>(rgba >> 24));
            bytes.push_back(static_cast<uint8_t>(rgba >> 16));
            bytes.push_back(static_cast<uint8_t>(rgba >> 8));
            bytes.push_back(static_cast<uint8_t>(rgba));
        }
    }
    return bytes;
}

std::string png(int width, int height, int components, const std::vector<uint8_t>& rgba)
{
    // stb_image_write takes tightly packed pixels of `components` channels.
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        packed.insert(packed.end(), rgba.begin() + i, rgba.begin() + i + components);
    }
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, width, height, components, packed.data(), width * components);
    return out;
}

// The fixtures, described in pictures/*.lua where they are checked.
std::map<std::string, std::string> picture_files()
{
    std::map<std::string, std::string> files;
    // 40 x 30, opaque, no alpha channel in the file: R = 6x, G = 8y, B = 200.
    files["pictures/opaque.png"] =
        png(40, 30, 3, rgba_pixels(40, 30, [](int x, int y) { return uint32_t(6 * x) << 24 | uint32_t(8 * y) << 16 | 200u << 8 | 255u; }));
    // 8 x 4: columns 0-3 transparent red, columns 4-7 R 255, G 128, B 0, A 128.
    files["pictures/alpha.png"] =
        png(8, 4, 4, rgba_pixels(8, 4, [](int x, int) { return x < 4 ? 0xFF000000u : 0xFF800080u; }));
    // 64 x 48 JPEG of one colour.
    std::vector<uint8_t> photo = rgba_pixels(64, 48, [](int, int) { return 0x3C78B4FFu; });
    std::string jpeg;
    stbi_write_jpg_to_func(append_bytes, &jpeg, 64, 48, 4, photo.data(), 95);
    files["pictures/photo.jpg"] = jpeg;
    std::string full = files["pictures/opaque.png"];
    files["pictures/broken.png"] = full.substr(0, full.size() / 2);
    // A one-pixel PNG whose header declares 60000 x 60000.
    std::string huge = png(1, 1, 4, {1, 2, 3, 4});
    const uint8_t size[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
    huge.replace(16, 8, reinterpret_cast<const char*>(size), 8);
    files["pictures/huge.png"] = huge;
    files["notes.txt"] = "not a picture";
    files["empty.png"] = "";
    // 6 x 4 pictures of the formats decoded in a decoder process: pixel (x, y) of the GIF is
    // palette colour x + 6y, colour i being R = i, G = 2i, B = 3i; colour 5 is transparent.
    std::vector<uint8_t> palette;
    for (int i = 0; i < 256; i++) {
        palette.insert(palette.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    }
    std::vector<uint8_t> indices;
    for (int i = 0; i < 24; i++) {
        indices.push_back(static_cast<uint8_t>(i));
    }
    files["pictures/indexed.gif"] = picture_files::gif_file(6, 4, indices, palette, 5);
    // The BMP and TGA hold the opaque PNG's top-left 6 x 4 pixels.
    std::vector<uint8_t> corner = rgba_pixels(6, 4, [](int x, int y) { return uint32_t(6 * x) << 24 | uint32_t(8 * y) << 16 | 200u << 8 | 255u; });
    files["pictures/corner.bmp"] = picture_files::bmp_file(6, 4, 3, corner);
    files["pictures/corner.tga"] = picture_files::tga_file(6, 4, corner);
    files["pictures/plain.ppm"] = std::string("P6\n2 1\n255\n\x0A\x14\x1E\xFF\x80\x00", 17);
    files["pictures/deep.pgm"] = picture_files::pnm_file(4, 4, 1, 65535);
    files["pictures/endless.hdr"] = picture_files::endless_hdr_file();
    return files;
}

class PictureScript : public ::testing::TestWithParam<std::string> {};

TEST_P(PictureScript, Passes)
{
    std::string script = fs_test::read_file(PICTURE_SCRIPT_DIR + "/" + GetParam() + ".lua");
    std::map<std::string, std::string> files = picture_files();
    files["Tavrel_Demo_main.lua"] = script;
    files["harness.lua"] = fs_test::read_file(std::string(TAVREL_LUA_TEST_DIR) + "/harness.lua");

    Sandbox box;
    box.pack("data_demo.bin", files);
    run_result_t run = box.run();

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[INF] lua: TEST PASSED"), std::string::npos) << run.output;
    for (const std::string& line : program_test::marked_lines(script, "-- expect-log: ")) {
        EXPECT_NE(run.output.find(line), std::string::npos) << "missing log line: " << line << "\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Lua, PictureScript, ::testing::ValuesIn(program_test::lua_script_names(PICTURE_SCRIPT_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
