// Why a picture could not be decoded, shared by the decoders and the decoder process, and the
// words that tell a task author.
#pragma once

#include <cstddef>

enum picture_failure_kind_t {
    PICTURE_FAILURE_NONE = 0,
    PICTURE_FAILURE_NO_FILE,         // no file, or one too large to read
    PICTURE_FAILURE_EMPTY,           // the file has no bytes
    PICTURE_FAILURE_UNKNOWN_FORMAT,  // no decoder recognises the file
    PICTURE_FAILURE_ENDS_EARLY,      // the picture's data stop before its end
    PICTURE_FAILURE_DAMAGED,         // the data contradict the format
    PICTURE_FAILURE_UNSUPPORTED,     // a valid file using a feature no decoder here reads
    PICTURE_FAILURE_16_BIT_PNM,      // a PGM or PPM file of more than 8 bits a sample
    PICTURE_FAILURE_TOO_MANY_SCANS,  // a progressive JPEG of more scans than a real one has
    PICTURE_FAILURE_TOO_LARGE,       // width and height beyond the limits
    PICTURE_FAILURE_NO_MEMORY,       // the runtime itself ran out of memory
    PICTURE_FAILURE_DECODER_MEMORY,  // the decoder process reached its memory limit (number: MiB)
    PICTURE_FAILURE_DECODER_TIME,    // the decoder process reached its time limit (number: seconds)
    PICTURE_FAILURE_DECODER_CRASHED, // the decoder process died of a signal (number: the signal)
    PICTURE_FAILURE_DECODER_STOPPED, // the decoder process ended without an answer (number: exit status)
    PICTURE_FAILURE_DECODER_START,   // no decoder process could be started (number: errno)
};

// A plain value, so that the decoder process can send it through a pipe.
struct picture_failure_t {
    int kind; // picture_failure_kind_t
    int number;
    long long width;
    long long height;
};

// Sets *failure (may be null) and returns false, so a decoder can end with one statement.
bool picture_fail(picture_failure_t* failure, picture_failure_kind_t kind, long long number = 0);
bool picture_fail_too_large(picture_failure_t* failure, long long width, long long height);

// The failure in words, for the script's error message and the log.
void picture_failure_text(const picture_failure_t& failure, char* text, size_t size);
