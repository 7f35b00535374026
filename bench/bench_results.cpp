// Saving the contest results: the whole save into three directories (compress, encrypt,
// Base64, header, then a new file written and synced in each directory, and each directory
// synced so that the new name survives a crash too) against writing the same number of bytes
// to three new files with plain open, write, fsync and close, and against the same with the
// directory synced as well, the least a save that survives a power cut must do. Reported, no
// target: the syncs dominate every side.
//
//   build/bench/bench_results
//
// Times are wall-clock time per save (a sync waits for the disk, which takes no processor
// time). The directories are made under the system's temporary directory, on its file system.
// After the benchmarks it prints the ratio (median of alternating pairs).
#include "bench/archive_content.h"

#include "app/log.h"
#include "platform/Password.h"
#include "platform/Results.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const size_t RESULTS_BYTES = 16 * 1024; // the answers of a long contest, as JSON
const int DIRECTORY_COUNT = 3;
const int ITERATIONS = 20;
const int PAIRS = 31;
const char* const IDENT = "bench-participant";
const char* const LABEL = "Bench";
const char* const KEY_NAME = "B1";

// ---- Fixture -----------------------------------------------------------------------------

struct fixture_t {
    std::string data;
    EncryptionKey key;
    std::string root;
    std::vector<std::string> directories;
    size_t record_bytes = 0; // what our save writes into each file
};

// JSON-like answers: compressible as real results are.
std::string make_results()
{
    bench::Random rng{0x5EEDull};
    std::string out = "{\"answers\":[";
    while (out.size() < RESULTS_BYTES) {
        out += "{\"task\":" + std::to_string(rng.below(40)) + ",\"answer\":\"" + std::to_string(rng.next() % 100000) +
               "\",\"seconds\":" + std::to_string(rng.below(3000)) + "},";
    }
    out.resize(RESULTS_BYTES - 2);
    return out + "]}";
}

fixture_t* make_fixture()
{
    fixture_t* f = new fixture_t;
    f->data = make_results();
    key_from_password(&f->key, "Bench_2023");
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "tavrel-bench-results-XXXXXX").string();
    if (error || !mkdtemp(&pattern[0])) {
        fprintf(stderr, "bench_results: cannot make a scratch directory\n");
        exit(1);
    }
    f->root = pattern;
    for (int i = 0; i < DIRECTORY_COUNT; i++) {
        f->directories.push_back(f->root + "/copy" + std::to_string(i));
        if (!std::filesystem::create_directory(f->directories.back(), error)) {
            fprintf(stderr, "bench_results: cannot make %s\n", f->directories.back().c_str());
            exit(1);
        }
    }
    return f;
}

fixture_t& fixture()
{
    static fixture_t* built = make_fixture();
    return *built;
}

void remove_copies(const fixture_t& f, const char* name)
{
    for (const std::string& directory : f.directories) {
        unlink((directory + "/" + name).c_str());
    }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- Timing ------------------------------------------------------------------------------

// One save as the scripts' save_results makes it; the copies are removed afterwards, untimed,
// so that every save meets empty directories. Negative on failure.
double time_save_results()
{
    fixture_t& f = fixture();
    const char* paths[DIRECTORY_COUNT];
    for (int i = 0; i < DIRECTORY_COUNT; i++) {
        paths[i] = f.directories[i].c_str();
    }
    auto start = std::chrono::steady_clock::now();
    char* name = save_results_files(f.data.data(), f.data.size(), paths, DIRECTORY_COUNT, IDENT, strlen(IDENT), LABEL,
                                    &f.key, KEY_NAME);
    double seconds = seconds_since(start);
    if (!name) {
        return -1;
    }
    if (f.record_bytes == 0) {
        std::error_code error;
        f.record_bytes = std::filesystem::file_size(f.directories[0] + "/" + name, error);
    }
    remove_copies(f, name);
    free(name);
    return seconds;
}

bool sync_file(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool write_and_sync(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The same number of bytes into a new file per directory, each synced, and with
// `sync_directories` each directory after its file. Negative on failure.
double time_plain_write(bool sync_directories)
{
    fixture_t& f = fixture();
    if (f.record_bytes == 0 && time_save_results() < 0) {
        return -1;
    }
    std::string bytes(f.record_bytes, 'R');
    const char* name = "plain.tvr";
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (const std::string& directory : f.directories) {
        ok = write_and_sync(directory + "/" + name, bytes) && ok;
        if (sync_directories) {
            ok = sync_file(directory, O_RDONLY | O_DIRECTORY) && ok;
        }
    }
    double seconds = seconds_since(start);
    remove_copies(f, name);
    return ok ? seconds : -1;
}

double time_write_fsync()
{
    return time_plain_write(false);
}

double time_write_fsync_directory()
{
    return time_plain_write(true);
}

void run_timed(benchmark::State& state, double (*timed)())
{
    for (auto _ : state) {
        double seconds = timed();
        if (seconds < 0) {
            state.SkipWithError("could not write the files");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_save_results_3_directories(benchmark::State& state)
{
    run_timed(state, time_save_results);
    state.counters["record_bytes"] = static_cast<double>(fixture().record_bytes);
}

void BM_write_fsync_3_files(benchmark::State& state)
{
    run_timed(state, time_write_fsync);
}

void BM_write_fsync_directory_3_files(benchmark::State& state)
{
    run_timed(state, time_write_fsync_directory);
}

BENCHMARK(BM_save_results_3_directories)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_fsync_3_files)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_fsync_directory_3_files)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// ---- Ratio -------------------------------------------------------------------------------

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The two alternate, and the median of the pairs' ratios is reported, so that a change of
// load or of the disk's queue between two separate runs does not decide the result.
void report_ratio(const char* peer, double (*plain_write)())
{
    std::vector<double> ratios, ours, plain;
    for (int i = 0; i < PAIRS; i++) {
        bool ours_first = i % 2 == 0;
        double first = ours_first ? time_save_results() : plain_write();
        double second = ours_first ? plain_write() : time_save_results();
        double save = ours_first ? first : second;
        double write = ours_first ? second : first;
        if (save < 0 || write <= 0) {
            printf("results save / %s: could not write the files\n", peer);
            return;
        }
        ours.push_back(save);
        plain.push_back(write);
        ratios.push_back(save / write);
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    printf("results save / %s, median of %d alternating pairs: %.3f (from %.3f to %.3f); "
           "save %.2f ms, %s %.2f ms (medians) for %zu bytes of results, %zu bytes a file\n",
           peer, PAIRS, median_of(ratios), sorted.front(), sorted.back(), 1000 * median_of(ours), peer,
           1000 * median_of(plain), RESULTS_BYTES, fixture().record_bytes);
}

} // namespace

int main(int argc, char** argv)
{
    logger_initialize(LOG_WARNING, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    printf("results: %zu bytes into %d directories under %s\n", RESULTS_BYTES, DIRECTORY_COUNT,
           fixture().root.c_str());
    fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    fflush(stdout);
    report_ratio("write + fsync", time_write_fsync);
    report_ratio("write + fsync + directory fsync", time_write_fsync_directory);
    fflush(stdout);
    std::error_code error;
    std::filesystem::remove_all(fixture().root, error);
    benchmark::Shutdown();
    return 0;
}
