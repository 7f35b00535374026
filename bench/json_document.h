// A deterministic JSON document for the JSON benches, shaped like a contest's task data: an
// object holding an array of task records with names and texts (escapes, "/", raw and escaped
// UTF-8), integers, reals of several forms, booleans, null members, nested objects, arrays of
// numbers and of objects, and empty containers.
//
// Every array element is a value (no null elements), so that the table a loader makes from it
// is a plain sequence that can be dumped again. The same seed and size always give the same
// bytes; `bench_json --write-document FILE` writes the benches' document for other programs.
#pragma once

#include "bench/archive_content.h"

#include <cstdio>
#include <string>

namespace bench {

// The size of the document that the JSON benches measure.
const size_t JSON_DOCUMENT_BYTES = 5u << 20;

namespace json_document_detail {

inline void append_integer(std::string& out, long long value)
{
    char text[24];
    snprintf(text, sizeof text, "%lld", value);
    out += text;
}

// Reals as people and programs write them: fixed decimals, full precision and exponents.
inline void append_real(Random& rng, std::string& out)
{
    char text[40];
    switch (rng.below(4)) {
    case 0:
        snprintf(text, sizeof text, "%.2f", rng.between(-1000, 1000));
        break;
    case 1:
        snprintf(text, sizeof text, "%.17g", rng.between(0, 1) / 3);
        break;
    case 2:
        snprintf(text, sizeof text, "%.3e", rng.between(-9, 9) * 1e-7);
        break;
    default:
        snprintf(text, sizeof text, "%.1f", rng.between(0, 100));
        break;
    }
    out += text;
}

// A string of words, some needing escapes or written as escapes, with `words` words.
inline void append_text(Random& rng, std::string& out, int words)
{
    static const char* const WORDS[] = {
        "the", "bridge", "river", "count", "crossings", "sum", "of", "digits", "Přelévání",
        "vody", "džbány", "æble", "grün", "Ünïcödé", "日本語", "задача", "😀", "a/b", "x\\\\y",
        "\\\"quoted\\\"", "tab\\tstop", "line\\nbreak", "\\u00e9t\\u00e9", "\\ud83d\\ude00", "\\u20ac5",
        "100%", "<b>", "&amp;", "", "answer", "score", "level",
    };
    const size_t count = sizeof WORDS / sizeof WORDS[0];
    out += '"';
    for (int i = 0; i < words; i++) {
        if (i > 0) {
            out += ' ';
        }
        out += WORDS[rng.below(count)];
    }
    out += '"';
}

inline void append_point_list(Random& rng, std::string& out, int points)
{
    out += '[';
    for (int i = 0; i < points; i++) {
        out += i ? ",{\"x\":" : "{\"x\":";
        append_real(rng, out);
        out += ",\"y\":";
        append_real(rng, out);
        out += '}';
    }
    out += ']';
}

inline void append_grid(Random& rng, std::string& out, int rows, int columns)
{
    out += '[';
    for (int r = 0; r < rows; r++) {
        out += r ? ",[" : "[";
        for (int c = 0; c < columns; c++) {
            if (c) {
                out += ',';
            }
            append_integer(out, static_cast<long long>(rng.below(10)));
        }
        out += ']';
    }
    out += ']';
}

inline void append_task(Random& rng, std::string& out, int id)
{
    out += "{\"id\": ";
    append_integer(out, id);
    out += ", \"name\": ";
    append_text(rng, out, 1 + static_cast<int>(rng.below(4)));
    out += ", \"text\": ";
    append_text(rng, out, 10 + static_cast<int>(rng.below(30)));
    out += ", \"score\": ";
    append_real(rng, out);
    out += ", \"max_score\": ";
    append_integer(out, static_cast<long long>(rng.below(1000)));
    out += ", \"seed\": ";
    append_integer(out, static_cast<long long>(rng.next() >> 12) - (1ll << 51));
    out += ", \"solved\": ";
    out += rng.below(2) ? "true" : "false";
    out += ", \"hint\": ";
    if (rng.below(3) == 0) {
        out += "null";
    } else {
        append_text(rng, out, 3);
    }
    out += ",\n  \"grid\": ";
    append_grid(rng, out, 4 + static_cast<int>(rng.below(4)), 6);
    out += ",\n  \"points\": ";
    append_point_list(rng, out, 2 + static_cast<int>(rng.below(6)));
    out += ",\n  \"tags\": [";
    int tags = static_cast<int>(rng.below(4));
    for (int i = 0; i < tags; i++) {
        if (i) {
            out += ", ";
        }
        append_text(rng, out, 1);
    }
    out += "],\n  \"options\": {\"timeout_ms\": ";
    append_integer(out, 1000 * static_cast<long long>(1 + rng.below(60)));
    out += ", \"colors\": {\"background\": \"#f0e8d8\", \"ink\": \"#202030\", \"accent\": \"#c04020\"}";
    out += ", \"empty\": {}, \"none\": [], \"flags\": [true, false, true], \"ratio\": ";
    append_real(rng, out);
    out += "}}";
}

} // namespace json_document_detail

// The document: {"format": ..., "title": ..., "tasks": [records...]}, `size` bytes or slightly more.
inline std::string make_json_document(size_t size = JSON_DOCUMENT_BYTES)
{
    using namespace json_document_detail;
    Random rng = {0x4a534f4e2d646f63ull};
    std::string out;
    out.reserve(size + 4096);
    out += "{\"format\": 3, \"title\": \"Contest tasks \\u2013 \\\"demo\\\" / 2023\", \"tasks\": [\n";
    for (int id = 1; out.size() < size; id++) {
        if (id > 1) {
            out += ",\n";
        }
        append_task(rng, out, id);
    }
    out += "\n]}\n";
    return out;
}

} // namespace bench
