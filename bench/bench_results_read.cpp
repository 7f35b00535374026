// Reading the results back from a contest's tree of copies: `tavrel-results --recursive` over
// a generated tree against `cat` of the same files, the floor of reading them at all. Target:
// at most 1.5 times cat. Then the memory of runs over 10,000 and 100,000 files: what the tool
// keeps grows with the number of files (their paths), never with their bytes.
//
//   build/bench/bench_results_read [--no-memory]
//   build/bench/bench_results_read --write-trees <dir>   only makes the two trees, for profiling
//
// The trees are made under the system's temporary directory: results records of about 4 KiB
// (answers as JSON, sealed as the runtime seals them), four copies of each participant's
// record (the seat's desktop, two sticks and the network share), one copy in a hundred cut
// short, and one participant in 250 with a second, different record under the same name on
// the share. A second tree holds the same number of files, all different records. Times are
// wall-clock times of whole runs with warm caches, output discarded: median of alternating
// pairs, with the processes' CPU time beside them.
#include "bench/archive_content.h"
#include "bench/program_sandbox.h"

#include "platform/Buffer.h"
#include "platform/Password.h"
#include "platform/Results.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

const size_t RECORD_BYTES = 4096;
const char* const PASSWORD = "Bench_2023";
const char* const KEY_NAME = "B1";
const int PAIRS = 11;
const double TARGET = 1.5;

// ---- Making trees ------------------------------------------------------------------------

// JSON-like answers, compressible as real results are, different for every seed.
std::string make_answers(uint64_t seed, size_t size)
{
    bench::Random rng{seed * 0x9E3779B97F4A7C15ull + 1};
    std::string out = "{\"answers\":[";
    while (out.size() < size) {
        out += "{\"task\":" + std::to_string(rng.below(40)) + ",\"answer\":\"" + std::to_string(rng.next() % 1000000) +
               "\",\"seconds\":" + std::to_string(rng.below(3000)) + "},";
    }
    out.resize(size > 2 ? size - 2 : 0);
    return out + "]}";
}

struct record_file_t {
    std::string name;
    std::string bytes;
};

record_file_t make_record(const EncryptionKey& key, uint64_t seed, size_t answers_size, const std::string& ident)
{
    std::string answers = make_answers(seed, answers_size);
    Buffer record;
    if (!make_results_record(answers.data(), answers.size(), ident.data(), ident.size(), &key, KEY_NAME, &record)) {
        fprintf(stderr, "bench_results_read: cannot make a record\n");
        exit(1);
    }
    std::string label = "Seat " + ident;
    char* base = results_base_name(label.c_str(), ident.data(), ident.size());
    char* name = results_file_name(base);
    record_file_t file{name, std::string(reinterpret_cast<const char*>(record.data()), record.size())};
    free(base);
    free(name);
    return file;
}

// The size of the answers that makes records of about RECORD_BYTES.
size_t answers_size_for_record(const EncryptionKey& key)
{
    size_t size = RECORD_BYTES * 3;
    for (int round = 0; round < 8; round++) {
        size_t got = make_record(key, 7, size, "p00000").bytes.size();
        size = size * RECORD_BYTES / std::max<size_t>(got, 1);
    }
    return size;
}

void write_file(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0) {
        fprintf(stderr, "bench_results_read: cannot write %s\n", path.c_str());
        exit(1);
    }
}

std::string seat_dir(size_t participant)
{
    char name[32];
    snprintf(name, sizeof name, "seat%05zu", participant);
    return name;
}

std::string stick_dir(size_t participant)
{
    char name[32];
    snprintf(name, sizeof name, "stick%03zu", participant / 20);
    return name;
}

std::string ident_of(size_t participant)
{
    char ident[32];
    snprintf(ident, sizeof ident, "p%05zu", participant);
    return ident;
}

// Four copies of each record; every 100th stick copy cut in half, every 250th share copy a
// different record under the same name.
void make_copies_tree(const std::string& root, size_t participants, const EncryptionKey& key, size_t answers_size)
{
    for (size_t p = 0; p < participants; p++) {
        std::string ident = ident_of(p);
        record_file_t file = make_record(key, p, answers_size, ident);
        write_file(root + "/desktops/" + seat_dir(p), file.name, file.bytes);
        std::string stick = p % 100 == 0 ? file.bytes.substr(0, file.bytes.size() / 2) : file.bytes;
        write_file(root + "/sticks/" + stick_dir(p), file.name, stick);
        write_file(root + "/backup/" + stick_dir(p), file.name, file.bytes);
        std::string share = p % 250 == 0 ? make_record(key, p + 1000000, answers_size, ident).bytes : file.bytes;
        write_file(root + "/share", file.name, share);
    }
}

// One copy of each of `records` different records, one seat directory each.
void make_distinct_tree(const std::string& root, size_t records, const EncryptionKey& key, size_t answers_size)
{
    for (size_t p = 0; p < records; p++) {
        record_file_t file = make_record(key, p, answers_size, ident_of(p));
        write_file(root + "/desktops/" + seat_dir(p), file.name, file.bytes);
    }
}

std::vector<std::string> files_under(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// ---- Running -----------------------------------------------------------------------------

struct run_t {
    double wall = 0;
    double cpu = 0;
    long peak_kib = 0;
    int exit_code = -1;
};

run_t run_discarding_output(const std::vector<std::string>& command)
{
    run_t run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = bench::spawn_discarding_output(command, environ);
    if (pid < 0) {
        exit(1);
    }
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = bench::ProgramSandbox::cpu_seconds_of(usage);
    run.peak_kib = usage.ru_maxrss;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> tool_command(const std::string& root)
{
    return {TAVREL_RESULTS_BINARY, "--recursive", "--password", PASSWORD, root};
}

std::vector<std::string> cat_command(const std::vector<std::string>& files)
{
    std::vector<std::string> command = {"/bin/cat"};
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Alternating runs of the tool and of cat over the same files; prints and returns the ratio.
double compare_with_cat(const char* title, const std::string& root)
{
    std::vector<std::string> files = files_under(root);
    std::vector<std::string> tool = tool_command(root);
    std::vector<std::string> cat = cat_command(files);
    run_discarding_output(tool); // warm the caches
    run_discarding_output(cat);
    std::vector<double> ratios, tool_wall, cat_wall, tool_cpu, cat_cpu;
    int exit_code = 0;
    for (int i = 0; i < PAIRS; i++) {
        run_t ours = run_discarding_output(tool);
        run_t floor = run_discarding_output(cat);
        exit_code = ours.exit_code;
        ratios.push_back(ours.wall / floor.wall);
        tool_wall.push_back(ours.wall);
        cat_wall.push_back(floor.wall);
        tool_cpu.push_back(ours.cpu);
        cat_cpu.push_back(floor.cpu);
    }
    double ratio = median(ratios);
    printf("%s, %zu files: tavrel-results %.3f s (CPU %.3f s, exit %d), cat %.3f s (CPU %.3f s)\n", title,
           files.size(), median(tool_wall), median(tool_cpu), exit_code, median(cat_wall), median(cat_cpu));
    printf("  read/cat ratio: %.2f (median of %d pairs; target <= %.1f): %s\n", ratio, PAIRS, TARGET,
           ratio <= TARGET ? "met" : "MISSED");
    return ratio;
}

void measure_memory(const std::string& scratch, const EncryptionKey& key, size_t answers_size)
{
    long peaks[2] = {0, 0};
    const size_t participants[2] = {2500, 25000}; // four files each
    for (int i = 0; i < 2; i++) {
        std::string root = scratch + "/memory" + std::to_string(i);
        make_copies_tree(root, participants[i], key, answers_size);
        run_discarding_output(tool_command(root));
        peaks[i] = run_discarding_output(tool_command(root)).peak_kib;
        printf("memory, %zu files (%zu MiB of records): peak resident %.1f MiB\n", participants[i] * 4,
               participants[i] * 4 * RECORD_BYTES >> 20, peaks[i] / 1024.0);
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    double per_file = (peaks[1] - peaks[0]) * 1024.0 / ((participants[1] - participants[0]) * 4);
    printf("  growth: %.0f bytes per file (a record file holds %zu; target: below 1 KiB per file)\n", per_file,
           RECORD_BYTES);
}

} // namespace

int main(int argc, char** argv)
{
    bool memory = !(argc > 1 && strcmp(argv[1], "--no-memory") == 0);
    EncryptionKey key;
    key_from_password(&key, PASSWORD);
    if (argc > 2 && strcmp(argv[1], "--write-trees") == 0) {
        size_t answers_size = answers_size_for_record(key);
        make_copies_tree(std::string(argv[2]) + "/copies", 2000, key, answers_size);
        make_distinct_tree(std::string(argv[2]) + "/distinct", 8000, key, answers_size);
        return 0;
    }
    std::error_code error;
    std::string scratch = (std::filesystem::temp_directory_path(error) / "tavrel-bench-read-XXXXXX").string();
    if (error || !mkdtemp(&scratch[0])) {
        fprintf(stderr, "bench_results_read: cannot make a scratch directory\n");
        return 1;
    }
    size_t answers_size = answers_size_for_record(key);
    make_copies_tree(scratch + "/copies", 2000, key, answers_size);
    make_distinct_tree(scratch + "/distinct", 8000, key, answers_size);

    compare_with_cat("copies (2,000 records, four copies each)", scratch + "/copies");
    compare_with_cat("distinct (8,000 different records)", scratch + "/distinct");
    if (memory) {
        measure_memory(scratch, key, answers_size);
    }
    std::filesystem::remove_all(scratch, error);
    return 0;
}
