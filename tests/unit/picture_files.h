// Picture files of every format the runtime reads, made in memory for tests: PNG of every
// colour type and depth (libpng), JPEG of every colour space and scan script (libjpeg), BMP,
// TGA and HDR (stb_image_write), and GIF, PSD, PIC and PNM written here byte by byte.
#pragma once

#include <cstdint>
#include <cstdio> // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <stb_image_write.h>
#include <zlib.h>

namespace picture_files {

// ---- Bytes ---------------------------------------------------------------------------------

inline void put_le16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

inline void put_le32(std::string& out, uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

inline void put_be16(std::string& out, unsigned value)
{
    out += static_cast<char>(value >> 8 & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

inline void put_be32(std::string& out, uint32_t value)
{
    put_be16(out, value >> 16);
    put_be16(out, value & 0xFFFF);
}

// A fixed pseudo-random byte sequence, so pictures are neither flat nor alike.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    uint8_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(m_state >> 24);
    }

private:
    uint32_t m_state;
};

// width × height pixels of 4 bytes R, G, B, A: smooth gradients with noise; alpha is 255
// unless `with_alpha`, when it runs through every value, 0 and 255 included.
inline std::vector<uint8_t> rgba_pixels(int width, int height, bool with_alpha, uint32_t seed = 1)
{
    Noise noise(seed);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            pixels.push_back(static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1) ^ (noise.next() & 7)));
            pixels.push_back(static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1) ^ (noise.next() & 7)));
            pixels.push_back(noise.next());
            int alpha = (x * 37 + y * 101) % 300;
            pixels.push_back(with_alpha ? static_cast<uint8_t>(alpha > 255 ? (alpha > 277 ? 0 : 255) : alpha) : 255);
        }
    }
    return pixels;
}

// ---- PNG -----------------------------------------------------------------------------------

struct png_layout_t {
    int width;
    int height;
    int color_type; // PNG_COLOR_TYPE_*
    int bit_depth;
    bool interlaced;
    bool transparency; // a tRNS key colour, or alpha for some palette entries
};

inline void append_png(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

inline void flush_png(png_structp) {}

inline int png_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// A PNG of the given type whose samples are noise (palette indices cover the palette).
inline std::string png_file(const png_layout_t& layout, uint32_t seed = 7)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    int max_sample = (1 << layout.bit_depth) - 1;
    Noise noise(seed);
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i <= max_sample; i++) {
            palette.push_back({noise.next(), noise.next(), noise.next()});
            palette_alpha.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? noise.next() : 255);
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (layout.transparency) {
            png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()), nullptr);
        }
    } else if (layout.transparency) {
        // A key colour that the noise below hits now and then: sample values 0 and 1 only.
        png_color_16 key = {};
        key.gray = key.red = key.green = key.blue = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    int channels = png_channels(layout.color_type);
    size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(layout.height, std::vector<png_byte>(row_bytes));
    for (int y = 0; y < layout.height; y++) {
        std::vector<png_byte>& row = rows[y];
        for (int x = 0; x < layout.width; x++) {
            for (int c = 0; c < channels; c++) {
                int sample = noise.next() | noise.next() << 8;
                // Now and then the key colour (every channel 1) or black, so transparency keys match.
                if (layout.transparency && layout.color_type != PNG_COLOR_TYPE_PALETTE && (x + y) % 5 == 0) {
                    sample = 1;
                } else {
                    sample %= max_sample + 1;
                }
                if (layout.bit_depth == 16) {
                    row[(x * channels + c) * 2] = static_cast<png_byte>(sample >> 8);
                    row[(x * channels + c) * 2 + 1] = static_cast<png_byte>(sample);
                } else {
                    int bit = (x * channels + c) * layout.bit_depth;
                    row[bit / 8] |= static_cast<png_byte>(sample << (8 - layout.bit_depth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8-bit RGBA PNG of the given pixels.
inline std::string png_of_rgba(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        png_write_row(png, rgba.data() + static_cast<size_t>(y) * width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Apple's variant of PNG, which libpng does not read: a CgBI chunk first, the pixels (8-bit
// R, G, B, A) deflated without the zlib header and checksum.
inline std::string apple_png_file(int width, int height, const std::vector<uint8_t>& rgba)
{
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        put_be32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        put_be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
    };
    std::string out = "\x89PNG\r\n\x1A\n";
    chunk(out, "CgBI", std::string("\x50\x00\x20\x02", 4));
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(out, "IHDR", header);
    std::string raw;
    for (int y = 0; y < height; y++) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<size_t>(y) * width * 4, width * 4);
    }
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string deflated(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(&raw[0]);
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(&deflated[0]);
    stream.avail_out = static_cast<uInt>(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(stream.total_out);
    deflateEnd(&stream);
    chunk(out, "IDAT", deflated);
    chunk(out, "IEND", "");
    return out;
}

// ---- JPEG ----------------------------------------------------------------------------------

struct jpeg_layout_t {
    int width;
    int height;
    J_COLOR_SPACE input; // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    bool progressive;
    std::vector<jpeg_scan_info> scans; // a scan script of its own when not empty
};

// A JPEG of noisy gradients; `samples` (may be null) receives the samples it was made from.
inline std::string jpeg_file(const jpeg_layout_t& layout, std::vector<uint8_t>* samples = nullptr, int quality = 95)
{
    int components = layout.input == JCS_GRAYSCALE ? 1 : layout.input == JCS_CMYK ? 4 : 3;
    std::vector<uint8_t> pixels = rgba_pixels(layout.width, layout.height, false, 3);
    std::vector<uint8_t> input;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (int c = 0; c < components; c++) {
            input.push_back(c < 3 ? pixels[i + c] : static_cast<uint8_t>(255 - pixels[i]));
        }
    }
    if (samples) {
        *samples = input;
    }
    struct jpeg_compress_struct info = {};
    struct jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = layout.width;
    info.image_height = layout.height;
    info.input_components = components;
    info.in_color_space = layout.input;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (!layout.scans.empty()) {
        info.scan_info = layout.scans.data();
        info.num_scans = static_cast<int>(layout.scans.size());
    } else if (layout.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = input.data() + static_cast<size_t>(info.next_scanline) * layout.width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    free(buffer);
    return out;
}

// A progressive scan script for one grey component of `count` scans (2 to 127): the DC
// coefficient in two scans, then each AC coefficient alone at reduced precision, then as many
// refinements as remain.
inline std::vector<jpeg_scan_info> grey_scans(int count)
{
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 1});
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 1, 0});
    for (int k = 1; k <= 63 && static_cast<int>(scans.size()) < count; k++) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, 1});
    }
    for (int k = 1; k <= 63 && static_cast<int>(scans.size()) < count; k++) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
    }
    return scans;
}

// The JPEG with the size in its frame header changed (the data stay those of the old size).
inline std::string jpeg_declaring(std::string jpeg, unsigned width, unsigned height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); i++) {
        unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width);
            break;
        }
    }
    return jpeg;
}

// ---- Files of stb_image_write ---------------------------------------------------------------

inline void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

// BMP of `components` (3 or 4) channels of the given RGBA pixels.
inline std::string bmp_file(int width, int height, int components, const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        packed.insert(packed.end(), rgba.begin() + i, rgba.begin() + i + components);
    }
    std::string out;
    stbi_write_bmp_to_func(append_bytes, &out, width, height, components, packed.data());
    return out;
}

inline std::string tga_file(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::string out;
    stbi_write_tga_to_func(append_bytes, &out, width, height, 4, rgba.data());
    return out;
}

// Radiance HDR of the given RGB floats.
inline std::string hdr_file(int width, int height, const std::vector<float>& rgb)
{
    std::string out;
    stbi_write_hdr_to_func(append_bytes, &out, width, height, 3, rgb.data());
    return out;
}

// A 24-bit BMP header declaring width × height, followed by `data_bytes` bytes of pixels.
inline std::string bmp_declaring(int width, int height, size_t data_bytes)
{
    std::string out = "BM";
    put_le32(out, static_cast<uint32_t>(54 + data_bytes));
    put_le32(out, 0);
    put_le32(out, 54);
    put_le32(out, 40);
    put_le32(out, static_cast<uint32_t>(width));
    put_le32(out, static_cast<uint32_t>(height));
    put_le16(out, 1);
    put_le16(out, 24);
    for (int i = 0; i < 6; i++) {
        put_le32(out, 0);
    }
    out.append(data_bytes, '\x40');
    return out;
}

// ---- Files written here --------------------------------------------------------------------

// Binary PGM (1 channel) or PPM (3 channels) of maximum sample value `max_value`: samples
// take 1 byte up to 255 and 2 bytes above.
inline std::string pnm_file(int width, int height, int channels, int max_value, uint32_t seed = 5)
{
    char header[64];
    snprintf(header, sizeof header, "P%d\n%d %d\n%d\n", channels == 1 ? 5 : 6, width, height, max_value);
    std::string out = header;
    Noise noise(seed);
    for (long i = 0; i < static_cast<long>(width) * height * channels; i++) {
        int sample = (noise.next() | noise.next() << 8) % (max_value + 1);
        if (max_value > 255) {
            put_be16(out, sample);
        } else {
            out += static_cast<char>(sample);
        }
    }
    return out;
}

// Writes LZW codes of `size` bits, least significant bit first, as GIF does.
class CodeWriter {
public:
    void put(unsigned code, int size)
    {
        m_bits |= static_cast<uint64_t>(code) << m_count;
        m_count += size;
        while (m_count >= 8) {
            m_bytes += static_cast<char>(m_bits & 0xFF);
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    std::string finish()
    {
        if (m_count > 0) {
            m_bytes += static_cast<char>(m_bits & 0xFF);
        }
        return m_bytes;
    }

private:
    uint64_t m_bits = 0;
    int m_count = 0;
    std::string m_bytes;
};

// A GIF of 256 palette colours whose pixels are the given indices; palette entry
// `transparent` (-1: none) is transparent. The LZW stream holds every pixel as a literal and
// starts afresh every 200 codes, so its codes stay 9 bits long.
inline std::string gif_file(int width, int height, const std::vector<uint8_t>& indices,
                            const std::vector<uint8_t>& palette_rgb, int transparent = -1)
{
    std::string out = "GIF89a";
    put_le16(out, width);
    put_le16(out, height);
    out += '\xF7'; // a global palette of 256 colours
    out += '\0';
    out += '\0';
    out.append(reinterpret_cast<const char*>(palette_rgb.data()), 768);
    if (transparent >= 0) {
        out += "\x21\xF9\x04\x01";
        out += std::string("\0\0", 2);
        out += static_cast<char>(transparent);
        out += '\0';
    }
    out += '\x2C';
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, width);
    put_le16(out, height);
    out += '\0';
    out += '\x08';
    CodeWriter codes;
    for (size_t i = 0; i < indices.size(); i++) {
        if (i % 200 == 0) {
            codes.put(256, 9);
        }
        codes.put(indices[i], 9);
    }
    codes.put(257, 9);
    std::string data = codes.finish();
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string block = data.substr(at, 255);
        out += static_cast<char>(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    return out;
}

// An uncompressed 8-bit PSD of 3 (RGB) or 4 (RGBA) channels.
inline std::string psd_file(int width, int height, int channels, const std::vector<uint8_t>& rgba)
{
    std::string out = "8BPS";
    put_be16(out, 1);
    out.append(6, '\0');
    put_be16(out, channels);
    put_be32(out, height);
    put_be32(out, width);
    put_be16(out, 8);
    put_be16(out, 3); // RGB
    put_be32(out, 0);
    put_be32(out, 0);
    put_be32(out, 0);
    put_be16(out, 0); // raw data, one channel after the other
    for (int c = 0; c < channels; c++) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            out += static_cast<char>(rgba[i + c]);
        }
    }
    return out;
}

// A Softimage PIC with one uncompressed packet of R, G, B, A.
inline std::string pic_file(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::string out = "\x53\x80\xF6\x34";
    out.append(84, '\0');
    out += "PICT";
    put_be16(out, width);
    put_be16(out, height);
    out.append(8, '\0');
    out += std::string("\0\x08\0\xF0", 4);
    out.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    return out;
}

// The truncated Radiance file that makes stb_image 2.27 loop for ever: a run-length row
// whose run counts read as 0 once the file has ended.
inline std::string endless_hdr_file()
{
    return std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n") + std::string("\x02\x02\x00\x08", 4);
}

} // namespace picture_files
