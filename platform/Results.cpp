// Results records: sealing, naming and writing the results files, and opening records again.
#include "platform/Results.h"

#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Password.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

const char RESULTS_YEAR[] = "2023";

static_assert(sizeof RESULTS_YEAR - 1 == RESULTS_YEAR_SIZE, "the year has four characters");

namespace {

const char RESULTS_SEPARATOR = ';';
const size_t RESULTS_HEADER_FIXED_SIZE = RESULTS_KEY_NAME_SIZE + RESULTS_YEAR_SIZE;
const size_t ENVELOPE_LENGTH_SIZE = 4;

} // namespace

// ---- Records -----------------------------------------------------------------------------

// The Buffer transforms log nothing of their own at the runtime's log level (DES reports a
// weak key only at trace severity), so the step that failed is named here.
bool seal_results(const void* data, size_t data_size, const EncryptionKey* key, Buffer* payload)
{
    Buffer sealed;
    if (!sealed.set_data(data, data_size)) {
        return false;
    }
    if (!sealed.compress()) {
        log(LOG_ERROR, "Could not compress results data");
        return false;
    }
    if (key && !sealed.encrypt(*key)) {
        log(LOG_ERROR, "Could not encrypt results data");
        return false;
    }
    if (!sealed.b64_encode()) {
        log(LOG_ERROR, "Could not encode results data");
        return false;
    }
    return payload->set_data(sealed.data(), sealed.size());
}

bool make_results_record(const void* data, size_t data_size, const char* ident, size_t ident_size,
                         const EncryptionKey* key, const char* key_name, Buffer* record)
{
    size_t key_name_size = key_name ? strlen(key_name) : 0;
    if (key_name_size != RESULTS_KEY_NAME_SIZE) {
        log(LOG_ERROR, "Invalid key name length %zu, expected %zu", key_name_size, RESULTS_KEY_NAME_SIZE);
        return false;
    }
    tavrel_assert(ident || ident_size == 0);
    Buffer payload;
    if (!seal_results(data, data_size, key, &payload)) {
        return false;
    }

    const size_t header_size = RESULTS_HEADER_FIXED_SIZE + ident_size;
    const size_t buffer_size = header_size + 1 + payload.size();
    Buffer filled(buffer_size);
    if (filled.size() != buffer_size) {
        return false;
    }
    uint8_t* out = filled.data();
    size_t offset = 0;
    memcpy(out + offset, key_name, RESULTS_KEY_NAME_SIZE);
    offset += RESULTS_KEY_NAME_SIZE;
    memcpy(out + offset, RESULTS_YEAR, RESULTS_YEAR_SIZE);
    offset += RESULTS_YEAR_SIZE;
    if (ident_size > 0) {
        memcpy(out + offset, ident, ident_size);
        offset += ident_size;
    }
    for (size_t i = 0; i < header_size; i++) {
        if (out[i] == RESULTS_SEPARATOR) {
            out[i] = '_';
        }
    }
    out[offset++] = RESULTS_SEPARATOR;
    memcpy(out + offset, payload.data(), payload.size());
    offset += payload.size();
    tavrel_assert(offset == buffer_size);
    return record->set_data(filled.data(), filled.size());
}

// ---- File names --------------------------------------------------------------------------

namespace {

// Characters that some file systems or desktops refuse in file names.
bool is_unsafe_name_char(char c)
{
    return c != '\0' && strchr("\"*/:<>?\\|", c) != nullptr;
}

char* clean_label(const char* label)
{
    char* cleaned = strdup(label ? label : "");
    if (!cleaned) {
        return nullptr;
    }
    for (char* p = cleaned; *p; p++) {
        if (is_unsafe_name_char(*p)) {
            *p = '_';
        }
    }
    return cleaned;
}

uint32_t ident_checksum(const char* ident, size_t ident_size)
{
    Buffer bytes;
    if (!bytes.set_data(ident, ident_size)) {
        return 0;
    }
    return bytes.compute_crc32();
}

} // namespace

bool results_label_usable(const char* label, size_t length)
{
    if (length > RESULTS_MAX_LABEL_SIZE) {
        log(LOG_ERROR, "Results label is %zu bytes long; at most %zu fit in a file name", length,
            RESULTS_MAX_LABEL_SIZE);
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(label[i]);
        if (c < 0x20 || c == 0x7F) {
            log(LOG_ERROR, "Results label holds the control byte 0x%02x at position %zu", c, i);
            return false;
        }
    }
    return true;
}

char* results_base_name(const char* label, const char* ident, size_t ident_size)
{
    char* cleaned = clean_label(label);
    if (!cleaned) {
        return nullptr;
    }
    char* base = snprintf_autoalloc("Result_%s_%s%08x", RESULTS_YEAR, cleaned,
                                    static_cast<unsigned>(ident_checksum(ident, ident_size)));
    free(cleaned);
    return base;
}

char* results_file_name(const char* base_name)
{
    return snprintf_autoalloc("%s.tvr", base_name);
}

char* results_numbered_name(const char* base_name)
{
    size_t percents = 0;
    for (const char* p = base_name; *p; p++) {
        percents += *p == '%';
    }
    static const char SUFFIX[] = "-%d.tvr";
    size_t length = strlen(base_name) + percents + sizeof SUFFIX;
    char* format = static_cast<char*>(malloc(length));
    if (!format) {
        return nullptr;
    }
    char* out = format;
    for (const char* p = base_name; *p; p++) {
        *out++ = *p;
        if (*p == '%') {
            *out++ = '%';
        }
    }
    memcpy(out, SUFFIX, sizeof SUFFIX);
    return format;
}

namespace {

bool all_chars_are(const char* text, size_t length, const char* allowed)
{
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\0' || !strchr(allowed, text[i])) {
            return false;
        }
    }
    return true;
}

// Length of a "-<n>" ending of `body` with n from 1 to 999 written without a leading zero; 0
// when there is none.
size_t number_suffix_length(const char* body, size_t length)
{
    for (size_t digits = 1; digits <= 3 && digits < length; digits++) {
        const char* dash = body + length - digits - 1;
        if (*dash == '-' && dash[1] != '0' && all_chars_are(dash + 1, digits, "0123456789")) {
            return digits + 1;
        }
    }
    return 0;
}

} // namespace

char* results_label_from_file_name(const char* file_name)
{
    static const char PREFIX[] = "Result_";
    static const char EXTENSION[] = ".tvr";
    const size_t prefix_size = sizeof PREFIX - 1 + RESULTS_YEAR_SIZE + 1; // "Result_2023_"
    const size_t crc_size = 8;
    size_t length = strlen(file_name);
    size_t extension_size = sizeof EXTENSION - 1;
    if (length < prefix_size + crc_size + extension_size || strncmp(file_name, PREFIX, sizeof PREFIX - 1) != 0 ||
        !all_chars_are(file_name + sizeof PREFIX - 1, RESULTS_YEAR_SIZE, "0123456789") ||
        file_name[prefix_size - 1] != '_' || strcmp(file_name + length - extension_size, EXTENSION) != 0) {
        return nullptr;
    }
    const char* body = file_name + prefix_size; // "<label><crc>" or "<label><crc>-<n>"
    size_t body_size = length - prefix_size - extension_size;
    // The checksum's eight hexadecimal digits hold no '-', so a number ending is never mistaken
    // for part of the checksum.
    body_size -= number_suffix_length(body, body_size);
    if (body_size < crc_size || !all_chars_are(body + body_size - crc_size, crc_size, "0123456789abcdef")) {
        return nullptr;
    }
    return strndup(body, body_size - crc_size);
}

// ---- Saving ------------------------------------------------------------------------------

namespace {

struct directory_identity_t {
    bool known;
    dev_t dev;
    ino_t ino;
};

// The writer joins an empty directory to a bare name, which lands in the working directory.
directory_identity_t identify_directory(const char* path)
{
    struct stat st;
    if (stat(path[0] ? path : ".", &st) != 0 || !S_ISDIR(st.st_mode)) {
        return directory_identity_t{false, 0, 0};
    }
    return directory_identity_t{true, st.st_dev, st.st_ino};
}

// `paths` without the directories that are one of the earlier ones under the same or another
// spelling ("/a", "/a/", a link to it): the writer would meet its own fresh copy there, take
// the name as taken, and give up after every numbered name. Paths that cannot be examined
// are kept; the writer skips them. Malloc'ed array of borrowed strings; null on failure.
const char** distinct_directories(const char** paths, size_t num_paths, size_t* num_distinct)
{
    *num_distinct = 0;
    const char** kept = static_cast<const char**>(malloc((num_paths > 0 ? num_paths : 1) * sizeof *kept));
    directory_identity_t* seen =
        static_cast<directory_identity_t*>(malloc((num_paths > 0 ? num_paths : 1) * sizeof *seen));
    if (!kept || !seen) {
        log(LOG_ERROR, "Could not allocate memory for %zu directories", num_paths);
        free(kept);
        free(seen);
        return nullptr;
    }
    for (size_t i = 0; i < num_paths; i++) {
        tavrel_assert(paths[i] != nullptr);
        directory_identity_t id = identify_directory(paths[i]);
        bool repeated = false;
        for (size_t j = 0; j < *num_distinct && id.known && !repeated; j++) {
            repeated = seen[j].known && seen[j].dev == id.dev && seen[j].ino == id.ino;
        }
        if (!repeated) {
            seen[*num_distinct] = id;
            kept[(*num_distinct)++] = paths[i];
        }
    }
    free(seen);
    return kept;
}

struct results_names_t {
    char* file_name;
    char* numbered_name;
};

bool make_results_names(const char* label, const char* ident, size_t ident_size, results_names_t* names)
{
    char* base = results_base_name(label, ident, ident_size);
    names->file_name = base ? results_file_name(base) : nullptr;
    names->numbered_name = base ? results_numbered_name(base) : nullptr;
    free(base);
    if (!names->file_name || !names->numbered_name) {
        log(LOG_ERROR, "Could not form the results file name");
        free(names->file_name);
        free(names->numbered_name);
        return false;
    }
    return true;
}

// Why each directory holds no copy: the writer itself logs nothing, and "Could not open any
// result files" alone does not say whether a directory is missing, read-only or the name too
// long for it.
void log_unopened_directories(const multi_file_t& writer, const char** dirs)
{
    if (!writer.basename()) {
        log(LOG_ERROR, "Every results file name is taken in some directory, the numbered ones included");
        return;
    }
    log_severity_t severity = writer.any_open() ? LOG_WARNING : LOG_ERROR;
    for (int i = 0; i < writer.num_files(); i++) {
        if (!writer.file_open(i)) {
            const char* error = writer.file_error(i);
            log(severity, "Could not create results file %s in %s: %s", writer.basename(), dirs[i],
                error ? error : "unknown error");
        }
    }
}

// Why each copy that was open failed to be written (a full disk, a file size limit), before
// the writer deletes it.
void log_failed_copies(const multi_file_t& writer, const char** dirs)
{
    for (int i = 0; i < writer.num_files(); i++) {
        if (writer.file_open(i) && writer.file_error(i)) {
            log(LOG_ERROR, "Could not write results file %s in %s: %s", writer.basename(), dirs[i],
                writer.file_error(i));
        }
    }
}

// Steps of one save once the record and the names are made: the writer's destructor keeps
// the copies written and synced and deletes the others.
char* write_results_record(const Buffer& record, const char** dirs, int count, const results_names_t& names)
{
    multi_file_t writer(dirs, count, names.file_name, names.numbered_name);
    log_unopened_directories(writer, dirs);
    if (!writer.any_open()) {
        log(LOG_ERROR, "Could not open any result files for writing");
        return nullptr;
    }
    if (!writer.write(record.data(), record.size())) {
        log_failed_copies(writer, dirs);
        log(LOG_ERROR, "Could not write data to result files");
        return nullptr;
    }
    char* name = strdup(writer.basename());
    if (!name) {
        log(LOG_ERROR, "Could not copy the results file name");
    }
    return name;
}

} // namespace

char* save_results_files(const void* data, size_t data_size, const char** paths, size_t num_paths,
                         const char* ident, size_t ident_size, const char* label, const EncryptionKey* key,
                         const char* key_name)
{
    if (num_paths > INT_MAX) {
        log(LOG_ERROR, "Too many result directories: %zu", num_paths);
        return nullptr;
    }
    if (!results_label_usable(label, label ? strlen(label) : 0)) {
        return nullptr;
    }
    Buffer record;
    if (!make_results_record(data, data_size, ident, ident_size, key, key_name, &record)) {
        return nullptr;
    }
    results_names_t names;
    if (!make_results_names(label, ident, ident_size, &names)) {
        return nullptr;
    }
    size_t count = 0;
    const char** dirs = distinct_directories(paths, num_paths, &count);
    char* result = nullptr;
    if (dirs) {
        result = write_results_record(record, dirs, static_cast<int>(count), names);
    }
    free(dirs);
    free(names.file_name);
    free(names.numbered_name);
    return result;
}

// ---- Reading records back ----------------------------------------------------------------

const char* results_layer_name(results_layer_t layer)
{
    switch (layer) {
    case RESULTS_LAYER_NONE:
        return "none";
    case RESULTS_LAYER_HEADER:
        return "header";
    case RESULTS_LAYER_BASE64:
        return "Base64";
    case RESULTS_LAYER_DES:
        return "DES";
    case RESULTS_LAYER_ENVELOPE:
        return "envelope";
    }
    return "unknown";
}

namespace {

results_layer_t refuse(results_layer_t layer, const char* why, const char** reason)
{
    log(LOG_ERROR, "Invalid results record (%s): %s", results_layer_name(layer), why);
    if (reason) {
        *reason = why;
    }
    return layer;
}

// Why `text` is not the padded Base64 that the writer produces, or null when it is. The
// decoder stops quietly at the first byte outside the alphabet, so the check comes first.
const char* base64_problem(const char* text, size_t size)
{
    if (size % 4 != 0) {
        return "its length is not a multiple of 4";
    }
    size_t padding = 0;
    if (size > 0 && text[size - 1] == '=') {
        padding = size > 1 && text[size - 2] == '=' ? 2 : 1;
    }
    for (size_t i = 0; i < size - padding; i++) {
        if (Buffer::b64_value(static_cast<uint8_t>(text[i])) < 0) {
            return text[i] == '=' ? "'=' padding before the end" : "a byte outside the Base64 alphabet";
        }
    }
    // The bits of the last character that belong to no byte are zero in what was written.
    if (padding > 0) {
        int unused_bits = padding == 1 ? 0x03 : 0x0f;
        if ((Buffer::b64_value(static_cast<uint8_t>(text[size - padding - 1])) & unused_bits) != 0) {
            return "bits set after the last encoded byte";
        }
    }
    return nullptr;
}

uint32_t read_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

results_layer_t parse_results_record(const char* record, size_t size, results_record_t* parts, const char** reason)
{
    const char* separator = size > 0 ? static_cast<const char*>(memchr(record, RESULTS_SEPARATOR, size)) : nullptr;
    if (!separator) {
        return refuse(RESULTS_LAYER_HEADER, "no ';' ends the header", reason);
    }
    size_t header_size = static_cast<size_t>(separator - record);
    if (header_size < RESULTS_HEADER_FIXED_SIZE) {
        return refuse(RESULTS_LAYER_HEADER, "the header is shorter than key name and year", reason);
    }
    const char* year = record + RESULTS_KEY_NAME_SIZE;
    for (size_t i = 0; i < RESULTS_YEAR_SIZE; i++) {
        if (year[i] < '0' || year[i] > '9') {
            return refuse(RESULTS_LAYER_HEADER, "the year is not four digits", reason);
        }
    }
    parts->key_name = record;
    parts->year = year;
    parts->ident = record + RESULTS_HEADER_FIXED_SIZE;
    parts->ident_size = header_size - RESULTS_HEADER_FIXED_SIZE;
    parts->payload = separator + 1;
    parts->payload_size = size - header_size - 1;
    return RESULTS_LAYER_NONE;
}

results_layer_t open_results_payload(const char* payload, size_t size, const EncryptionKey* key, Buffer* data,
                                     const char** reason)
{
    const char* problem = base64_problem(payload, size);
    if (problem) {
        return refuse(RESULTS_LAYER_BASE64, problem, reason);
    }
    Buffer sealed;
    if (!sealed.set_data(payload, size) || !sealed.b64_decode()) {
        return refuse(RESULTS_LAYER_BASE64, "out of memory", reason);
    }
    if (key) {
        // Checked here: decrypt would refuse it too, but with a log line of its own.
        if (sealed.size() % 8 != 0) {
            return refuse(RESULTS_LAYER_DES, "the decoded length is not a multiple of 8", reason);
        }
        if (!sealed.decrypt(*key)) {
            return refuse(RESULTS_LAYER_DES, "DES refuses the key (a weak key)", reason);
        }
    }
    if (sealed.size() < ENVELOPE_LENGTH_SIZE) {
        return refuse(RESULTS_LAYER_ENVELOPE, "too short for a compressed envelope", reason);
    }
    uint32_t declared = read_le32(sealed.data());
    if (!sealed.uncompress()) {
        return refuse(RESULTS_LAYER_ENVELOPE, "not a valid compressed envelope", reason);
    }
    if (sealed.size() != declared) {
        return refuse(RESULTS_LAYER_ENVELOPE, "the length field does not match the data", reason);
    }
    if (!data->set_data(sealed.data(), sealed.size())) {
        return refuse(RESULTS_LAYER_ENVELOPE, "out of memory", reason);
    }
    return RESULTS_LAYER_NONE;
}
