// Pictures: resampling against stb_image_resize, and loading from the virtual file system
// against the former loader, stb_image in the runtime's own process.
//
//   build/bench/bench_pictures
//
// Targets:
// - resampling a 4096 x 4096 ARGB32 picture to 1024 x 1024 with "catmullrom" costs at most
//   1.0 times stbir_resize_uint8_generic doing the same gamma-correct resize (Catmull-Rom,
//   sRGB, alpha channel 3, premultiplied, clamped edges); "lanczos3", "lanczos4",
//   "lanczos12" and the 1024 x 1024 -> 4096 x 4096 enlargement are reported beside it;
// - loading a 4096 x 4096 PNG and a 4096 x 4096 JPEG (libpng and libjpeg-turbo) costs at most
//   1.0 times the former loader on the same bytes (stbi_load_from_memory, then the same
//   premultiplication into a surface over stb_image's pixels), with a memory peak of at most
//   twice the decoded picture;
// - loading a 1024 x 1024 BMP in a decoder process, beside stb_image decoding it in the
//   runtime's process, is reported without a target.
//
// Times are the thread's CPU time, plus the decoder processes' for loading. After the benchmarks it prints each ratio (median of
// alternating pairs) and whether its target is met; with --benchmark_filter only the ratios
// of the benchmarks it selects, e.g. --benchmark_filter=load for the loading targets.
#include "bench/process_stats.h"
#include "platform/LoadPicture.h"
#include "platform/PictureWords.h"
#include "platform/ResamplePicture.h"
#include "platform/VFS.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

const int LARGE = 4096;
const int SMALL = 1024;
const int ITERATIONS = 3;
const int PAIRS = 5;

// ---- Pictures ------------------------------------------------------------------------------

// Smooth gradients with fine detail and noise, like a photograph, so that neither the
// filters nor the decoders meet an easy case. With `transparent`, alpha varies over the
// picture (premultiplied colours, as cairo keeps them).
cairo_surface_t* make_surface(int size, bool transparent)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint32_t seed = 12345;
    for (int y = 0; y < size; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size; x++) {
            seed = seed * 1664525u + 1013904223u;
            int noise = static_cast<int>(seed >> 28) - 8;
            double fx = static_cast<double>(x) / size;
            double fy = static_cast<double>(y) / size;
            int r = std::clamp(static_cast<int>(128 + 100 * std::sin(fx * 9.0 + fy * 3.0)) + noise, 0, 255);
            int g = std::clamp(static_cast<int>(255 * fy) + noise, 0, 255);
            int b = std::clamp(static_cast<int>(128 + 120 * std::cos(fx * fy * 40.0)) + noise, 0, 255);
            int a = transparent ? std::clamp(static_cast<int>(255 * (0.5 + 0.5 * std::sin(fx * 7.0))), 0, 255) : 255;
            r = r * a / 255;
            g = g * a / 255;
            b = b * a / 255;
            row[x] = static_cast<uint32_t>(a) << 24 | r << 16 | g << 8 | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void append_bytes(void* context, void* data, int size)
{
    std::string* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), size);
}

enum encoding_t { ENCODE_PNG, ENCODE_JPEG, ENCODE_BMP };

// The picture as RGBA bytes, then encoded: PNG (with transparency), JPEG or BMP.
std::string encode(int size, encoding_t encoding)
{
    cairo_surface_t* surface = make_surface(size, encoding == ENCODE_PNG);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = data[i + 2];
        rgba[i + 1] = data[i + 1];
        rgba[i + 2] = data[i + 0];
        rgba[i + 3] = data[i + 3];
    }
    cairo_surface_destroy(surface);
    std::string out;
    if (encoding == ENCODE_PNG) {
        stbi_write_png_to_func(append_bytes, &out, size, size, 4, rgba.data(), size * 4);
    } else if (encoding == ENCODE_JPEG) {
        stbi_write_jpg_to_func(append_bytes, &out, size, size, 4, rgba.data(), 90);
    } else {
        stbi_write_bmp_to_func(append_bytes, &out, size, size, 4, rgba.data());
    }
    return out;
}

struct pictures_t {
    cairo_surface_t* large;
    cairo_surface_t* small;
    VFS* store;
};

const pictures_t& pictures()
{
    static pictures_t* built = nullptr;
    if (built) {
        return *built;
    }
    built = new pictures_t;
    built->large = make_surface(LARGE, true);
    built->small = make_surface(SMALL, true);
    built->store = new VFS(nullptr);
    std::string png = encode(LARGE, ENCODE_PNG);
    std::string jpeg = encode(LARGE, ENCODE_JPEG);
    std::string bmp = encode(SMALL, ENCODE_BMP);
    if (!built->store->append_file("picture.png", png.data(), png.size()) ||
        !built->store->append_file("picture.jpg", jpeg.data(), jpeg.size()) ||
        !built->store->append_file("picture.bmp", bmp.data(), bmp.size())) {
        fprintf(stderr, "could not store the pictures\n");
        exit(1);
    }
    return *built;
}

// ---- Timing ------------------------------------------------------------------------------

struct resize_t {
    cairo_surface_t* source;
    int size;
    const char* filter;
};

// Negative on failure.
double time_ours(const resize_t& job)
{
    double start = bench::thread_seconds();
    cairo_surface_t* result = resample_picture(job.source, job.size, job.size, job.filter);
    double seconds = bench::thread_seconds() - start;
    if (!result) {
        return -1;
    }
    cairo_surface_destroy(result);
    return seconds;
}

double time_stb(const resize_t& job)
{
    const unsigned char* src = cairo_image_surface_get_data(job.source);
    int width = cairo_image_surface_get_width(job.source);
    int height = cairo_image_surface_get_height(job.source);
    int stride = cairo_image_surface_get_stride(job.source);
    double start = bench::thread_seconds();
    unsigned char* dst = static_cast<unsigned char*>(calloc(static_cast<size_t>(job.size) * job.size, 4));
    int ok = dst && stbir_resize_uint8_generic(src, width, height, stride, dst, job.size, job.size, job.size * 4, 4, 3,
                                               STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP,
                                               STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_SRGB, nullptr);
    double seconds = bench::thread_seconds() - start;
    free(dst);
    return ok ? seconds : -1;
}

// The processor time of this thread and of the decoder processes that ended meanwhile.
double thread_and_children_seconds()
{
    struct rusage children;
    getrusage(RUSAGE_CHILDREN, &children);
    return bench::thread_seconds() + static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
           static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) * 1e-6;
}

const cairo_user_data_key_t STB_PIXELS_KEY = {};

void free_stb_pixels(void* pixels)
{
    stbi_image_free(pixels);
}

// The former loader: stb_image in this process, then the premultiplication where the pixels
// lie, handed to a surface over them.
cairo_surface_t* load_with_stb(const VFS::FileView& file)
{
    int width, height, components;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data), static_cast<int>(file.size),
                                            &width, &height, &components, 4);
    if (!pixels) {
        return nullptr;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_set_user_data(surface, &STB_PIXELS_KEY, pixels, free_stb_pixels);
    cairo_surface_flush(surface);
    for (int y = 0; y < height; y++) {
        unsigned char* row = pixels + static_cast<size_t>(y) * width * 4;
        picture_words_from_rgba(row, reinterpret_cast<uint32_t*>(row), width);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

double time_stbi(const char* name)
{
    VFS::FileView file = pictures().store->get_file_data(name);
    double start = bench::thread_seconds();
    cairo_surface_t* surface = load_with_stb(file);
    double seconds = bench::thread_seconds() - start;
    cairo_surface_destroy(surface);
    return surface ? seconds : -1;
}

double time_load(const char* name)
{
    double start = thread_and_children_seconds();
    cairo_surface_t* surface = load_picture(pictures().store->get_file_data(name), LOAD_PICTURE_DEFAULT);
    double seconds = thread_and_children_seconds() - start;
    if (!surface) {
        return -1;
    }
    cairo_surface_destroy(surface);
    return seconds;
}

template <typename Timed>
void run_timed(benchmark::State& state, Timed timed)
{
    for (auto _ : state) {
        double seconds = timed();
        if (seconds < 0) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

resize_t down(const char* filter)
{
    return {pictures().large, SMALL, filter};
}

resize_t up(const char* filter)
{
    return {pictures().small, LARGE, filter};
}

void BM_stb_down_catmullrom(benchmark::State& state)
{
    run_timed(state, [] { return time_stb(down("catmullrom")); });
}

void BM_resample_down(benchmark::State& state, const char* filter)
{
    run_timed(state, [filter] { return time_ours(down(filter)); });
}

void BM_stb_up_catmullrom(benchmark::State& state)
{
    run_timed(state, [] { return time_stb(up("catmullrom")); });
}

void BM_resample_up(benchmark::State& state, const char* filter)
{
    run_timed(state, [filter] { return time_ours(up(filter)); });
}

void BM_stb_loader(benchmark::State& state, const char* name)
{
    run_timed(state, [name] { return time_stbi(name); });
}

void BM_load_picture(benchmark::State& state, const char* name)
{
    run_timed(state, [name] { return time_load(name); });
}

#define PICTURE_BENCH(...) \
    BENCHMARK_CAPTURE(__VA_ARGS__)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_stb_down_catmullrom)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
PICTURE_BENCH(BM_resample_down, catmullrom, "catmullrom");
PICTURE_BENCH(BM_resample_down, lanczos3, "lanczos3");
PICTURE_BENCH(BM_resample_down, lanczos4, "lanczos4");
PICTURE_BENCH(BM_resample_down, lanczos12, "lanczos12");
BENCHMARK(BM_stb_up_catmullrom)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
PICTURE_BENCH(BM_resample_up, catmullrom, "catmullrom");
PICTURE_BENCH(BM_resample_up, lanczos4, "lanczos4");
PICTURE_BENCH(BM_stb_loader, png, "picture.png");
PICTURE_BENCH(BM_load_picture, png, "picture.png");
PICTURE_BENCH(BM_stb_loader, jpeg, "picture.jpg");
PICTURE_BENCH(BM_load_picture, jpeg, "picture.jpg");
PICTURE_BENCH(BM_stb_loader, bmp, "picture.bmp");
PICTURE_BENCH(BM_load_picture, bmp, "picture.bmp");

// ---- Ratios ------------------------------------------------------------------------------

// The median of PAIRS ratios ours / reference, each from a back-to-back pair, so that both
// halves meet the same load on a shared machine. Negative on failure.
template <typename Ours, typename Reference>
double median_ratio(Ours ours, Reference reference)
{
    double ratios[PAIRS];
    for (int i = 0; i < PAIRS; i++) {
        double theirs = reference();
        double mine = ours();
        if (theirs <= 0 || mine < 0) {
            return -1;
        }
        ratios[i] = mine / theirs;
    }
    std::sort(ratios, ratios + PAIRS);
    return ratios[PAIRS / 2];
}

void print_ratio(const char* what, double ratio, double target)
{
    if (ratio < 0) {
        printf("%s: could not be measured\n", what);
    } else if (target > 0) {
        printf("%s: %.3f (median of %d pairs); target at most %.2f: %s\n", what, ratio, PAIRS, target,
               ratio <= target ? "met" : "MISSED");
    } else {
        printf("%s: %.3f (median of %d pairs); reported\n", what, ratio, PAIRS);
    }
    fflush(stdout);
}

// The ratios whose benchmark names match the --benchmark_filter given (all without one).
void report_time_ratios(const std::regex& filter)
{
    auto wanted = [&](const char* name) { return std::regex_search(name, filter); };
    auto stb_down = [] { return time_stb(down("catmullrom")); };
    auto stb_up = [] { return time_stb(up("catmullrom")); };
    if (wanted("BM_resample_down/catmullrom")) {
        print_ratio("time: 4096->1024 catmullrom / stb catmullrom",
                    median_ratio([] { return time_ours(down("catmullrom")); }, stb_down), 1.0);
    }
    for (const char* filter : {"lanczos3", "lanczos4", "lanczos12"}) {
        std::string name = std::string("BM_resample_down/") + filter;
        if (wanted(name.c_str())) {
            std::string what = std::string("time: 4096->1024 ") + filter + " / stb catmullrom";
            print_ratio(what.c_str(), median_ratio([filter] { return time_ours(down(filter)); }, stb_down), 0);
        }
    }
    if (wanted("BM_resample_up/catmullrom")) {
        print_ratio("time: 1024->4096 catmullrom / stb catmullrom",
                    median_ratio([] { return time_ours(up("catmullrom")); }, stb_up), 0);
    }
    if (wanted("BM_resample_up/lanczos4")) {
        print_ratio("time: 1024->4096 lanczos4 / stb catmullrom",
                    median_ratio([] { return time_ours(up("lanczos4")); }, stb_up), 0);
    }
    if (wanted("BM_load_picture/png")) {
        print_ratio("time: load 4096x4096 PNG / former stb_image loader",
                    median_ratio([] { return time_load("picture.png"); }, [] { return time_stbi("picture.png"); }),
                    1.0);
    }
    if (wanted("BM_load_picture/jpeg")) {
        print_ratio("time: load 4096x4096 JPEG / former stb_image loader",
                    median_ratio([] { return time_load("picture.jpg"); }, [] { return time_stbi("picture.jpg"); }),
                    1.0);
    }
    if (wanted("BM_load_picture/bmp")) {
        print_ratio("time: load 1024x1024 BMP in a decoder process / former stb_image loader",
                    median_ratio([] { return time_load("picture.bmp"); }, [] { return time_stbi("picture.bmp"); }), 0);
    }
}

// ---- Memory ------------------------------------------------------------------------------

// In a forked child: how far the resident size rises while the picture loads and is held,
// by load_picture or, with `stb_alone`, by the former stb_image loader. 0 on failure.
size_t load_peak_in_child(const char* name, bool stb_alone)
{
    size_t baseline = bench::status_bytes("VmRSS:");
    // Restarts the peak at the current resident size.
    FILE* clear_refs = fopen("/proc/self/clear_refs", "w");
    if (clear_refs) {
        fputs("5", clear_refs);
        fclose(clear_refs);
    }
    VFS::FileView file = pictures().store->get_file_data(name);
    cairo_surface_t* surface = stb_alone ? load_with_stb(file) : load_picture(file, LOAD_PICTURE_DEFAULT);
    bool ok = surface != nullptr;
    cairo_surface_destroy(surface);
    size_t peak = bench::status_bytes("VmHWM:");
    return ok && peak > baseline ? peak - baseline : 0;
}

// Negative on failure.
double peak_mib(const char* name, bool stb_alone)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        size_t peak = load_peak_in_child(name, stb_alone);
        ssize_t written = write(fds[1], &peak, sizeof peak);
        _exit(written == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
    }
    close(fds[1]);
    size_t peak = 0;
    bool received = child > 0 && read(fds[0], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
    close(fds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return received && peak > 0 ? peak / (1024.0 * 1024.0) : -1;
}

void report_memory(const char* name, const char* what)
{
    double ours = peak_mib(name, false);
    double stb = peak_mib(name, true);
    if (ours < 0 || stb < 0) {
        printf("memory: could not measure loading the %s\n", what);
        return;
    }
    double decoded = static_cast<double>(LARGE) * LARGE * 4 / (1024.0 * 1024.0);
    printf("memory: loading the %s peaks at %.1f MiB (former stb_image loader %.1f MiB); bound 2 x decoded = %.1f MiB: %s\n",
           what, ours, stb, 2 * decoded, ours <= 2 * decoded ? "met" : "EXCEEDED");
}

} // namespace

// The pattern of --benchmark_filter, read before the library takes the argument away.
std::string filter_pattern(int argc, char** argv)
{
    const std::string option = "--benchmark_filter=";
    std::string pattern = ".";
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]).compare(0, option.size(), option) == 0) {
            pattern = argv[i] + option.size();
        }
    }
    return pattern;
}

int main(int argc, char** argv)
{
    std::regex filter(filter_pattern(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const pictures_t& p = pictures();
    printf("pictures: %dx%d and %dx%d ARGB32; PNG %.1f MiB, JPEG %.1f MiB, BMP %.1f MiB\n", LARGE, LARGE, SMALL,
           SMALL, p.store->get_file_data("picture.png").size / 1048576.0,
           p.store->get_file_data("picture.jpg").size / 1048576.0,
           p.store->get_file_data("picture.bmp").size / 1048576.0);
    fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    fflush(stdout);
    report_time_ratios(filter);
    if (std::regex_search("BM_load_picture/png", filter)) {
        report_memory("picture.png", "PNG");
    }
    if (std::regex_search("BM_load_picture/jpeg", filter)) {
        report_memory("picture.jpg", "JPEG");
    }
    fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
