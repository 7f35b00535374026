// Shared set-up of the window tests: SDL with the dummy video driver (real windows, a real
// software renderer and real textures without a display), log capture and pixel read-back.
#pragma once

#include "app/log.h"
#include "log_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace window_test {

class SdlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        logger_initialize(LOG_TRACE, nullptr);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

inline ::testing::Environment* const g_sdl_environment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment());

using ::LogCapture;

inline size_t count_occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        count++;
    }
    return count;
}

// What the renderer shows, one 0x00RRGGBB word per pixel, row by row.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0x00FFFFFF; }
};

inline Screen read_screen(SDL_Renderer* renderer)
{
    Screen screen;
    SDL_GetRendererOutputSize(renderer, &screen.width, &screen.height);
    screen.pixels.resize(size_t(screen.width) * size_t(screen.height));
    int rc = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, screen.pixels.data(),
                                  screen.width * 4);
    EXPECT_EQ(rc, 0) << SDL_GetError();
    return screen;
}

inline bool point_in_rects(int x, int y, const std::vector<SDL_Rect>& rects)
{
    for (const SDL_Rect& r : rects) {
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
            return true;
        }
    }
    return false;
}

// Death tests match the dying process's standard error; the log writes to standard output.
inline void route_log_to_stderr()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Drops every queued event.
inline void drain_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
}

} // namespace window_test
