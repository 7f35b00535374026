// Results records: sealing the contest results into the record that every results file holds,
// naming and writing those files, and opening records again for the organizers' reader.
#pragma once

#include <cstddef>
#include <cstdint>

class Buffer;
struct EncryptionKey;

// ---- Records -----------------------------------------------------------------------------
//
// A record is one line without terminator: the key name (2 bytes), the year "2023", the
// ident, ';', and the payload, the Base64 text of the results' compressed envelope (DES
// encrypted when there is a key). Every ';' in front of the separator is written as '_', so
// the first ';' of a record always separates header and payload.

const size_t RESULTS_KEY_NAME_SIZE = 2;
const size_t RESULTS_YEAR_SIZE = 4;
// The contest year of every record and every file name, RESULTS_YEAR_SIZE characters.
extern const char RESULTS_YEAR[];

// The payload: the compressed envelope of `data`, encrypted with `key` unless it is null, as
// Base64 text. False (logged) and `payload` unchanged when a step fails, e.g. a weak key.
bool seal_results(const void* data, size_t data_size, const EncryptionKey* key, Buffer* payload);

// The whole record for `data`. `key_name` must be exactly two bytes long. False (logged) and
// `record` unchanged on failure.
bool make_results_record(const void* data, size_t data_size, const char* ident, size_t ident_size,
                         const EncryptionKey* key, const char* key_name, Buffer* record);

// ---- File names --------------------------------------------------------------------------

// "Result_2023_<label><crc>": the label with each of " * / : < > ? \ | made '_', then the
// CRC-32 of the ident bytes as eight lowercase hexadecimal digits. Malloc'ed, or null.
char* results_base_name(const char* label, const char* ident, size_t ident_size);
// The longest label whose file names fit the 255 bytes that Linux file systems allow for a
// name, the numbered ones up to "-999.tvr" included.
const size_t RESULTS_MAX_LABEL_SIZE = 227;
// False (logged) for a label that cannot become part of a file name: longer than
// RESULTS_MAX_LABEL_SIZE bytes, or holding a control byte (0x00-0x1F, 0x7F), which would put a
// line break or a terminal escape into the name, or end it early.
bool results_label_usable(const char* label, size_t length);
// "<base>.tvr". Malloc'ed, or null.
char* results_file_name(const char* base_name);
// "<base>-%d.tvr" with every '%' of the base doubled: the printf format of the numbered names,
// in which the number is the only directive. Malloc'ed, or null.
char* results_numbered_name(const char* base_name);
// The cleaned label in a file name of either form above, "Result_<year>_<label><crc>.tvr" or
// "Result_<year>_<label><crc>-<n>.tvr" (any four-digit year, n from 1 to 999). Null when the
// name has neither form (a file renamed by hand) or memory runs out. Malloc'ed.
char* results_label_from_file_name(const char* file_name);

// ---- Saving ------------------------------------------------------------------------------

// Seals `data` into one record and writes it to a new file in each of `paths` at once, all
// under one name: "<base>.tvr", or the first "<base>-<n>.tvr" free in every directory.
// Directories that cannot be written are skipped, and a directory named a second time (also
// under another spelling) is written once. Returns that file name (malloc'ed) when at least
// one copy was written and no open copy failed; null (logged) otherwise, with the failed
// copies deleted. `key` may be null (the payload is then the plain envelope); `key_name` must
// be two bytes long.
char* save_results_files(const void* data, size_t data_size, const char** paths, size_t num_paths,
                         const char* ident, size_t ident_size, const char* label, const EncryptionKey* key,
                         const char* key_name);

// ---- Reading records back ----------------------------------------------------------------

// The layers of a record, outermost first; which one failed when a record cannot be opened.
enum results_layer_t {
    RESULTS_LAYER_NONE = 0, // nothing failed
    RESULTS_LAYER_HEADER,
    RESULTS_LAYER_BASE64,
    RESULTS_LAYER_DES,
    RESULTS_LAYER_ENVELOPE,
};

// "none", "header", "Base64", "DES", "envelope".
const char* results_layer_name(results_layer_t layer);

// The parts of a record. The pointers point into the record that was parsed.
struct results_record_t {
    const char* key_name; // RESULTS_KEY_NAME_SIZE bytes
    const char* year;     // RESULTS_YEAR_SIZE bytes, decimal digits
    const char* ident;
    size_t ident_size;
    const char* payload;
    size_t payload_size;
};

// Splits `record` at its first ';' and checks the header: at least key name and year, the
// year four decimal digits (any year). On failure RESULTS_LAYER_HEADER (logged), and
// `*reason`, when `reason` is not null, is a static text saying why.
results_layer_t parse_results_record(const char* record, size_t size, results_record_t* parts,
                                     const char** reason);

// Undoes Base64, DES (skipped when `key` is null) and the envelope. The payload must be
// canonical padded Base64 as written, and the envelope's length field must match what its
// stream holds. On success `data` holds the results with their exact length; on failure the
// layer that failed (logged), `data` is unchanged, and `*reason` as above. A wrong key
// normally fails at the envelope.
results_layer_t open_results_payload(const char* payload, size_t size, const EncryptionKey* key, Buffer* data,
                                     const char** reason);
