// Tests of the animation timers of a window, driven with chosen tick values: states,
// completion reasons, callback order and callbacks that change the timers.
#include "platform/Window.h"

#include "window_test_support.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One animation's user data: records what its callbacks see into a shared log.
struct Probe {
    // Not owned: points at the fixture's log, so the lines of every probe land in one sequence in
    // call order.
    std::vector<std::string>* log;
    std::string name;
    // Optional hook run after the tick is logged, so anything it does to the timers shows up in
    // the log after the tick line.
    std::function<void(double)> on_tick;
    std::function<void(AnimationTimer::CompletionReason)> on_done;
};

// Matches the tick callback signature. Formats the progress with three decimals, so 0.5 logs as "a
// tick 0.500" and 99/100 as "a tick 0.990", then runs the probe's hook.
void probe_tick(void* data, double progress)
{
    Probe* probe = static_cast<Probe*>(data);
    char text[32];
    snprintf(text, sizeof text, "%.3f", progress);
    probe->log->push_back(probe->name + " tick " + text);
    if (probe->on_tick) {
        probe->on_tick(progress);
    }
}

// Logs the name and the reason's text (for example "b finished" or "a canceled"), then runs the
// hook. A hook here can start or stop timers from inside a completion.
void probe_done(void* data, AnimationTimer::CompletionReason reason)
{
    Probe* probe = static_cast<Probe*>(data);
    probe->log->push_back(probe->name + " " + AnimationTimer::completion_reason_to_string(reason));
    if (probe->on_done) {
        probe->on_done(reason);
    }
}

// Each line is followed by "; ", the last one included. Expected strings therefore end in "; ",
// and an empty log gives "".
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "; ";
    }
    return text;
}

// Animations of a window without an OS window: the timers need none.
class Animations : public ::testing::Test {
protected:
    // The probe's address becomes the timer's user data. std::deque::push_back leaves earlier
    // elements where they are, so pointers already handed to the window stay valid. The returned
    // id is the window's own.
    uint32_t start(const std::string& name, int duration_ms)
    {
        probes.push_back(Probe{&log, name, nullptr, nullptr});
        return window->start_animation_timer(duration_ms, probe_tick, probe_done, &probes.back());
    }
    // Indexes follow the order of start(), so a test can attach hooks after starting a timer.
    Probe& probe(size_t index) { return probes[index]; }
    // Returns and clears the log, so each expectation sees only the callbacks since the previous
    // take.
    std::string take_log()
    {
        std::string text = joined(log);
        log.clear();
        return text;
    }

    std::vector<std::string> log;
    std::deque<Probe> probes; // stable addresses
    // Declared after log and probes, so it is destroyed first. The cancellations its destruction
    // reports can still write to both. unique_ptr lets a test destroy the window mid-test with
    // reset().
    std::unique_ptr<Window> window{new Window()};
};

TEST(AnimationTimerNames, CompletionReasons)
{
    struct {
        int reason;
        const char* name;
    } cases[] = {{0, "finished"}, {1, "skipped"}, {2, "canceled"}};
    for (const auto& c : cases) {
        // Casting 0, 1 and 2 to the enum pins down which value each reason has.
        EXPECT_STREQ(AnimationTimer::completion_reason_to_string(AnimationTimer::CompletionReason(c.reason)), c.name);
    }
}

TEST(AnimationTimerNamesDeathTest, UnknownReasonIsAnInvariantViolation)
{
    // The threadsafe style re-runs the test binary for the child. The log is routed to stderr
    // because EXPECT_DEATH matches stderr. "(.|\n)*" lets the pattern span the lines between the
    // log message and the assertion text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            AnimationTimer::completion_reason_to_string(AnimationTimer::CompletionReason(3));
        },
        "Unknown completion reason: 3(.|\n)*Assertion failed: false");
}

TEST(AnimationTimerIds, CountFromZeroAndTravelAsPointers)
{
    EXPECT_EQ(AnimationTimer::init_id(), 0u);
    EXPECT_EQ(AnimationTimer::next_id(41), 42u);
    EXPECT_EQ(AnimationTimer::id_from_ptr(AnimationTimer::id_as_ptr(0xFFFFFFFFu)), 0xFFFFFFFFu);
    // Only the low 32 bits count: 0x1234500000007 gives 7.
    EXPECT_EQ(AnimationTimer::id_from_ptr(reinterpret_cast<void*>(uintptr_t(0x1234500000007ull))), 7u);
}

TEST_F(Animations, FirstUpdateFixesTheStartAndTheEndReportsOneOnce)
{
    EXPECT_EQ(start("a", 100), 0u);
    EXPECT_EQ(start("b", 0), 1u);
    EXPECT_EQ(take_log(), ""); // no callback at start
    EXPECT_TRUE(window->have_active_animations());

    // The first update fixes the start at 1000. a reads 0/100; b, zero long, ends in that same
    // update with 1.000 and is removed, which leaves one record.
    window->update_animations(1000);
    EXPECT_EQ(take_log(), "a tick 0.000; b tick 1.000; b finished; ");
    EXPECT_EQ(window->num_animation_timers(), 1u);

    window->update_animations(1050);
    // Elapsed time over duration: 50/100 = 0.500 and 99/100 = 0.990. Progress reaches 1.000 only
    // at 1100, which also reports finished, once.
    window->update_animations(1099);
    EXPECT_EQ(take_log(), "a tick 0.500; a tick 0.990; ");
    window->update_animations(1100);
    EXPECT_EQ(take_log(), "a tick 1.000; a finished; ");
    EXPECT_FALSE(window->have_active_animations());

    window->update_animations(5000);
    EXPECT_EQ(take_log(), "");
    // a and b took 0 and 1; the next id is 2 although both ended.
    EXPECT_EQ(start("c", 10), 2u); // ids are not reused
}

TEST_F(Animations, ElapsedTimeSurvivesTheTickCounterWrap)
{
    start("a", 0x200);
    window->update_animations(0xFFFFFF00u);
    // Unsigned subtraction modulo 2^32: 0x100 ms to the wrap plus 0xFF after it is 0x1FF = 511 ms,
    // and 511/512 logs 0.998. One more millisecond reaches 512/512.
    window->update_animations(0x000000FFu); // 0x1FF ms later
    EXPECT_EQ(take_log(), "a tick 0.000; a tick 0.998; ");
    window->update_animations(0x00000100u);
    EXPECT_EQ(take_log(), "a tick 1.000; a finished; ");
}

// ---- Requests, table-driven ---------------------------------------------------------------

enum op_t { UPDATE, SKIP, CANCEL };

struct Step {
    op_t op;
    // Timer "a" is the only one started in a fresh fixture, so its id is 0; ids 7 and 99 match
    // nothing.
    unsigned value; // tick for UPDATE, id otherwise
};

struct RequestCase {
    const char* name;
    int duration_ms;
    std::vector<Step> steps;
    const char* expected;
};

// Reuses the Animations fixture with one RequestCase per instance.
class Requests : public Animations, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, ReportAsExpected)
{
    const RequestCase& c = GetParam();
    // Started before the steps, so a request can reach the timer before its first update.
    start("a", c.duration_ms);
    for (const Step& step : c.steps) {
        switch (step.op) {
        case UPDATE:
            window->update_animations(step.value);
            break;
        case SKIP:
            window->skip_animation_timer(step.value);
            break;
        case CANCEL:
            window->cancel_animation_timer(step.value);
            break;
        }
    }
    EXPECT_EQ(take_log(), c.expected);
}

// A skip ends the timer at the next update with a final 1.000 tick; a cancel reports without a
// final tick. The last request before an update wins, and requests after the end are ignored. A
// negative duration ends at the first update, whatever the tick.
const RequestCase REQUEST_CASES[] = {
    {"skip_running", 100, {{UPDATE, 0}, {SKIP, 0}, {UPDATE, 10}, {UPDATE, 20}},
     "a tick 0.000; a tick 1.000; a skipped; "},
    {"cancel_running", 100, {{UPDATE, 0}, {CANCEL, 0}, {UPDATE, 10}, {UPDATE, 20}}, "a tick 0.000; a canceled; "},
    {"skip_before_first_update", 100, {{SKIP, 0}, {UPDATE, 0}}, "a tick 1.000; a skipped; "},
    {"later_request_replaces_earlier", 100, {{UPDATE, 0}, {SKIP, 0}, {CANCEL, 0}, {UPDATE, 5}},
     "a tick 0.000; a canceled; "},
    {"requests_after_the_end_ignored", 10, {{UPDATE, 0}, {UPDATE, 10}, {SKIP, 0}, {CANCEL, 0}, {UPDATE, 20}},
     "a tick 0.000; a tick 1.000; a finished; "},
    {"unknown_ids_ignored", 100, {{UPDATE, 0}, {SKIP, 7}, {CANCEL, 99}, {UPDATE, 50}},
     "a tick 0.000; a tick 0.500; "},
    {"negative_duration_counts_as_zero", -5, {{UPDATE, 0xFFFFFFF0u}}, "a tick 1.000; a finished; "},
};

// The case's name becomes the test's name suffix, e.g.
// Cases/Requests.ReportAsExpected/skip_running.
INSTANTIATE_TEST_SUITE_P(Cases, Requests, ::testing::ValuesIn(REQUEST_CASES),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- Callbacks that change the timers -------------------------------------------------------

TEST_F(Animations, TickCallbackCancelsItsOwnTimer)
{
    uint32_t a = start("a", 100);
    // The cancel made during a's own tick is reported in the same update, right after that tick.
    probe(0).on_tick = [&](double) { window->cancel_animation_timer(a); };
    uint32_t b = start("b", 0); // its only tick is the final one: the request comes too late
    probe(1).on_tick = [&](double) { window->cancel_animation_timer(b); };

    window->update_animations(0);
    EXPECT_EQ(take_log(), "a tick 0.000; a canceled; b tick 1.000; b finished; ");
    EXPECT_FALSE(window->have_active_animations());
}

TEST_F(Animations, RequestFromACallbackReachesLaterRecordsInTheSameUpdate)
{
    // a comes before b in the array. a's tick cancels b before b's turn, so b never ticks and its
    // hook, which would skip a, never runs.
    uint32_t a = start("a", 100);
    uint32_t b = start("b", 100);
    probe(0).on_tick = [&](double) { window->cancel_animation_timer(b); };
    probe(1).on_tick = [&](double) { window->skip_animation_timer(a); };

    window->update_animations(0);
    EXPECT_EQ(take_log(), "a tick 0.000; b canceled; ");
    // Clears a's hook so that later updates show only c's request.
    probe(0).on_tick = nullptr;

    // An earlier record waits for the next update.
    start("c", 100);
    // c sits after a, so its skip of a comes after a's turn in that update. It takes effect at the
    // next one: a ticks 1.000 and reports skipped at 20, while c, whose start was fixed at 10,
    // reads 10/100.
    probe(2).on_tick = [&](double) { window->skip_animation_timer(a); };
    window->update_animations(10);
    EXPECT_EQ(take_log(), "a tick 0.100; c tick 0.000; ");
    window->update_animations(20);
    EXPECT_EQ(take_log(), "a tick 1.000; a skipped; c tick 0.100; ");
}

TEST_F(Animations, StartedFromACompletionRunsInTheSameUpdate)
{
    start("a", 0);
    // b is appended during the update and processed in it: its first tick fixes the start at 500,
    // so at 550 it reads 50/100.
    probe(0).on_done = [&](AnimationTimer::CompletionReason) { start("b", 100); };
    window->update_animations(500);
    EXPECT_EQ(take_log(), "a tick 1.000; a finished; b tick 0.000; ");
    window->update_animations(550);
    EXPECT_EQ(take_log(), "b tick 0.500; ");
}

TEST_F(Animations, ArrayGrowsInsideACallback)
{
    for (int i = 0; i < 4; i++) {
        start("p" + std::to_string(i), 100);
    }
    // Four records fill the array.
    EXPECT_EQ(window->animation_timers_capacity(), 4u);
    // The hook clears itself first, so it runs once. Its five new records (nine in all) force the
    // array to grow while the update is still walking it; the test expects a capacity of 16.
    probe(0).on_tick = [&](double) {
        probe(0).on_tick = nullptr;
        for (int i = 0; i < 5; i++) {
            start("q" + std::to_string(i), 0);
        }
    };
    window->update_animations(0);
    EXPECT_EQ(window->animation_timers_capacity(), 16u);
    EXPECT_EQ(take_log(),
              "p0 tick 0.000; p1 tick 0.000; p2 tick 0.000; p3 tick 0.000; "
              "q0 tick 1.000; q0 finished; q1 tick 1.000; q1 finished; q2 tick 1.000; q2 finished; "
              "q3 tick 1.000; q3 finished; q4 tick 1.000; q4 finished; ");
    // The five zero-length records ended in the update that started them; p0 to p3 remain in their
    // start order.
    EXPECT_EQ(window->num_animation_timers(), 4u); // the order of the survivors is kept
    window->update_animations(50);
    EXPECT_EQ(take_log(), "p0 tick 0.500; p1 tick 0.500; p2 tick 0.500; p3 tick 0.500; ");
}

TEST_F(Animations, KillAllCancelsAtOnceAndRecordsGoAtTheNextUpdate)
{
    start("a", 100);
    start("b", 100);
    window->update_animations(0);
    take_log();
    window->kill_all_animations();
    // Killing reports every cancellation at once, but the records stay counted as active until the
    // next update removes them.
    EXPECT_EQ(take_log(), "a canceled; b canceled; ");
    EXPECT_TRUE(window->have_active_animations());
    // Id 1 is b, already canceled: the skip does nothing and no second completion follows.
    window->skip_animation_timer(1); // done already: ignored
    window->update_animations(10);
    EXPECT_EQ(take_log(), "");
    EXPECT_FALSE(window->have_active_animations());
}

// A looping animation starts its next round from its completion, whatever the reason. Killing
// all must end, and the new round runs on; canceling it in turn would never end.
TEST_F(Animations, KillAllLeavesTimersStartedByItsCallbacksRunning)
{
    int restarts = 0;
    // The cap of 50 keeps a regression from looping forever. The window check matters during
    // window.reset(): unique_ptr::reset stores the null pointer before deleting the old window, so
    // no round is started on a window being destroyed.
    std::function<void(AnimationTimer::CompletionReason)> restart = [&](AnimationTimer::CompletionReason) {
        if (window && ++restarts < 50) {
            start("loop", 100);
            // back() is the probe that start() just pushed.
            probes.back().on_done = restart;
        }
    };
    start("loop", 100);
    probe(0).on_done = restart;
    window->kill_all_animations();
    EXPECT_EQ(take_log(), "loop canceled; ");
    // The canceled round started one new round; the kill did not cancel that round too.
    EXPECT_EQ(restarts, 1);
    window->update_animations(0);
    EXPECT_EQ(take_log(), "loop tick 0.000; ");
    EXPECT_EQ(window->num_animation_timers(), 1u);
    // While `restart` lives, since the closing window cancels the round.
    window.reset();
}

// Zero-length rounds of a loop finish as soon as they start; the update must still end. The
// round started from a timer that existed before the update runs in it, the next one waits.
TEST_F(Animations, ZeroLengthLoopAdvancesAFewRoundsPerUpdate)
{
    int restarts = 0;
    std::function<void(AnimationTimer::CompletionReason)> restart = [&](AnimationTimer::CompletionReason) {
        // Same loop with zero-length rounds.
        if (window && ++restarts < 1000) {
            start("loop", 0);
            probes.back().on_done = restart;
        }
    };
    start("loop", 0);
    probe(0).on_done = restart;
    window->update_animations(0);
    // At the update, round one finishes and starts round two. Round two ran in that update and
    // finished too; the round it started waits, which makes two restarts.
    EXPECT_EQ(take_log(), "loop tick 1.000; loop finished; loop tick 1.000; loop finished; ");
    EXPECT_EQ(restarts, 2);
    EXPECT_TRUE(window->have_active_animations());
    window->update_animations(16);
    // Each update advances two rounds: 2 becomes 4.
    EXPECT_EQ(restarts, 4);
    EXPECT_EQ(window->num_animation_timers(), 1u);
    // Destroyed while `restart` still lives: the waiting round is canceled, and the null window
    // stops any new one.
    window.reset();
}

TEST_F(Animations, KillAllFromATickCallback)
{
    start("a", 100);
    start("b", 100);
    // Called from inside an update: a is canceled after its own tick and b before its turn.
    probe(0).on_tick = [&](double) { window->kill_all_animations(); };
    window->update_animations(0);
    EXPECT_EQ(take_log(), "a tick 0.000; a canceled; b canceled; ");
    // Unlike a kill outside an update, the records are gone by the end of this same update.
    EXPECT_FALSE(window->have_active_animations());
}

TEST_F(Animations, WindowIsBusyOnlyWhileACallbackRuns)
{
    std::vector<bool> busy;
    start("a", 0);
    // Records is_busy() from inside the tick and the completion.
    probe(0).on_tick = [&](double) { busy.push_back(window->is_busy()); };
    probe(0).on_done = [&](AnimationTimer::CompletionReason) { busy.push_back(window->is_busy()); };
    EXPECT_FALSE(window->is_busy());
    window->update_animations(0);
    // True in both the tick and the completion, false again once the update returns.
    EXPECT_EQ(busy, (std::vector<bool>{true, true}));
    EXPECT_FALSE(window->is_busy());
}

TEST_F(Animations, DestructionCancelsRunningAnimationsInArrayOrder)
{
    start("a", 100);
    start("b", 0);
    start("c", 100);
    window->update_animations(0);
    take_log();
    // Id 2 is c. Its skip is still pending when the window is destroyed.
    window->skip_animation_timer(2); // a pending request still ends as canceled
    window.reset();
    // b finished at the first update; a and c end as canceled in array order, and c's pending skip
    // does not turn into skipped.
    EXPECT_EQ(take_log(), "a canceled; c canceled; ");
}

TEST(AnimationsDeathTest, ShrinkingBelowTheCountIsAnInvariantViolation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null callbacks and data are accepted at start. Shrinking the array to 1 with 2 records trips
    // the assertion named in the pattern.
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            Window window;
            window.start_animation_timer(10, nullptr, nullptr, nullptr);
            window.start_animation_timer(10, nullptr, nullptr, nullptr);
            window.reallocate_animation_timers(1);
        },
        "Assertion failed: new_size >= m_num_animation_timers");
}

} // namespace
