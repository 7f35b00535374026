// Fuzz target: reading a results record from arbitrary bytes, with and without a key, as the
// organizers' reader does with files found on contest machines.
#include "platform/Buffer.h"
#include "platform/Password.h"
#include "platform/Results.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

EncryptionKey fuzz_key()
{
    EncryptionKey key;
    key_from_password(&key, "Fuzz2023");
    return key;
}

// What opens must seal into a record that opens to the same data under the same header.
void check_round_trip(const results_record_t& parts, const Buffer& data, const EncryptionKey* key)
{
    char key_name[3] = {parts.key_name[0], parts.key_name[1], '\0'};
    if (strlen(key_name) != RESULTS_KEY_NAME_SIZE) {
        return; // a key name with a zero byte cannot be passed on as text
    }
    Buffer record;
    if (!make_results_record(data.data(), data.size(), parts.ident, parts.ident_size, key, key_name, &record)) {
        abort();
    }
    results_record_t again;
    const char* reason = nullptr;
    Buffer reopened;
    if (parse_results_record(reinterpret_cast<const char*>(record.data()), record.size(), &again, &reason) !=
            RESULTS_LAYER_NONE ||
        open_results_payload(again.payload, again.payload_size, key, &reopened, &reason) != RESULTS_LAYER_NONE ||
        reopened.size() != data.size() ||
        (data.size() != 0 && memcmp(reopened.data(), data.data(), data.size()) != 0) ||
        again.ident_size != parts.ident_size) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const EncryptionKey key = fuzz_key();
    const char* record = reinterpret_cast<const char*>(bytes);

    results_record_t parts;
    const char* reason = nullptr;
    if (parse_results_record(record, size, &parts, &reason) != RESULTS_LAYER_NONE) {
        if (!reason) {
            abort();
        }
        return 0;
    }
    // Every part lies inside the record.
    const char* end = record + size;
    if (parts.ident < record || parts.ident + parts.ident_size > end || parts.payload < record ||
        parts.payload + parts.payload_size > end) {
        abort();
    }
    for (const EncryptionKey* k : {static_cast<const EncryptionKey*>(nullptr), &key}) {
        Buffer data;
        if (open_results_payload(parts.payload, parts.payload_size, k, &data, &reason) == RESULTS_LAYER_NONE) {
            check_round_trip(parts, data, k);
        } else if (!reason || data.size() != 0) {
            abort();
        }
    }
    return 0;
}
