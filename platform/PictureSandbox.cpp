// Decoding a picture in a short-lived process with a time and a memory limit.
#include "platform/PictureSandbox.h"

#include "platform/LoadPicture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Measured with stb_image on 4096 x 4096 pictures: BMP, GIF, TGA, PSD, PIC and PPM take 0.02 to
// 0.04 s of processor time a megapixel, HDR 0.14 s (each of its floats goes through pow); HDR
// needs the most memory, 24 bytes a pixel (its floats, its bytes, the shared words). The time
// limit leaves HDR less than twice its need, so that a file that loops for ever, however large
// it claims to be, stops the runtime for at most 17 s (8192 x 8192).
const sandbox_limits_t SANDBOX_PICTURE_LIMITS = {
    1,               // cpu_seconds
    0.25,            // cpu_seconds_per_megapixel
    64 << 20,        // memory_bytes
    32,              // memory_bytes_per_pixel
};

namespace {

const size_t PAGE_SIZE = 4096;
// The shared memory holds the largest picture that may be loaded.
const size_t WORDS_CAPACITY = static_cast<size_t>(LOAD_PICTURE_MAX_PIXELS) * 4;

// ---- Limits ------------------------------------------------------------------------------

struct phase_limits_t {
    int cpu_seconds;
    size_t memory_bytes;
};

size_t copy_size_of(size_t size)
{
    return (size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE + PAGE_SIZE;
}

phase_limits_t header_limits(const sandbox_limits_t& limits, size_t size)
{
    return {limits.cpu_seconds, limits.memory_bytes + copy_size_of(size)};
}

phase_limits_t decode_limits(const sandbox_limits_t& limits, size_t size, int width, int height)
{
    double pixels = static_cast<double>(width) * height;
    phase_limits_t phase = header_limits(limits, size);
    phase.cpu_seconds += static_cast<int>(std::ceil(pixels / 1e6 * limits.cpu_seconds_per_megapixel));
    phase.memory_bytes += static_cast<size_t>(pixels) * (4 + limits.memory_bytes_per_pixel);
    return phase;
}

int wall_milliseconds(const phase_limits_t& phase)
{
    return (3 * phase.cpu_seconds + 2) * 1000;
}

int memory_mib(const phase_limits_t& phase)
{
    return static_cast<int>((phase.memory_bytes + (1 << 20) - 1) >> 20);
}

// ---- Messages between the processes -------------------------------------------------------

enum record_kind_t {
    RECORD_SIZE = 1, // the header was read: width and height
    RECORD_DONE,     // the words are written
    RECORD_FAILED,   // the decoder refused the file: failure
};

struct record_t {
    int kind;
    int width;
    int height;
    picture_failure_t failure;
};

// ---- The decoder process -----------------------------------------------------------------

// What the process needs, prepared before the fork.
struct job_t {
    const unsigned char* bytes;
    size_t size;
    const sandbox_decoder_t* decoder;
    const sandbox_limits_t* limits;
    rlim_t address_space; // the runtime's, at the fork
    pid_t runtime;
    int words_fd;
    int record_fd;
};

// The kernel's own sigaction record. Signal dispositions are set with the system call itself,
// past the wrappers of a sanitizer or a fuzzer runtime, which keep their own fault handlers
// (they would report the decoder's faults as the runtime's).
struct kernel_sigaction_t {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Every signal takes its default action; only faults and the processor-time signal are let
// through, so that the runtime's handlers (quit requests, the script watchdog) never run here
// and a fault ends the process at once.
void isolate_signals()
{
    kernel_sigaction_t action = {};
    action.handler = SIG_DFL;
    for (int signal_number = 1; signal_number < 65; signal_number++) {
        syscall(SYS_rt_sigaction, signal_number, &action, nullptr, sizeof action.mask);
    }
    unsigned long blocked = ~0ul;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU}) {
        blocked &= ~(1ul << (signal_number - 1));
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, nullptr, sizeof blocked);
}

void set_limit(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit limit = {soft, hard};
    setrlimit(resource, &limit);
}

void apply_limits(const job_t& job, const phase_limits_t& phase)
{
    // The hard limit stays one second above, so that the soft one can still be raised once the
    // size is known and so that SIGXCPU, not SIGKILL, comes first.
    set_limit(RLIMIT_CPU, static_cast<rlim_t>(phase.cpu_seconds), RLIM_INFINITY);
    set_limit(RLIMIT_AS, job.address_space + phase.memory_bytes, RLIM_INFINITY);
}

void send(const job_t& job, const record_t& record)
{
    // Records are far below PIPE_BUF, so each write is whole.
    ssize_t written;
    do {
        written = write(job.record_fd, &record, sizeof record);
    } while (written < 0 && errno == EINTR);
}

[[noreturn]] void finish(const job_t& job, int kind, const picture_failure_t& failure, int width, int height)
{
    record_t record = {kind, width, height, failure};
    send(job, record);
    _exit(0);
}

[[noreturn]] void refuse(const job_t& job, const picture_failure_t& failure)
{
    finish(job, RECORD_FAILED, failure, 0, 0);
}

[[noreturn]] void refuse(const job_t& job, picture_failure_kind_t kind)
{
    picture_failure_t failure = {};
    picture_fail(&failure, kind);
    refuse(job, failure);
}

// The file copied to the end of fresh pages that an inaccessible page follows, so that a read
// past its end stops the process instead of reading the runtime's heap. Pages are populated
// at once, far cheaper than faulting them in one by one.
const unsigned char* guarded_copy(const unsigned char* bytes, size_t size)
{
    size_t mapping_size = copy_size_of(size);
    void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    unsigned char* guard = static_cast<unsigned char*>(mapping) + mapping_size - PAGE_SIZE;
    if (mprotect(guard, PAGE_SIZE, PROT_NONE) != 0) {
        return nullptr;
    }
    unsigned char* copy = guard - size;
    memcpy(copy, bytes, size);
    return copy;
}

[[noreturn]] void run_decoder_process(const job_t& job)
{
    isolate_signals();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != job.runtime) {
        _exit(1);
    }
    set_limit(RLIMIT_CORE, 0, 0);
    apply_limits(job, header_limits(*job.limits, job.size));
    const unsigned char* bytes = guarded_copy(job.bytes, job.size);
    if (!bytes) {
        refuse(job, PICTURE_FAILURE_NO_MEMORY);
    }
    const sandbox_decoder_t& decoder = *job.decoder;
    int width = 0;
    int height = 0;
    picture_failure_t failure = {};
    if (!decoder.read_size(decoder.user, bytes, job.size, &width, &height, &failure)) {
        refuse(job, failure);
    }
    if (width < 1 || height < 1) {
        refuse(job, PICTURE_FAILURE_DAMAGED);
    }
    if (!load_picture_fits_limits(width, height)) {
        picture_fail_too_large(&failure, width, height);
        refuse(job, failure);
    }
    record_t size_record = {RECORD_SIZE, width, height, {}};
    send(job, size_record);
    apply_limits(job, decode_limits(*job.limits, job.size, width, height));
    size_t words_size = static_cast<size_t>(width) * height * 4;
    void* words = mmap(nullptr, words_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, job.words_fd, 0);
    if (words == MAP_FAILED) {
        refuse(job, PICTURE_FAILURE_NO_MEMORY);
    }
    if (!decoder.decode(decoder.user, bytes, job.size, static_cast<uint32_t*>(words), width, height, &failure)) {
        refuse(job, failure);
    }
    finish(job, RECORD_DONE, failure, width, height);
}

// ---- The runtime's side ------------------------------------------------------------------

// The runtime's address space in bytes, which the decoder process starts with.
bool address_space_size(rlim_t* bytes)
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[128];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    char* end = nullptr;
    unsigned long long pages = strtoull(text, &end, 10);
    if (end == text) {
        return false;
    }
    *bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    return true;
}

// Shared memory for the words, its size fixed before the fork: the decoder process can
// neither grow nor shrink it, so mapping it afterwards can never fault.
int create_words_memory()
{
    int fd = memfd_create("tavrel-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(WORDS_CAPACITY)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

long long now_milliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the runtime learnt from the decoder process.
struct outcome_t {
    bool timed_out;
    bool has_size;
    int width;
    int height;
    bool answered; // a final record came
    record_t answer;
    phase_limits_t phase; // the limits of the phase it ended in
};

// Reads the process's records until its answer, its end or the time limit of its phase.
outcome_t wait_for_answer(int record_fd, const sandbox_limits_t& limits, size_t size)
{
    outcome_t outcome = {};
    outcome.phase = header_limits(limits, size);
    long long start = now_milliseconds();
    for (;;) {
        long long remaining = start + wall_milliseconds(outcome.phase) - now_milliseconds();
        if (remaining <= 0) {
            outcome.timed_out = true;
            return outcome;
        }
        struct pollfd waiting = {record_fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            outcome.timed_out = true;
            return outcome;
        }
        record_t record;
        ssize_t length = ready < 0 ? -1 : read(record_fd, &record, sizeof record);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length != static_cast<ssize_t>(sizeof record)) {
            return outcome; // the process ended, or sent something else than a record
        }
        if (record.kind == RECORD_SIZE && !outcome.has_size) {
            outcome.has_size = true;
            outcome.width = record.width;
            outcome.height = record.height;
            if (load_picture_fits_limits(record.width, record.height)) {
                outcome.phase = decode_limits(limits, size, record.width, record.height);
            }
            continue;
        }
        outcome.answered = true;
        outcome.answer = record;
        return outcome;
    }
}

// Ends the process whatever state it is in (it may still run after a time-out or after a
// broken record) and collects its status. -1 when the status cannot be had.
int end_process(pid_t process)
{
    kill(process, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(process, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == process ? status : -1;
}

// Why the process ended without an answer.
bool fail_without_answer(const outcome_t& outcome, int status, picture_failure_t* failure)
{
    if (outcome.timed_out) {
        return picture_fail(failure, PICTURE_FAILURE_DECODER_TIME, outcome.phase.cpu_seconds);
    }
    if (status != -1 && WIFSIGNALED(status)) {
        int signal_number = WTERMSIG(status);
        // SIGKILL without a time-out of ours is the hard processor-time limit.
        if (signal_number == SIGXCPU || signal_number == SIGKILL) {
            return picture_fail(failure, PICTURE_FAILURE_DECODER_TIME, outcome.phase.cpu_seconds);
        }
        return picture_fail(failure, PICTURE_FAILURE_DECODER_CRASHED, signal_number);
    }
    return picture_fail(failure, PICTURE_FAILURE_DECODER_STOPPED, status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The decoder's refusal; its own memory failures are its limit.
bool fail_with_answer(const outcome_t& outcome, picture_failure_t* failure)
{
    picture_failure_t refusal = outcome.answer.failure;
    if (refusal.kind == PICTURE_FAILURE_NO_MEMORY) {
        return picture_fail(failure, PICTURE_FAILURE_DECODER_MEMORY, memory_mib(outcome.phase));
    }
    if (refusal.kind == PICTURE_FAILURE_TOO_LARGE) {
        return picture_fail_too_large(failure, refusal.width, refusal.height);
    }
    if (refusal.kind <= PICTURE_FAILURE_NONE || refusal.kind > PICTURE_FAILURE_TOO_MANY_SCANS) {
        return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
    }
    return picture_fail(failure, static_cast<picture_failure_kind_t>(refusal.kind), refusal.number);
}

struct words_mapping_t {
    void* address;
    size_t size;
};

const cairo_user_data_key_t MAPPING_KEY = {};

void unmap_words(void* data)
{
    words_mapping_t* mapping = static_cast<words_mapping_t*>(data);
    munmap(mapping->address, mapping->size);
    free(mapping);
}

// The words the process wrote, as the pixel memory of a new surface, which unmaps them when
// it is destroyed.
cairo_surface_t* surface_over_words(int words_fd, int width, int height, cairo_format_t format,
                                    picture_failure_t* failure)
{
    size_t size = static_cast<size_t>(width) * height * 4;
    void* words = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, words_fd, 0);
    words_mapping_t* mapping = static_cast<words_mapping_t*>(malloc(sizeof(words_mapping_t)));
    if (words == MAP_FAILED || !mapping) {
        if (words != MAP_FAILED) {
            munmap(words, size);
        }
        free(mapping);
        picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
        return nullptr;
    }
    *mapping = {words, size};
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(words), format, width, height, width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &MAPPING_KEY, mapping, unmap_words) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        unmap_words(mapping);
        picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* fail_to_start(int error, picture_failure_t* failure)
{
    picture_fail(failure, PICTURE_FAILURE_DECODER_START, error);
    return nullptr;
}

} // namespace

cairo_surface_t* sandbox_decode(const unsigned char* bytes, size_t size, cairo_format_t format,
                                const sandbox_decoder_t& decoder, const sandbox_limits_t& limits,
                                picture_failure_t* failure)
{
    job_t job = {bytes, size, &decoder, &limits, 0, getpid(), -1, -1};
    if (!address_space_size(&job.address_space)) {
        return fail_to_start(errno ? errno : EIO, failure);
    }
    job.words_fd = create_words_memory();
    if (job.words_fd < 0) {
        return fail_to_start(errno, failure);
    }
    int record_pipe[2];
    if (pipe2(record_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        close(job.words_fd);
        return fail_to_start(error, failure);
    }
    job.record_fd = record_pipe[1];
    // _Fork runs no fork handlers: the process runs nothing that would need them.
    pid_t process = _Fork();
    if (process == 0) {
        close(record_pipe[0]);
        run_decoder_process(job);
    }
    int fork_error = errno;
    close(record_pipe[1]);
    if (process < 0) {
        close(record_pipe[0]);
        close(job.words_fd);
        return fail_to_start(fork_error, failure);
    }
    outcome_t outcome = wait_for_answer(record_pipe[0], limits, size);
    close(record_pipe[0]);
    int status = end_process(process);
    cairo_surface_t* surface = nullptr;
    if (!outcome.answered) {
        fail_without_answer(outcome, status, failure);
    } else if (outcome.answer.kind != RECORD_DONE) {
        fail_with_answer(outcome, failure);
    } else if (!outcome.has_size || outcome.answer.width != outcome.width || outcome.answer.height != outcome.height ||
               outcome.width < 1 || outcome.height < 1 || !load_picture_fits_limits(outcome.width, outcome.height)) {
        picture_fail(failure, PICTURE_FAILURE_DECODER_STOPPED, -1);
    } else {
        surface = surface_over_words(job.words_fd, outcome.width, outcome.height, format, failure);
    }
    close(job.words_fd);
    return surface;
}
