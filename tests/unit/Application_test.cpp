// The application object: environment, idle queue, main loop and event dispatch, window
// replacement from inside callbacks, and the desktop services, under SDL's dummy video driver.
#include "platform/Application.h"

#include "app/log.h"
#include "app/log_repeats.h"
#include "platform/Filesystem.h"
#include "platform/ScriptWatchdog.h"
#include "platform/VFS.h"
#include "platform/Window.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// ---- Helpers ------------------------------------------------------------------------------

class ApplicationTest : public ::testing::Test {
protected:
    // The environment variable must be set before SDL_Init runs in SetUp, or another driver could
    // be chosen. The log is set to trace level; the tests read its lines from captured stdout.
    static void SetUpTestSuite()
    {
        // The cursor and screen expectations are those of the dummy driver.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        logger_initialize(LOG_TRACE, nullptr);
    }
    // Each test gets a freshly initialised SDL. TearDown shuts it down, so queued events and
    // timers from one test do not reach the next.
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }
};

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Counts non-overlapping matches by resuming the search past each one: "aaaa" holds "aa"
    // twice.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        count++;
    }
    return count;
}

// Takes ownership of a malloc'd string and frees it. A null result becomes "(null)", so a failed
// call fails the comparison instead of crashing.
std::string free_to_string(char* text)
{
    std::string result = text ? text : "(null)";
    free(text);
    return result;
}

// Drops what SDL queued on its own (window shown, focus, ...), so a test sees only its events.
void drop_queued_events()
{
    // Pumping first moves SDL's pending internal events into the queue, so the flush that follows
    // removes them too.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void push_event(SDL_Event event)
{
    // SDL_PushEvent returns 1 when the event was queued. A failing ASSERT returns only from this
    // helper; the test goes on.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

SDL_Event typed_event(Uint32 type)
{
    SDL_Event event;
    // Zeroed, so every field a test does not set reads 0.
    SDL_zero(event);
    event.type = type;
    return event;
}

void push_quit()
{
    push_event(typed_event(SDL_QUIT));
}

void push_mouse_button(Uint32 type, int x, int y, int button)
{
    SDL_Event event = typed_event(type);
    event.button.x = x;
    event.button.y = y;
    event.button.button = Uint8(button);
    // The pressed state follows the event type, as SDL sets it for real presses.
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    push_event(event);
}

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint16 mod, Uint8 repeat)
{
    SDL_Event event = typed_event(type);
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    // A nonzero repeat marks a key held long enough to auto-repeat.
    event.key.repeat = repeat;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

SDL_Event timer_event(void* window)
{
    // The tests treat an SDL_USEREVENT carrying a window's address in data1 as that window's timer
    // tick.
    SDL_Event event = typed_event(SDL_USEREVENT);
    event.user.data1 = window;
    return event;
}

SDL_Event window_event(Uint8 kind, int data1, int data2)
{
    SDL_Event event = typed_event(SDL_WINDOWEVENT);
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    return event;
}

// What the window's callbacks saw, one text per call.
struct Recorder {
    // Needed only by the mouse-down actions below.
    Application* app = nullptr;
    std::vector<std::string> calls;
    // Actions of record_mouse_down, applied in the order flush, stop, drop.
    bool flush_on_mouse_down = false;
    bool stop_on_mouse_down = false;
    bool drop_window_on_mouse_down = false;
};

void record_mouse_down(void* data, int x, int y, int button)
{
    Recorder* recorder = static_cast<Recorder*>(data);
    recorder->calls.push_back("down " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(button));
    if (recorder->flush_on_mouse_down) {
        recorder->app->flush_event_stream();
    }
    if (recorder->stop_on_mouse_down) {
        recorder->app->stop();
    }
    if (recorder->drop_window_on_mouse_down) {
        // set_new_window(nullptr) reports false yet still leaves the application without a window
        // (see FailedOrNullReplacementLeavesNoWindow).
        EXPECT_FALSE(recorder->app->set_new_window(nullptr));
    }
}

void record_mouse_up(void* data, int x, int y, int button)
{
    static_cast<Recorder*>(data)->calls.push_back("up " + std::to_string(x) + "," + std::to_string(y) + " " +
                                                  std::to_string(button));
}

void record_mouse_move(void* data, int x, int y)
{
    static_cast<Recorder*>(data)->calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}

// For example ("keydown", "Z", true, true, true) gives "keydown Z shift ctrl alt".
std::string key_text(const char* what, const char* key, bool shift, bool ctrl, bool alt)
{
    return std::string(what) + " " + key + (shift ? " shift" : "") + (ctrl ? " ctrl" : "") + (alt ? " alt" : "");
}

void record_key_down(void* data, const char* key, bool shift, bool ctrl, bool alt)
{
    static_cast<Recorder*>(data)->calls.push_back(key_text("keydown", key, shift, ctrl, alt));
}

void record_key_up(void* data, const char* key, bool shift, bool ctrl, bool alt)
{
    static_cast<Recorder*>(data)->calls.push_back(key_text("keyup", key, shift, ctrl, alt));
}

void record_text(void* data, const char* text)
{
    static_cast<Recorder*>(data)->calls.push_back(std::string("text ") + text);
}

void record_size(void* data, int, int)
{
    static_cast<Recorder*>(data)->calls.push_back("size");
}

// Amounts with up to two decimals, as "dx,dy".
void record_wheel(void* data, double dx, double dy, int x, int y)
{
    char text[96];
    snprintf(text, sizeof text, "wheel %g,%g at %d,%d", dx, dy, x, y);
    static_cast<Recorder*>(data)->calls.push_back(text);
}

void record_idle(void* data)
{
    static_cast<Recorder*>(data)->calls.push_back("idle");
}

// Draw and close callbacks are not set here, so the window keeps its default close callback and a
// quit event ends the loop.
void install_recorder(Window* window, Recorder* recorder)
{
    window->set_mouse_down_callback(record_mouse_down, recorder);
    window->set_mouse_up_callback(record_mouse_up, recorder);
    window->set_mouse_move_callback(record_mouse_move, recorder);
    window->set_key_down_callback(record_key_down, recorder);
    window->set_key_up_callback(record_key_up, recorder);
    window->set_text_input_callback(record_text, recorder);
    window->set_size_change_callback(record_size, recorder);
    window->set_mouse_wheel_callback(record_wheel, recorder);
}

// An application with a fresh window whose callbacks go to `recorder`, and an empty queue.
void open_window(Application& app, Recorder& recorder)
{
    // Set before the window exists, so every callback can reach the application.
    recorder.app = &app;
    ASSERT_TRUE(app.create_window_size(64, 48));
    install_recorder(app.window(), &recorder);
    // Discards what creating the window queued, so the test's own events are the only ones.
    drop_queued_events();
}

// ---- Environment --------------------------------------------------------------------------

TEST_F(ApplicationTest, CopiesArgumentsAndReportsItsEnvironment)
{
    char first[] = "demo";
    char second[] = "--force-windowed";
    char* argv[] = {first, second};
    Application app(2, argv);
    // Changed after construction: the expectations below still read "demo".
    first[0] = 'X'; // the application keeps its own copies

    ASSERT_EQ(app.argc(), 2);
    EXPECT_STREQ(app.argv()[0], "demo");
    EXPECT_STREQ(app.argv()[1], "--force-windowed");
    EXPECT_NE(app.vfs(), nullptr);
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_FALSE(app.running());
    // With no window yet, the scale is 1.0.
    EXPECT_EQ(app.get_dpi_scale(), 1.0);

    char* sdl_base = SDL_GetBasePath();
    ASSERT_NE(sdl_base, nullptr);
    std::string base = sdl_base;
    SDL_free(sdl_base);
    EXPECT_EQ(app.base_directory(), base);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base.back(), '/');
    // Plain concatenation: the base directory brings the separator.
    EXPECT_EQ(free_to_string(app.make_pathname("data_base.bin")), base + "data_base.bin");
    EXPECT_EQ(free_to_string(app.make_pathname("")), base);

    char* desktop = get_desktop_path();
    EXPECT_STREQ(app.desktop_directory(), desktop);
    free(desktop);

    struct utsname name;
    ASSERT_EQ(uname(&name), 0);
    // The machine part is always " x86_64", whatever uname's machine field holds.
    EXPECT_EQ(app.os_name(), std::string(name.sysname) + " " + name.release + " x86_64");
}

TEST_F(ApplicationTest, NoArgumentsAreFine)
{
    // A null argv with a zero count is accepted.
    Application app(0, nullptr);
    EXPECT_EQ(app.argc(), 0);
}

TEST(ApplicationOsName, FormatsUnameFieldsOrFallsBack)
{
    struct Case {
        const char* sysname;
        const char* release;
        const char* expected;
    };
    // An empty release keeps its place and gives two spaces. A missing sysname or a missing
    // release falls back to "Linux x86_64".
    const Case cases[] = {
        {"Linux", "5.15.0-86-generic", "Linux 5.15.0-86-generic x86_64"},
        {"Linux", "", "Linux  x86_64"},
        {nullptr, nullptr, "Linux x86_64"},
        {"Linux", nullptr, "Linux x86_64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(free_to_string(Application::format_os_name(c.sysname, c.release)), c.expected)
            << (c.release ? c.release : "(uname failed)");
    }
}

// ---- Idle callbacks -----------------------------------------------------------------------

struct IdleLog {
    Application* app = nullptr;
    std::vector<int> order;
    // -1 matches no tag, so by default nothing is queued again.
    int requeue_from = -1; // the callback with this tag queues tag + 100
    bool requeue_result = false;
};

struct IdleItem {
    IdleLog* log;
    int tag;
};

void idle_record(void* data)
{
    IdleItem* item = static_cast<IdleItem*>(data);
    item->log->order.push_back(item->tag);
    if (item->tag == item->log->requeue_from) {
        // Static because the queue keeps the pointer until the run reaches it, after this call has
        // returned. Tag 1 queues tag 101.
        static IdleItem requeued;
        requeued = {item->log, item->tag + 100};
        item->log->requeue_result = item->log->app->invoke_idle(idle_record, &requeued);
    }
}

TEST_F(ApplicationTest, IdleQueueTakesNineAndRunsThemInOrderOnce)
{
    Application app(0, nullptr);
    IdleLog log;
    log.app = &app;
    IdleItem items[10];
    for (int i = 0; i < 9; i++) {
        items[i] = {&log, i};
        EXPECT_TRUE(app.invoke_idle(idle_record, &items[i])) << i;
    }
    items[9] = {&log, 9};
    ::testing::internal::CaptureStdout();
    // The tenth call is refused and logs exactly one error line.
    EXPECT_FALSE(app.invoke_idle(idle_record, &items[9]));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "[ERR] Idle callback limit exceeded\n"), 1u) << out;

    // Callbacks run in the order they were queued, each once.
    app.run_idle_callbacks();
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    app.run_idle_callbacks(); // emptied by the run
    EXPECT_EQ(log.order.size(), 9u);

    // The limit applies per run: the queue accepts nine again.
    for (int i = 0; i < 9; i++) {
        EXPECT_TRUE(app.invoke_idle(idle_record, &items[i])) << i;
    }
}

TEST_F(ApplicationTest, IdleCallbackQueuedByAnotherRunsInTheSameRunAndCountsTowardsTheLimit)
{
    struct Case {
        int queued;
        bool accepted;
        std::vector<int> order;
    };
    // Callback 1 queues 101, which runs after the others in the same run. The slots taken earlier
    // in the run stay counted: with 3 or 8 queued the new one fits in nine, with 9 it is refused
    // and logged.
    const Case cases[] = {
        {3, true, {0, 1, 2, 101}},
        {8, true, {0, 1, 2, 3, 4, 5, 6, 7, 101}},
        {9, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        Application app(0, nullptr);
        IdleLog log;
        log.app = &app;
        log.requeue_from = 1;
        IdleItem items[9];
        for (int i = 0; i < c.queued; i++) {
            items[i] = {&log, i};
            ASSERT_TRUE(app.invoke_idle(idle_record, &items[i]));
        }
        ::testing::internal::CaptureStdout();
        // The refusal's error line is printed during the run, so the capture surrounds it.
        app.run_idle_callbacks();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.requeue_result, c.accepted) << c.queued;
        EXPECT_EQ(log.order, c.order) << c.queued;
        EXPECT_EQ(count_of(out, "Idle callback limit exceeded"), c.accepted ? 0u : 1u) << out;
    }
}

// ---- Main loop ----------------------------------------------------------------------------

TEST_F(ApplicationTest, MainLoopWithoutWindowRunsQueuedIdleCallbacksAndReturns)
{
    Application app(0, nullptr);
    Recorder recorder;
    ASSERT_TRUE(app.invoke_idle(record_idle, &recorder));
    ASSERT_TRUE(app.invoke_idle(record_idle, &recorder));
    ::testing::internal::CaptureStdout();
    // Without a window the loop still runs the queued idle callbacks, then logs and returns.
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle", "idle"}));
    EXPECT_EQ(count_of(out, "[INF] Attempt to enter main loop without a window, exiting\n"), 1u) << out;
    EXPECT_FALSE(app.running());
}

TEST_F(ApplicationTest, QuitWithDefaultCloseCallbackEndsLoopAfterIdleCallbacksRanFirst)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    // Runs before any event is handled.
    ASSERT_TRUE(app.invoke_idle(record_idle, &recorder)); // as queued during setup()
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 5, 6, 1);
    push_quit();
    // The quit ends the loop only after the drain that holds it is done, so this later event still
    // reaches the window.
    push_mouse_button(SDL_MOUSEBUTTONUP, 7, 8, 3); // same drain: still delivered
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle", "down 5,6 1", "up 7,8 3"}));
    EXPECT_FALSE(app.running());
    // Each dispatched event counts: down, quit and up.
    EXPECT_EQ(g_perf_stats().events, 3);
}

TEST_F(ApplicationTest, StopFinishesTheCurrentPass)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    // Stop ends the loop only after the current pass, including its idle callbacks.
    recorder.stop_on_mouse_down = true;
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 1, 2, 1);
    push_mouse_button(SDL_MOUSEBUTTONUP, 1, 2, 1);
    // A lambda without captures converts to the plain function pointer the window expects.
    app.window()->set_mouse_move_callback(
        [](void* data, int, int) {
            Recorder* r = static_cast<Recorder*>(data);
            r->calls.push_back("move");
            // Queued during the pass that was stopped, it still runs in that pass.
            EXPECT_TRUE(r->app->invoke_idle(record_idle, r));
        },
        &recorder);
    SDL_Event motion = typed_event(SDL_MOUSEMOTION);
    push_event(motion);
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 1,2 1", "up 1,2 1", "move", "idle"}));
}

TEST_F(ApplicationTest, QuitWithoutWindowEndsLoop)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    recorder.drop_window_on_mouse_down = true;
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 1, 1, 1);
    // Counted as dispatched, but no callback is called.
    push_mouse_button(SDL_MOUSEBUTTONUP, 1, 1, 1); // no window left to receive it
    push_quit();
    app.main_loop();
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 1,1 1"}));
    EXPECT_FALSE(app.running());
    EXPECT_EQ(g_perf_stats().events, 3); // counted even with nobody to call
}

// The flush drops the rest of the drain (up, key, motion), but the quit still ends the loop.
TEST_F(ApplicationTest, FlushFromMouseDownDropsRestOfDrainButHonoursQuit)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    recorder.flush_on_mouse_down = true;
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 3, 4, 1);
    push_mouse_button(SDL_MOUSEBUTTONUP, 3, 4, 1);
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 0));
    push_quit();
    push_event(typed_event(SDL_MOUSEMOTION));
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 3,4 1"}));
    EXPECT_FALSE(app.running());
    EXPECT_EQ(g_perf_stats().events, 2); // the mouse-down and the quit
}

// Set outside a drain, the flag discards the whole next drain (quit excepted).
void flush_and_push_next_drain(void* data)
{
    Recorder* recorder = static_cast<Recorder*>(data);
    recorder->calls.push_back("idle");
    recorder->app->flush_event_stream();
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 9, 9, 1);
    push_quit();
}

// Only the quit of the flushed drain takes effect; the mouse-down never arrives.
TEST_F(ApplicationTest, FlushSetOutsideADrainDiscardsTheNextDrain)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    ASSERT_TRUE(app.invoke_idle(flush_and_push_next_drain, &recorder));
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle"}));
    EXPECT_FALSE(app.running());

    // Cleared at the end of that drain: the next loop sees its events again.
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 2, 2, 2);
    push_quit();
    // The flag was cleared when that drain ended, so this mouse-down is delivered.
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle", "down 2,2 2"}));
}

// Repeats (repeat = 1) arrive as plain key downs. Controller, keymap and other user types go
// uncounted: 3 downs, 1 up and the quit make 5.
TEST_F(ApplicationTest, KeyRepeatsArriveAsKeyDownsAndIgnoredKindsAreNotCounted)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 0));
    SDL_Event controller = typed_event(SDL_CONTROLLERBUTTONDOWN);
    controller.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    push_event(controller);
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1));
    push_event(typed_event(SDL_KEYMAPCHANGED));
    push_event(typed_event(SDL_USEREVENT + 1)); // another user type is no timer event
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1));
    push_event(key_event(SDL_KEYUP, SDL_SCANCODE_A, KMOD_NONE, 0));
    push_quit();
    ::testing::internal::CaptureStdout();
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"keydown A", "keydown A", "keydown A", "keyup A"}));
    EXPECT_EQ(g_perf_stats().events, 5);
    // SDL_USEREVENT + 1 is not read as a timer event, so no warning is printed.
    EXPECT_EQ(count_of(out, "Windowless timer event"), 0u) << out;
}

TEST_F(ApplicationTest, KeyEventsCarryScancodeNameAndFoldedModifiers)
{
    struct Case {
        SDL_Scancode scancode;
        Uint16 mod;
        const char* expected;
    };
    // Left and right Shift, Ctrl and Alt fold into one flag each; GUI, num lock, caps lock and
    // mode are dropped. The name is the scancode's, e.g. "Keypad Enter".
    const Case cases[] = {
        {SDL_SCANCODE_A, KMOD_NONE, "A"},
        {SDL_SCANCODE_RETURN, KMOD_LSHIFT, "Return shift"},
        {SDL_SCANCODE_ESCAPE, KMOD_RSHIFT, "Escape shift"},
        {SDL_SCANCODE_LEFT, KMOD_LCTRL, "Left ctrl"},
        {SDL_SCANCODE_1, KMOD_RCTRL | KMOD_RALT, "1 ctrl alt"},
        {SDL_SCANCODE_SPACE, KMOD_LALT, "Space alt"},
        {SDL_SCANCODE_Z, KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, "Z shift ctrl alt"},
        // GUI, num lock, caps lock and mode are not passed.
        {SDL_SCANCODE_Z, KMOD_LGUI | KMOD_RGUI | KMOD_NUM | KMOD_CAPS | KMOD_MODE, "Z"},
        // The physical key's name, whatever the key code says.
        {SDL_SCANCODE_KP_ENTER, KMOD_NONE, "Keypad Enter"},
    };
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    for (const Case& c : cases) {
        recorder.calls.clear();
        // dispatch_event returns true for events it handles.
        EXPECT_TRUE(app.dispatch_event(key_event(SDL_KEYDOWN, c.scancode, c.mod, 0)));
        EXPECT_TRUE(app.dispatch_event(key_event(SDL_KEYUP, c.scancode, c.mod, 0)));
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{std::string("keydown ") + c.expected,
                                                            std::string("keyup ") + c.expected}));
    }
}

TEST_F(ApplicationTest, DispatchHandsEachKindToTheWindow)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    Window* window = app.window();

    SDL_Event motion = typed_event(SDL_MOUSEMOTION);
    motion.motion.x = 10;
    motion.motion.y = -3;
    EXPECT_TRUE(app.dispatch_event(motion));
    SDL_Event text = typed_event(SDL_TEXTINPUT);
    // The bytes are copied into the event's text buffer and reach the callback unchanged.
    strcpy(text.text.text, "\xc3\xa9");
    EXPECT_TRUE(app.dispatch_event(text));
    SDL_Event down = typed_event(SDL_MOUSEBUTTONDOWN);
    down.button.x = 20;
    down.button.y = 30;
    down.button.button = 5;
    EXPECT_TRUE(app.dispatch_event(down));
    EXPECT_TRUE(app.dispatch_event(window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 64, 48)));
    SDL_Event wheel = typed_event(SDL_MOUSEWHEEL);
    wheel.wheel.preciseY = -1.0f;
    wheel.wheel.mouseX = 7;
    wheel.wheel.mouseY = 9;
    EXPECT_TRUE(app.dispatch_event(wheel));
    // Controller and touch events are not handled and return false.
    EXPECT_FALSE(app.dispatch_event(typed_event(SDL_CONTROLLERBUTTONDOWN)));
    EXPECT_FALSE(app.dispatch_event(typed_event(SDL_FINGERDOWN)));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"move 10,-3", "text \xc3\xa9", "down 20,30 5", "size",
                                                        "wheel 0,-1 at 7,9"}));

    // Exposed, maximized and restored repaint everything; other window events do nothing.
    struct Case {
        Uint8 kind;
        bool redraw;
    };
    const Case cases[] = {
        {SDL_WINDOWEVENT_EXPOSED, true},   {SDL_WINDOWEVENT_MAXIMIZED, true}, {SDL_WINDOWEVENT_RESTORED, true},
        {SDL_WINDOWEVENT_MOVED, false},    {SDL_WINDOWEVENT_SHOWN, false},    {SDL_WINDOWEVENT_FOCUS_GAINED, false},
        {SDL_WINDOWEVENT_MINIMIZED, false},
    };
    for (const Case& c : cases) {
        // Reset before each case, so needs_redraw() afterwards reflects only that window event.
        window->draw(); // no draw callback: just clears the dirty state
        ASSERT_FALSE(window->needs_redraw());
        EXPECT_TRUE(app.dispatch_event(window_event(c.kind, 0, 0))) << int(c.kind);
        EXPECT_EQ(window->needs_redraw(), c.redraw) << int(c.kind);
    }
}

TEST_F(ApplicationTest, WheelEventsCarryPreciseAmountsAndThePointer)
{
    struct Case {
        const char* name;
        Sint32 x, y;           // whole notches, as older SDL programs read them
        float precise_x, precise_y;
        Uint32 direction;
        Sint32 mouse_x, mouse_y;
        const char* expected;
    };
    // Precise amounts are used, not whole notches: case three reports 0.25,-0.5 though x and y are
    // 0. Flipped direction negates both axes, so 1.5,-0.75 becomes -1.5,0.75.
    const Case cases[] = {
        {"one notch away from the user", 0, 1, 0.0f, 1.0f, SDL_MOUSEWHEEL_NORMAL, 10, 20, "wheel 0,1 at 10,20"},
        {"one notch towards the user", 0, -1, 0.0f, -1.0f, SDL_MOUSEWHEEL_NORMAL, 0, 0, "wheel 0,-1 at 0,0"},
        {"a fraction from a touchpad", 0, 0, 0.25f, -0.5f, SDL_MOUSEWHEEL_NORMAL, 3, 4, "wheel 0.25,-0.5 at 3,4"},
        {"sideways", -2, 0, -2.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 63, 47, "wheel -2,0 at 63,47"},
        {"natural scrolling turned back", 1, -1, 1.5f, -0.75f, SDL_MOUSEWHEEL_FLIPPED, 5, 6, "wheel -1.5,0.75 at 5,6"},
    };
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        SDL_Event wheel = typed_event(SDL_MOUSEWHEEL);
        wheel.wheel.x = c.x;
        wheel.wheel.y = c.y;
        wheel.wheel.preciseX = c.precise_x;
        wheel.wheel.preciseY = c.precise_y;
        wheel.wheel.direction = c.direction;
        wheel.wheel.mouseX = c.mouse_x;
        wheel.wheel.mouseY = c.mouse_y;
        EXPECT_TRUE(app.dispatch_event(wheel));
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.expected});
    }

    // Without a callback the event is still handled, and goes nowhere.
    app.window()->set_mouse_wheel_callback(nullptr, nullptr);
    // The default event has zero amounts; with no callback nothing is recorded, yet dispatch still
    // returns true.
    recorder.calls.clear();
    EXPECT_TRUE(app.dispatch_event(typed_event(SDL_MOUSEWHEEL)));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ApplicationTest, ClockCountsSecondsSinceTheApplicationWasMade)
{
    // Measured against the C library's own monotonic clock, read around the calls.
    timespec before_made, after_made, before_read, after_read;
    clock_gettime(CLOCK_MONOTONIC, &before_made);
    Application app(0, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &after_made);
    clock_gettime(CLOCK_MONOTONIC, &before_read);
    double seconds = app.seconds_since_start();
    clock_gettime(CLOCK_MONOTONIC, &after_read);
    // Whole seconds plus nanoseconds as a double. A negative nanosecond difference still works: 1
    // s and -0.9e9 ns give 0.1 s.
    auto span = [](const timespec& from, const timespec& to) {
        return double(to.tv_sec - from.tv_sec) + double(to.tv_nsec - from.tv_nsec) / 1e9;
    };
    // The app's clock started inside [before_made, after_made] and was read inside [before_read,
    // after_read], so its reading must lie between these two spans.
    EXPECT_GE(seconds, span(after_made, before_read));
    EXPECT_LE(seconds, span(before_made, after_read));
    EXPECT_GE(app.seconds_since_start(), seconds); // never back
}

TEST_F(ApplicationTest, EventsWithoutWindowAreCountedButGoNowhere)
{
    Application app(0, nullptr);
    ::testing::internal::CaptureStdout();
    // Without a window, key and window events are handled and go nowhere. Only the timer event
    // warns.
    EXPECT_TRUE(app.dispatch_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 0)));
    EXPECT_TRUE(app.dispatch_event(window_event(SDL_WINDOWEVENT_EXPOSED, 0, 0)));
    EXPECT_TRUE(app.dispatch_event(timer_event(nullptr)));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "[WRN] Windowless timer event\n"), 1u) << out;
}

TEST(ApplicationPacing, SleepsOneLessThanTheRestOfThePeriodUnlessItDrew)
{
    struct Case {
        double frame_time_ms;
        bool drew;
        int expected;
    };
    // With a 16 ms period: 0 ms of frame time sleeps 15, 3.7 sleeps 12, 14.2 and 14.99 sleep 1,
    // and 15 or more sleeps 0. A pass that drew, a NaN or a huge frame time never sleeps.
    const Case cases[] = {
        {0.0, false, 15},     {3.7, false, 12},        {14.2, false, 1},   {14.99, false, 1}, {15.0, false, 0},
        {15.5, false, 0},     {16.0, false, 0},        {250.0, false, 0},  {3.7, true, 0},    {0.0, true, 0},
        {NAN, false, 0},      {1e300, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Application::frame_delay_ms(16, c.frame_time_ms, c.drew), c.expected)
            << c.frame_time_ms << (c.drew ? " drew" : "");
    }
}

// ---- Statistics and timer events ----------------------------------------------------------

struct StatsProbe {
    Application* app;
    int draws = 0;
    // -2 is a sentinel that no measured time can produce.
    double draw_time_in_idle = -2.0;
};

void stats_probe_idle(void* data)
{
    StatsProbe* probe = static_cast<StatsProbe*>(data);
    // Read in the idle callbacks of the pass that repainted, so it holds that repaint's time.
    probe->draw_time_in_idle = g_perf_stats().draw_time_ms;
    // Poisoned: the next pass does not repaint, so nothing may overwrite them but the frame time.
    g_perf_stats().draw_time_ms = -1.0;
    g_perf_stats().frame_time_ms = -1.0;
    // Queued for the next pass: the controller event is ignored; motion and quit are counted.
    push_event(typed_event(SDL_CONTROLLERBUTTONDOWN));
    push_event(typed_event(SDL_MOUSEMOTION));
    push_quit();
}

void stats_probe_draw(void* data, cairo_t*)
{
    StatsProbe* probe = static_cast<StatsProbe*>(data);
    probe->draws++;
    // Each draw queues the idle probe; one draw is expected, so it runs once.
    EXPECT_TRUE(probe->app->invoke_idle(stats_probe_idle, probe));
}

TEST_F(ApplicationTest, StatisticsKeepDrawTimeOfLastRepaintAndCountThisPassOnly)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    StatsProbe probe{&app};
    app.window()->set_draw_callback(stats_probe_draw, &probe);
    // Set before the loop, so a draw time of at least 0 in the idle callback proves the repaint
    // overwrote it.
    g_perf_stats().draw_time_ms = -5.0;
    app.main_loop(); // pass 1 repaints the new window, pass 2 sees the probe's events
    EXPECT_EQ(probe.draws, 1);
    EXPECT_GE(probe.draw_time_in_idle, 0.0);
    // Still the poisoned -1: pass 2 did not repaint. Its frame time was written again.
    EXPECT_EQ(g_perf_stats().draw_time_ms, -1.0);
    EXPECT_GE(g_perf_stats().frame_time_ms, 0.0);
    EXPECT_EQ(g_perf_stats().events, 2); // motion and quit; the controller is ignored
}

struct TimerProbe {
    Application* app;
    int ticks = 0;
    int passes = 0;
};

void timer_probe_tick(void* data)
{
    TimerProbe* probe = static_cast<TimerProbe*>(data);
    // The first tick stops the loop.
    probe->ticks++;
    probe->app->stop();
}

// An animation ticks once per pass: it gives up after a few seconds' worth of passes, so a
// lost timer fails instead of hanging.
void timer_probe_guard(void* data, double)
{
    TimerProbe* probe = static_cast<TimerProbe*>(data);
    if (++probe->passes > 300) {
        probe->app->stop();
    }
}

TEST_F(ApplicationTest, TimerEventOfCurrentWindowReachesItsCallback)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    TimerProbe probe{&app};
    // A 1 ms timer; its first tick stops the loop.
    ASSERT_TRUE(app.window()->set_timer(1, timer_probe_tick, &probe));
    // Lasts long enough to tick once per pass for the whole test; it runs only as the guard.
    app.window()->start_animation_timer(1000000, timer_probe_guard, nullptr, &probe);
    ::testing::internal::CaptureStdout();
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(probe.ticks, 1);
    // At most 300 passes: the timer, not the guard, ended the loop.
    EXPECT_LE(probe.passes, 300);
    EXPECT_EQ(count_of(out, "Windowless timer event"), 0u) << out;
}

TEST_F(ApplicationTest, TimerEventOfAnotherWindowIsWindowless)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    Window* first = app.window();
    ASSERT_TRUE(app.create_window_size(32, 32)); // `first` is destroyed here
    // Flushes any pending repeat summary, so the capture holds only the two warnings below.
    logger_end_repeats();
    ::testing::internal::CaptureStdout();
    // The old address is only compared, never followed.
    EXPECT_TRUE(app.dispatch_event(timer_event(first)));
    EXPECT_TRUE(app.dispatch_event(timer_event(nullptr)));
    // Makes the logger print the repeat summary of the second warning now, inside the capture.
    logger_end_repeats();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Two warnings: the second one is counted as a repeat of the first.
    EXPECT_EQ(count_of(out, "[WRN] Windowless timer event\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "[WRN] (the previous line was repeated 1 times)\n"), 1u) << out;
}

// ---- Replacing the window from inside its own callbacks -----------------------------------

struct ReplaceProbe {
    Application* app = nullptr;
    Window* old_window = nullptr;
    Window* new_window = nullptr;
    std::vector<std::string> trace;
};

// Runs inside a callback of `old_window`, which therefore must outlive this call.
void replace_window(ReplaceProbe* probe)
{
    // Replaces at most once, even if the trigger runs again, as the animation ticks every pass.
    if (probe->new_window) {
        return;
    }
    probe->trace.push_back("replace");
    EXPECT_TRUE(probe->app->create_window_size(40, 30));
    probe->new_window = probe->app->window();
    EXPECT_NE(probe->new_window, probe->old_window);
    // Still usable: under ASan this read fails if the window was freed already.
    EXPECT_EQ(probe->old_window->width(), 64);
    // Pushes a tick addressed to the old window, which must count as windowless once that window
    // is gone.
    SDL_Event event = timer_event(probe->old_window); // as its timer would have posted
    push_event(event);
    // Asks the new window to close, so its default close callback ends the loop.
    Window::request_close();
    probe->trace.push_back("returning");
}

void old_window_gone(void* data, AnimationTimer::CompletionReason reason)
{
    ReplaceProbe* probe = static_cast<ReplaceProbe*>(data);
    // Destruction cancels the animation. The trace entry must come after "returning", proving the
    // window outlived its callback.
    EXPECT_EQ(reason, AnimationTimer::canceled);
    probe->trace.push_back("old destroyed");
}

struct ReplaceTrigger {
    const char* name;
    // Installs the replacing callback on the window and queues what makes it run.
    void (*arm)(Window* window, ReplaceProbe* probe);
};

// One trigger each for input, drawing, animation and close callbacks; each runs the replacement
// inside a callback of the old window.
const ReplaceTrigger REPLACE_TRIGGERS[] = {
    {"mouse down",
     [](Window* window, ReplaceProbe* probe) {
         window->set_mouse_down_callback(
             [](void* data, int, int, int) { replace_window(static_cast<ReplaceProbe*>(data)); }, probe);
         push_mouse_button(SDL_MOUSEBUTTONDOWN, 1, 1, 1);
     }},
    {"key up",
     [](Window* window, ReplaceProbe* probe) {
         window->set_key_up_callback(
             [](void* data, const char*, bool, bool, bool) { replace_window(static_cast<ReplaceProbe*>(data)); },
             probe);
         push_event(key_event(SDL_KEYUP, SDL_SCANCODE_Q, KMOD_NONE, 0));
     }},
    {"draw",
     [](Window* window, ReplaceProbe* probe) {
         window->set_draw_callback([](void* data, cairo_t*) { replace_window(static_cast<ReplaceProbe*>(data)); },
                                   probe);
         // Makes the next pass repaint, which calls the draw callback.
         window->invalidate();
     }},
    {"animation tick",
     [](Window* window, ReplaceProbe* probe) {
         // Ticks in the first pass.
         window->start_animation_timer(
             1000000, [](void* data, double) { replace_window(static_cast<ReplaceProbe*>(data)); }, nullptr, probe);
     }},
    {"close request",
     [](Window* window, ReplaceProbe* probe) {
         window->set_close_callback(
             [](void* data, Window::close_reason_t) { replace_window(static_cast<ReplaceProbe*>(data)); }, probe);
         // A quit calls the close callback, which replaces the window instead of closing it.
         push_quit();
     }},
};

TEST_F(ApplicationTest, WindowReplacedFromItsOwnCallbackIsDestroyedAfterTheCallbackReturns)
{
    // A fresh application per trigger.
    for (const ReplaceTrigger& trigger : REPLACE_TRIGGERS) {
        SCOPED_TRACE(trigger.name);
        Application app(0, nullptr);
        ReplaceProbe probe;
        probe.app = &app;
        ASSERT_TRUE(app.create_window_size(64, 48));
        probe.old_window = app.window();
        // Its completion is called by the window's destruction, so it marks the moment.
        probe.old_window->start_animation_timer(1000000, nullptr, old_window_gone, &probe);
        // Clears the new window's dirty state, so only the "draw" trigger's invalidate makes the
        // old window repaint.
        probe.old_window->draw();
        drop_queued_events();
        trigger.arm(probe.old_window, &probe);

        ::testing::internal::CaptureStdout();
        app.main_loop(); // ended by the new window's default close callback
        std::string out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(probe.trace, (std::vector<std::string>{"replace", "returning", "old destroyed"}));
        EXPECT_EQ(app.window(), probe.new_window);
        EXPECT_FALSE(app.running());
        // The old window's timer event no longer reaches it.
        EXPECT_EQ(count_of(out, "[WRN] Windowless timer event\n"), 1u) << out;
    }
}

struct ReentrantProbe {
    Application* app;
    Window* third = nullptr;
};

// Runs while the 64x48 window is being destroyed by its replacement.
void replace_during_destruction(void* data, AnimationTimer::CompletionReason)
{
    ReentrantProbe* probe = static_cast<ReentrantProbe*>(data);
    EXPECT_TRUE(probe->app->create_window_size(16, 16));
    probe->third = probe->app->window();
}

// Destroying a window runs its animations' completions; one that replaces the window again
// must replace the new window, not the one being destroyed.
TEST_F(ApplicationTest, ReplacementFromTheOldWindowsDestructionReplacesTheNewOne)
{
    Application app(0, nullptr);
    ReentrantProbe probe{&app};
    ASSERT_TRUE(app.create_window_size(64, 48));
    app.window()->start_animation_timer(1000000, nullptr, replace_during_destruction, &probe);
    // The 32x32 window replaces the first one. The first one's destruction then creates the 16x16
    // window, which replaces the 32x32 one.
    EXPECT_TRUE(app.create_window_size(32, 32));
    ASSERT_NE(probe.third, nullptr);
    EXPECT_EQ(app.window(), probe.third);
    EXPECT_EQ(app.window()->width(), 16);
}

struct SlideshowProbe {
    Application* app;
    int windows_opened = 0;
    int refused = 0;
};

// Every window of a slideshow opens the next one when its animation ends, whatever the reason.
void open_next_slide(void* data, AnimationTimer::CompletionReason)
{
    SlideshowProbe* probe = static_cast<SlideshowProbe*>(data);
    // Cap of 20 windows.
    if (probe->windows_opened == 20) {
        return; // keeps the test finite without the refusal
    }
    // Counts the refusal instead of opening a slide.
    if (!probe->app->create_window_size(16, 16)) {
        probe->refused++;
        return;
    }
    probe->windows_opened++;
    probe->app->window()->start_animation_timer(1000000, nullptr, open_next_slide, probe);
}

// The application's destruction cancels the slide's animation; the next slide must not open,
// or the destruction would never end.
TEST_F(ApplicationTest, ShutdownRefusesTheWindowsThatCompletionCallbacksOpen)
{
    SlideshowProbe probe;
    ::testing::internal::CaptureStdout();
    {
        Application app(0, nullptr);
        probe.app = &app;
        ASSERT_TRUE(app.create_window_size(64, 48));
        app.window()->start_animation_timer(1000000, nullptr, open_next_slide, &probe);
        // A replacement at run time still opens the next slide.
        ASSERT_TRUE(app.create_window_size(32, 32));
        EXPECT_EQ(probe.windows_opened, 1);
        EXPECT_EQ(app.window()->width(), 16);
        EXPECT_EQ(probe.refused, 0);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.windows_opened, 1);
    EXPECT_EQ(probe.refused, 1);
    EXPECT_EQ(count_of(out, "[ERR] Application: no new window while shutting down\n"), 1u) << out;
}

TEST_F(ApplicationTest, FailedOrNullReplacementLeavesNoWindow)
{
    Application app(0, nullptr);
    ASSERT_TRUE(app.create_window_size(64, 48));
    // Returns false and leaves no window.
    EXPECT_FALSE(app.set_new_window(nullptr));
    EXPECT_EQ(app.window(), nullptr);
    ::testing::internal::CaptureStdout();
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "Attempt to enter main loop without a window, exiting"), 1u) << out;

    // A window made elsewhere is adopted with the application's close callback.
    EXPECT_TRUE(app.set_new_window(Window::create_size_border(20, 20)));
    ASSERT_NE(app.window(), nullptr);
    drop_queued_events();
    push_quit();
    app.main_loop();
    EXPECT_FALSE(app.running());
}

TEST_F(ApplicationTest, FailedCreateKeepsTheCurrentWindow)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    Window* window = app.window();
    ::testing::internal::CaptureStdout();
    // A 100000x100000 window fails to open. The current window stays, and the failure is logged.
    EXPECT_FALSE(app.create_window_size_border(100000, 100000));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(app.window(), window) << out;
    EXPECT_NE(out.find("[ERR] "), std::string::npos) << "the failure is logged: " << out;

    // The window still works: its events still arrive.
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 3, 4, 1);
    push_quit();
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 3,4 1"}));
}

// Bounds a loop that a regression would keep running: after 5 s a quit request arrives, or
// with `click`, a mouse-down at (-1, -1) (for a recorder that stops on it).
SDL_TimerID arm_safeguard(bool click = false)
{
    // Runs on SDL's timer thread. Returning 0 fires it only once. Lambdas without captures convert
    // to SDL_TimerCallback.
    SDL_TimerCallback push = [](Uint32, void*) -> Uint32 {
        push_quit();
        return 0;
    };
    SDL_TimerCallback push_click = [](Uint32, void*) -> Uint32 {
        push_mouse_button(SDL_MOUSEBUTTONDOWN, -1, -1, 1);
        return 0;
    };
    // A click at (-1, -1) suits tests whose close callback does not stop the loop but whose
    // recorder stops on a mouse-down.
    return SDL_AddTimer(5000, click ? push_click : push, nullptr);
}

TEST_F(ApplicationTest, LoopWithoutAWindowAnyMoreEndsWithAnError)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    recorder.drop_window_on_mouse_down = true;
    // Drops the window; no quit is pushed. The loop must end by itself with the error, and the
    // safeguard's quit only bounds a regression.
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 1, 1, 1);
    SDL_TimerID safeguard = arm_safeguard();
    ::testing::internal::CaptureStdout();
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    SDL_RemoveTimer(safeguard);
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_FALSE(app.running());
    EXPECT_EQ(count_of(out, "[ERR] The application has no window any more, exiting\n"), 1u) << out;
}

TEST_F(ApplicationTest, StopBeforeTheLoopRunsTheQueuedIdleCallbacksThenReturns)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    ASSERT_TRUE(app.invoke_idle(record_idle, &recorder)); // as queued during setup()
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 2, 2, 1);
    recorder.stop_on_mouse_down = true;
    // A stop before the loop: the queued idle callbacks run, then the loop returns before any
    // pass. The mouse-down stays queued.
    app.stop(); // as setup() calling application:stop()
    SDL_TimerID safeguard = arm_safeguard();
    app.main_loop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle"})) << "no pass ran";
    EXPECT_FALSE(app.running());

    // The request was used up: the next loop runs until it is stopped again.
    app.main_loop();
    SDL_RemoveTimer(safeguard);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"idle", "down 2,2 1"}));
}

// The close callback of the tests below: records the reason and, as a task saving its answers
// from an idle function would, queues an idle callback.
void record_close_and_queue_idle(void* data, Window::close_reason_t reason)
{
    Recorder* recorder = static_cast<Recorder*>(data);
    // Only CLOSE_BY_SIGNAL is told apart; any other reason records as "close window".
    recorder->calls.push_back(reason == Window::CLOSE_BY_SIGNAL ? "close signal" : "close window");
    EXPECT_TRUE(recorder->app->invoke_idle(record_idle, recorder));
}

TEST_F(ApplicationTest, QuitSignalCallsTheCloseCallbackThenEndsTheLoopWhateverItDoes)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    app.window()->set_close_callback(record_close_and_queue_idle, &recorder);
    // Input still waiting when the signal comes is not handled any more: the handler has
    // had the last word.
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 3, 4, 1);
    recorder.stop_on_mouse_down = true; // and so does the safeguard's click
    SDL_TimerID safeguard = arm_safeguard(true);
    // Sets the quit request that the loop takes at its next check.
    script_watchdog_request_quit(); // as SIGTERM does
    ::testing::internal::CaptureStdout();
    app.main_loop();
    std::string out = ::testing::internal::GetCapturedStdout();
    SDL_RemoveTimer(safeguard);
    // Removes the unhandled mouse-down and any safeguard click before the next test.
    drop_queued_events();
    // The close callback's idle ran, and the loop ended though the callback never stopped it. The
    // pending mouse-down was not handled.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"close signal", "idle"}));
    EXPECT_FALSE(app.running());
    EXPECT_FALSE(script_watchdog_take_quit_request()) << "the loop took the request";
    EXPECT_EQ(count_of(out, "[INF] Quit requested by a signal\n"), 1u) << out;
}

TEST_F(ApplicationTest, CloseButtonCallsTheCloseCallbackWhichDecides)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    app.window()->set_close_callback(record_close_and_queue_idle, &recorder);
    push_quit();
    // The close callback does not stop the loop, so this event is handled. The idle it queued runs
    // after that pass's events.
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 3, 4, 1); // the loop goes on: this one stops it
    recorder.stop_on_mouse_down = true;
    SDL_TimerID safeguard = arm_safeguard(true);
    app.main_loop();
    SDL_RemoveTimer(safeguard);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"close window", "down 3,4 1", "idle"}));
}

// A timer much faster than its callback leaves room for other events and for stop().
TEST_F(ApplicationTest, FastTimerWithASlowCallbackStillLetsInputAndStopThrough)
{
    Application app(0, nullptr);
    Recorder recorder;
    open_window(app, recorder);
    recorder.stop_on_mouse_down = true;
    // Set by a safeguard after 10 s: the callback turns fast, so that a regression, whose
    // drain of events would never end, still lets the test finish (and fail).
    static std::atomic<bool> give_up;
    // Statics because the timer callbacks are lambdas without captures. give_up is atomic since
    // SDL's timer thread writes it while the loop reads it.
    give_up = false;
    static int ticks;
    ticks = 0;
    ASSERT_TRUE(app.window()->set_timer(
        1,
        [](void*) {
            ticks++;
            if (!give_up) {
                // Each tick takes 3 ms against a 1 ms period, so ticks fall due faster than they
                // are handled.
                SDL_Delay(3);
            }
        },
        nullptr));
    // The tick waits in the queue before the mouse button. Under load the timer thread may
    // post it late, so wait for the event itself rather than for a while.
    while (!SDL_HasEvent(SDL_USEREVENT)) {
        SDL_Delay(1);
    }
    SDL_Delay(20); // more ticks fall due while the first waits
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 7, 7, 1); // stops the loop
    SDL_TimerID safeguard = SDL_AddTimer(
        10000,
        [](Uint32, void*) -> Uint32 {
            give_up = true;
            return 0;
        },
        nullptr);
    app.main_loop();
    SDL_RemoveTimer(safeguard);
    // Stops the timer before the window's state is checked and the test ends.
    app.window()->kill_timer();
    EXPECT_FALSE(give_up);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 7,7 1"}));
    // Ticks due during the 20 ms wait did not each get handled: one tick reached the callback in
    // the pass that the mouse-down stopped.
    EXPECT_EQ(ticks, 1) << "one tick in the one pass";
}

// ---- Desktop services ---------------------------------------------------------------------

TEST_F(ApplicationTest, CursorsWithoutPlatformSupportAreSelectedAndWarnedOncePerSlot)
{
    Application app(0, nullptr);
    EXPECT_STREQ(app.cursor_name(), "arrow");
    ::testing::internal::CaptureStdout();
    // Selecting the current cursor succeeds without a lookup or warning.
    EXPECT_TRUE(app.set_cursor("arrow")); // already selected: nothing to do
    EXPECT_TRUE(app.set_cursor("hand"));
    EXPECT_STREQ(app.cursor_name(), "hand");
    EXPECT_TRUE(app.set_cursor("hand"));
    // Names are case-sensitive and must match exactly: "Hand", "" and "hand " are refused and
    // change nothing.
    EXPECT_FALSE(app.set_cursor("Hand"));
    EXPECT_FALSE(app.set_cursor(""));
    EXPECT_FALSE(app.set_cursor("hand "));
    EXPECT_STREQ(app.cursor_name(), "hand"); // a refused name changes nothing
    EXPECT_TRUE(app.set_cursor("wait"));
    // reset_cursor() and set_cursor(nullptr) both return to "arrow". Its one warning shows that
    // warnings are kept per cursor, not per call.
    app.reset_cursor();
    EXPECT_STREQ(app.cursor_name(), "arrow");
    EXPECT_TRUE(app.set_cursor("hand"));
    EXPECT_TRUE(app.set_cursor(nullptr));
    EXPECT_STREQ(app.cursor_name(), "arrow");
    std::string out = ::testing::internal::GetCapturedStdout();

    // The dummy driver has none of the 12; each is reported the first time it is chosen.
    EXPECT_EQ(count_of(out, "[WRN] System cursor hand not available\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "[WRN] System cursor wait not available\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "[WRN] System cursor arrow not available\n"), 1u) << out;
    // Exactly the three warnings: hand, wait and arrow, each once.
    EXPECT_EQ(count_of(out, "\n"), 3u) << out;
    EXPECT_EQ(SDL_GetCursor(), nullptr);

    const char* names[] = {"arrow", "ibeam", "wait", "crosshair", "waitarrow", "sizenwse",
                           "sizenesw", "sizewe", "sizens", "sizeall", "no", "hand"};
    // Every one of the 12 names is accepted even though the driver provides none of them.
    for (const char* name : names) {
        EXPECT_TRUE(app.set_cursor(name)) << name;
        EXPECT_STREQ(app.cursor_name(), name);
    }
}

TEST_F(ApplicationTest, ClipboardRoundTrip)
{
    Application app(0, nullptr);
    app.set_clipboard_text("r\xc3\xa9sultat 42");
    EXPECT_EQ(free_to_string(app.get_clipboard_text()), "r\xc3\xa9sultat 42");
    app.set_clipboard_text("");
    // Empty text counts as none, yet getting it still returns a non-null "" that the caller must
    // free.
    EXPECT_FALSE(app.has_clipboard_text());
    char* empty = app.get_clipboard_text();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);
}

TEST_F(ApplicationTest, KeyStateByScancodeName)
{
    Application app(0, nullptr);
    // SDL offers no way to press a key under the dummy driver; its state array is plain
    // memory, so the test marks the key as held directly.
    Uint8* keys = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
    // Marks the key as held by writing straight into SDL's state array.
    keys[SDL_SCANCODE_A] = 1;
    ::testing::internal::CaptureStdout();
    bool held_upper = app.get_key_state("A");
    // Name lookup ignores case: "a" finds the A key.
    bool held_lower = app.get_key_state("a");
    bool other = app.get_key_state("Return");
    bool unknown = app.get_key_state("NoSuchKey");
    bool empty = app.get_key_state("");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Released again, so later tests see the key up.
    keys[SDL_SCANCODE_A] = 0;
    EXPECT_FALSE(app.get_key_state("A"));

    EXPECT_TRUE(held_upper);
    EXPECT_TRUE(held_lower);
    EXPECT_FALSE(other);
    EXPECT_FALSE(unknown);
    EXPECT_FALSE(empty);
    EXPECT_EQ(count_of(out, "[WRN] Unrecognized scancode: NoSuchKey\n"), 1u) << out;
    // An empty name is looked up, logged as unrecognized and reported as not held.
    EXPECT_EQ(count_of(out, "[WRN] Unrecognized scancode: \n"), 1u) << out;
    EXPECT_EQ(count_of(out, "\n"), 2u) << out;
}

TEST_F(ApplicationTest, MouseButtonIndicesOutsideRangeWarn)
{
    struct Case {
        int index;
        bool warns;
    };
    // 0 to 30 are read without a warning; 31, negatives and the int extremes each log exactly one
    // warning.
    const Case cases[] = {
        {0, false}, {1, false}, {3, false}, {30, false}, {31, true}, {-1, true}, {INT_MIN, true}, {INT_MAX, true},
    };
    Application app(0, nullptr);
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        bool pressed = app.get_mouse_button_state(c.index);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(pressed) << c.index; // nothing is held under the dummy driver
        std::string warning = "[WRN] Unexpected mouse button index: " + std::to_string(c.index) + "\n";
        EXPECT_EQ(count_of(out, warning), c.warns ? 1u : 0u) << out;
        EXPECT_EQ(count_of(out, "\n"), c.warns ? 1u : 0u) << out;
    }
}

TEST_F(ApplicationTest, ScreenSizeOfDisplayZero)
{
    Application app(0, nullptr);
    int width = 0;
    int height = 0;
    app.get_screen_size(&width, &height);
    // The dummy driver's one display mode.
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    int only_height = 0;
    // Either pointer may be null; that size is then not stored.
    app.get_screen_size(nullptr, &only_height);
    EXPECT_EQ(only_height, 768);
    app.get_screen_size(nullptr, nullptr);
}

TEST_F(ApplicationTest, WithoutVideoScreenSizeAndClipboardFailLogged)
{
    // Only video is shut down; the application is still constructed.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ::testing::internal::CaptureStdout();
    Application app(0, nullptr);
    int width = -7;
    int height = -7;
    app.get_screen_size(&width, &height);
    app.set_clipboard_text("x");
    // set_cursor still reports success without video.
    EXPECT_TRUE(app.set_cursor("ibeam"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(width, -7); // nothing stored: the script method reports its own 0, 0
    EXPECT_EQ(height, -7);
    EXPECT_EQ(count_of(out, "[ERR] SDL_GetCurrentDisplayMode failed: "), 1u) << out;
    EXPECT_EQ(count_of(out, "[ERR] SDL_SetClipboardText failed: "), 1u) << out;
}

} // namespace
