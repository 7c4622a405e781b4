// A 128-bit fingerprint of a run of bytes, with its length: the joined
// archive is checked against the fingerprints of its replacements, so that
// none of them stays in memory until the archive is read back.
#pragma once

#include <cstddef>
#include <cstdint>

struct content_fingerprint {
    uint64_t size = 0;
    uint64_t first = 0, second = 0;
    bool operator==(const content_fingerprint& o) const {
        return size == o.size && first == o.first && second == o.second;
    }
    bool operator!=(const content_fingerprint& o) const { return !(*this == o); }
};

// Two lanes of multiply-rotate rounds over 16-byte words, mixed and finished
// with a full avalanche: fast enough to cost nothing beside reading the
// bytes, and an accidental change of them (a spoiled sector, a misplaced or
// short copy) is all but certain to change it. Not meant against a forger.
content_fingerprint fingerprint_of(const uint8_t* data, size_t size);
