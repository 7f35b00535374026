// The record of one animation timer of a window; the window advances it (platform/Window.h).
#pragma once

#include <cstdint>

struct AnimationTimer {
    enum State : int32_t {
        pending = 0,          // started, not yet updated
        running = 1,
        reached_end = 2,      // the duration has elapsed; completion not yet reported
        skip_requested = 3,
        cancel_requested = 4,
        done = 5,             // completion reported; the next update removes the record
    };

    enum CompletionReason : int32_t {
        finished = 0,
        skipped = 1,
        canceled = 2,
    };

    typedef void (*tick_callback_t)(void* user_data, double progress);
    typedef void (*completion_callback_t)(void* user_data, CompletionReason reason);

    uint32_t id;
    State state;
    int duration_ms;
    uint32_t start_ticks;   // tick count of the first update
    tick_callback_t tick_callback;
    completion_callback_t completion_callback;
    void* user_data;        // not owned

    static uint32_t init_id() { return 0; }
    static uint32_t next_id(uint32_t id) { return id + 1; }
    // Ids travel through scripts as light userdata.
    static void* id_as_ptr(uint32_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }
    static uint32_t id_from_ptr(void* ptr) { return uint32_t(reinterpret_cast<uintptr_t>(ptr)); }
    static const char* completion_reason_to_string(CompletionReason reason);
};
