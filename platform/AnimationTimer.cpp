// Names of the ways an animation timer can end.
#include "platform/AnimationTimer.h"

#include "app/log.h"

const char* AnimationTimer::completion_reason_to_string(CompletionReason reason)
{
    switch (reason) {
    case finished:
        return "finished";
    case skipped:
        return "skipped";
    case canceled:
        return "canceled";
    }
    tavrel_assert_log(false, "Unknown completion reason: %d", int(reason));
}
