// The marker scan and the description reader over an arbitrary resource
// file, the way partweld walks it (without assembling frames).
#include <cstdint>
#include <cstdlib>

#include "partweld/marker_scan.h"
#include "partweld/spm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t position = 0;
    while ((position = find_spm_marker(data, size, position)) != no_marker) {
        if (position + 16 >= size) abort();
        spm_cursor cursor{data + position, data + size};
        spm_description description = read_description(cursor);
        if (cursor.position < data + position || cursor.position > data + size) abort();
        if (cursor.overrun) {
            position += 1;  // abandoned: resume one byte after its start
            continue;
        }
        if (cursor.position - (data + position) < 60) abort();  // smallest description
        position = uint64_t(cursor.position - data);
        (void)description;
    }
    return 0;
}
