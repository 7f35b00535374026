// SVG images: parsing a large drawing (thousands of paths, like a map or an icon sheet)
// against librsvg parsing the same text. Target: at most 0.5 times librsvg's time.
//
//   build/bench/bench_svg
//
// Times are the thread's CPU time per iteration. After the benchmarks it prints the time ratio
// (median of alternating runs).
#include "platform/SVGParser.h"

#include "app/log.h"

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const int REGIONS = 4000;  // paths in the generated map
const int ITERATIONS = 8;

struct Random {
    uint64_t state;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double between(double low, double high) { return low + (high - low) * static_cast<double>(next() % 1000000) / 1e6; }
};

void append_number(std::string& out, double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    out += text;
}

// One region: an outline of lines, curves and arcs around a centre, relative and absolute.
void append_region(Random& rng, std::string& out, int index)
{
    double cx = rng.between(20, 1980), cy = rng.between(20, 1480);
    out += "<path id=\"region" + std::to_string(index) + "\" class=\"c" + std::to_string(index % 12) + "\" d=\"M";
    append_number(out, cx + 15);
    out += ",";
    append_number(out, cy);
    const int STEPS = 24;
    for (int step = 1; step <= STEPS; step++) {
        double angle = 2 * 3.14159265358979 * step / STEPS;
        double radius = rng.between(8, 16);
        double x = cx + radius * cos(angle), y = cy + radius * sin(angle);
        switch (step % 4) {
        case 0:
            out += " L";
            break;
        case 1:
            out += " Q";
            append_number(out, x + rng.between(-3, 3));
            out += " ";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            break;
        case 2:
            out += " C";
            append_number(out, x + rng.between(-3, 3));
            out += ",";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            append_number(out, x + rng.between(-3, 3));
            out += ",";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            break;
        case 3:
            out += " A4 3 15 0 1 ";
            break;
        }
        append_number(out, x);
        out += " ";
        append_number(out, y);
    }
    out += "z\"/>\n";
}

const std::string& large_drawing()
{
    static std::string* text = nullptr;
    if (text) {
        return *text;
    }
    text = new std::string;
    std::string& out = *text;
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1500\" viewBox=\"0 0 2000 1500\">\n"
          "<style>\n";
    for (int c = 0; c < 12; c++) {
        char rule[96];
        snprintf(rule, sizeof rule, ".c%d { fill: #%02x%02x%02x; stroke: #333; stroke-width: 0.5 }\n", c, 40 + 17 * c,
                 200 - 11 * c, 90 + 13 * c);
        out += rule;
    }
    out += "</style>\n<defs><linearGradient id=\"sea\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#9cf\"/>"
           "<stop offset=\"1\" stop-color=\"#36c\"/></linearGradient></defs>\n"
           "<rect width=\"2000\" height=\"1500\" fill=\"url(#sea)\"/>\n";
    Random rng = {0x5eed5eed12345ull};
    for (int group = 0; group < REGIONS / 100; group++) {
        out += "<g id=\"province" + std::to_string(group) + "\" transform=\"translate(" + std::to_string(group % 3) +
               " " + std::to_string(group % 5) + ")\">\n";
        for (int i = 0; i < 100; i++) {
            append_region(rng, out, group * 100 + i);
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

double thread_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Negative when parsing fails.
double time_parse_ours(const std::string& text)
{
    double start = thread_seconds();
    svg_image_t* image = svg_parse(text.c_str(), "px", 96, "bench.svg");
    bool ok = image && image->shapes;
    svg_delete(image);
    double seconds = thread_seconds() - start;
    return ok ? seconds : -1;
}

double time_parse_librsvg(const std::string& text)
{
    double start = thread_seconds();
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (handle) {
        g_object_unref(handle);
    }
    g_clear_error(&error);
    double seconds = thread_seconds() - start;
    return handle ? seconds : -1;
}

void run_timed(benchmark::State& state, double (*timed)(const std::string&))
{
    const std::string& text = large_drawing();
    for (auto _ : state) {
        double seconds = timed(text);
        if (seconds < 0) {
            state.SkipWithError("could not parse the drawing");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_parse_ours(benchmark::State& state)
{
    run_timed(state, time_parse_ours);
}

void BM_parse_librsvg(benchmark::State& state)
{
    run_timed(state, time_parse_librsvg);
}

BENCHMARK(BM_parse_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// Ours and librsvg alternate, and the median of the pairs' ratios is reported, so that a change
// of load between two separate benchmark runs does not decide the result.
void report_ratio(const char* what, double (*ours)(const std::string&), double (*theirs)(const std::string&),
                  double target)
{
    const std::string& text = large_drawing();
    const int PAIRS = 9;
    double ratios[PAIRS];
    for (int i = 0; i < PAIRS; i++) {
        double their_seconds = theirs(text);
        double our_seconds = ours(text);
        if (their_seconds <= 0 || our_seconds < 0) {
            printf("%s: could not parse the drawing\n", what);
            return;
        }
        ratios[i] = our_seconds / their_seconds;
    }
    std::sort(ratios, ratios + PAIRS);
    double median = ratios[PAIRS / 2];
    printf("%s: ours / librsvg, median of %d alternating pairs: %.3f (from %.3f to %.3f); "
           "target at most %.2f: %s\n",
           what, PAIRS, median, ratios[0], ratios[PAIRS - 1], target, median <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    logger_initialize(LOG_WARNING, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    printf("drawing: %d paths, %zu bytes of SVG\n", REGIONS, large_drawing().size());
    benchmark::RunSpecifiedBenchmarks();
    report_ratio("parse", time_parse_ours, time_parse_librsvg, 0.5);
    benchmark::Shutdown();
    return 0;
}
