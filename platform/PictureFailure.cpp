// Why a picture could not be decoded, in words a task author understands: never a decoder's
// own chunk or marker names.
#include "platform/PictureFailure.h"

#include "platform/LoadPicture.h"

#include <cstdio>
#include <cstring>

// Every kind resets width and height to 0, so a size left by an earlier too-large failure never
// shows up with another kind. The number is kept as an int. Its meaning depends on the kind: MiB,
// seconds, a signal or an errno. Kinds without one get 0.
bool picture_fail(picture_failure_t* failure, picture_failure_kind_t kind, long long number)
{
    if (failure) {
        failure->kind = kind;
        failure->number = static_cast<int>(number);
        failure->width = 0;
        failure->height = 0;
    }
    return false;
}

bool picture_fail_too_large(picture_failure_t* failure, long long width, long long height)
{
    // The order matters here. picture_fail clears width and height, so the size must be written
    // after it or it would be wiped.
    picture_fail(failure, PICTURE_FAILURE_TOO_LARGE);
    if (failure) {
        // The sides stay long long, so a size beyond the int range is reported as it was read, for
        // example 100000x100000.
        failure->width = width;
        failure->height = height;
    }
    return false;
}

// Each case writes through snprintf, so a text longer than `size` is cut to fit.
void picture_failure_text(const picture_failure_t& failure, char* text, size_t size)
{
    switch (failure.kind) {
    case PICTURE_FAILURE_NO_FILE:
        snprintf(text, size, "not a readable file");
        return;
    case PICTURE_FAILURE_EMPTY:
        snprintf(text, size, "the file is empty");
        return;
    case PICTURE_FAILURE_UNKNOWN_FORMAT:
        snprintf(text, size, "not a picture format that can be read");
        return;
    case PICTURE_FAILURE_ENDS_EARLY:
        snprintf(text, size, "the file ends early");
        return;
    case PICTURE_FAILURE_DAMAGED:
        snprintf(text, size, "the picture data are damaged");
        return;
    case PICTURE_FAILURE_UNSUPPORTED:
        snprintf(text, size, "the file uses a feature of its format that is not supported");
        return;
    case PICTURE_FAILURE_16_BIT_PNM:
        snprintf(text, size, "16-bit PGM and PPM pictures are not supported");
        return;
    case PICTURE_FAILURE_TOO_MANY_SCANS:
        snprintf(text, size, "progressive JPEG pictures of more than %d scans are not supported", failure.number);
        return;
    case PICTURE_FAILURE_TOO_LARGE:
        snprintf(text, size, "%lldx%lld pixels is too large (at most %d a side and %lld in all)", failure.width,
                 failure.height, LOAD_PICTURE_MAX_SIDE, LOAD_PICTURE_MAX_PIXELS);
        return;
    case PICTURE_FAILURE_NO_MEMORY:
        snprintf(text, size, "there is not enough memory to load it");
        return;
    case PICTURE_FAILURE_DECODER_MEMORY:
        snprintf(text, size, "decoding it needs more than %d MiB of memory", failure.number);
        return;
    case PICTURE_FAILURE_DECODER_TIME:
        // A limit of 1 reads "1 second"; a limit of 2 reads "2 seconds".
        snprintf(text, size, "decoding it takes longer than %d %s", failure.number,
                 failure.number == 1 ? "second" : "seconds");
        return;
    case PICTURE_FAILURE_DECODER_CRASHED:
        // strsignal turns the stored signal number into the system's description of it. strerror
        // does the same for the errno below.
        snprintf(text, size, "the decoder crashed on it (%s)", strsignal(failure.number));
        return;
    case PICTURE_FAILURE_DECODER_STOPPED:
        snprintf(text, size, "the decoder stopped without an answer (exit status %d)", failure.number);
        return;
    case PICTURE_FAILURE_DECODER_START:
        snprintf(text, size, "no decoder process could be started (%s)", strerror(failure.number));
        return;
    }
    // This is reached for PICTURE_FAILURE_NONE and for any kind value outside the enum. `kind` is
    // a plain int that may arrive through a pipe.
    snprintf(text, size, "it cannot be decoded");
}
