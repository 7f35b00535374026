// The content of a realistic base archive for the benchmarks: many small scripts and fewer
// large pictures and tables, about a third of the bytes each, the same bytes every run.
#pragma once

#include "platform/VFS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct Random {
    uint64_t state;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    // In steps of a millionth of the range.
    double between(double low, double high) { return low + (high - low) * static_cast<double>(next() % 1000000) / 1e6; }
};

// Script-like text: keywords, identifiers and numbers on indented lines (compresses about 5:1).
inline void make_script(Random& rng, std::string& out, size_t size)
{
    static const char* const WORDS[] = {
        "local", "function", "end", "if", "then", "else", "return", "for", "in", "pairs", "do",
        "ctx:move_to", "ctx:line_to", "ctx:stroke", "window:invalidate", "task.state", "score",
        "answer", "nil", "true", "false", "self", "=", "==", "+", "(", ")", "{", "}", ",",
    };
    const size_t word_count = sizeof WORDS / sizeof WORDS[0];
    out.clear();
    while (out.size() < size) {
        out.append(rng.below(4) * 4, ' ');
        size_t words = 3 + rng.below(8);
        for (size_t i = 0; i < words; i++) {
            if (rng.below(5) == 0) {
                out += "v" + std::to_string(rng.below(1000));
            } else {
                out += WORDS[rng.below(word_count)];
            }
            out += ' ';
        }
        out += '\n';
    }
    out.resize(size);
}

// Already-compressed data such as pictures: incompressible.
inline void make_noise(Random& rng, std::string& out, size_t size)
{
    out.resize(size);
    for (size_t i = 0; i < size; i++) {
        out[i] = static_cast<char>(rng.next() >> 56);
    }
}

// Font-like tables: 16-bit values of a random walk (compresses about 2:1).
inline void make_tables(Random& rng, std::string& out, size_t size)
{
    out.resize(size);
    uint16_t value = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        value = static_cast<uint16_t>(value + rng.below(64) - 32);
        out[i] = static_cast<char>(value >> 8);
        out[i + 1] = static_cast<char>(value);
    }
}

// Appends files of `bytes` bytes in all to `store`; false when the store cannot take them.
inline bool fill_mixed_store(VFS& store, size_t bytes, size_t* file_count)
{
    Random rng{0x9E3779B97F4A7C15ull};
    std::string content;
    size_t total = 0;
    *file_count = 0;
    while (total < bytes) {
        size_t kind = rng.below(6);
        size_t size = kind < 3 ? 1024 + rng.below(64 << 10) : 16384 + rng.below(512 << 10);
        size = std::min(size, bytes - total);
        const char* extension;
        if (kind < 3 || kind == 5) {
            make_script(rng, content, size);
            extension = "lua";
        } else if (kind == 3) {
            make_noise(rng, content, size);
            extension = "png";
        } else {
            make_tables(rng, content, size);
            extension = "ttf";
        }
        std::string name = "tasks/task_" + std::to_string(*file_count % 40) + "/file_" +
                           std::to_string(*file_count) + "." + extension;
        if (!store.append_file(name.c_str(), content.data(), content.size())) {
            return false;
        }
        total += size;
        (*file_count)++;
    }
    return true;
}

} // namespace bench
