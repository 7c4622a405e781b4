// Builds packsplit archives in memory for the tests, the example and the
// benchmark: a TOC block with the column-name marker and entry records,
// followed by the data area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_helpers.h"

class archive_builder {
public:
    // Bytes put into the TOC block before the marker (not interpreted).
    archive_builder& toc_prefix(const bytes& prefix);
    // A record for stored bytes that are appended to the data area.
    archive_builder& entry(const std::string& name, const bytes& stored);
    // A record with the given fields; nothing is added to the data area.
    archive_builder& record(const std::string& name, uint64_t start, uint32_t byte_length);
    // Bytes appended to the TOC block after the records (a cut-off record).
    archive_builder& toc_suffix(const bytes& suffix);

    // The TOC block: prefix, marker, 14 filler bytes, records, suffix.
    bytes toc() const;
    const bytes& data_area() const { return data_; }
    // toc_size, the TOC block and the data area.
    bytes build() const;

private:
    bytes prefix_, records_, suffix_, data_;
};

// The 36-byte marker that precedes the records.
bytes toc_marker_bytes();

// A block with an explicit header: flags, then stored_size (the whole
// block's length) and decompressed_size as 1-byte fields (flags bit 1 clear)
// or 4-byte fields (bit 1 set), then the body.
bytes framed_block(uint8_t flags, uint32_t decompressed_size, const bytes& body);

// Raw picture content: width, height, 8 filler bytes, then the pixels.
bytes raw_picture(uint32_t width, uint32_t height, const bytes& pixels);
