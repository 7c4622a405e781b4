// The table of contents of an archive: the marker that precedes the entry
// records, and the records themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The column names "FileName", "readStartBytePos" and "ByteLength", the last
// two each preceded by its length byte.
constexpr size_t toc_marker_length = 36;
extern const uint8_t toc_marker[toc_marker_length];

// The first entry record lies this far behind the marker's start.
constexpr size_t first_record_offset = 50;

// Start of the marker copy nearest the end of the TOC block; returns false
// when there is none (also for blocks shorter than the marker).
bool find_toc_marker(const uint8_t* toc, size_t toc_size, size_t& marker_start);

struct toc_record {
    std::string name;          // as stored: UTF-8, not terminated
    uint64_t start = 0;        // from the start of the data area
    uint32_t byte_length = 0;  // of the stored entry
    size_t record_length = 0;  // distance to the next record
};

// Reads the record at position r. Returns false when its name, start or
// byte_length field would reach past toc_size (the trailing skipped bytes
// may).
bool read_toc_record(const uint8_t* toc, size_t toc_size, size_t r, toc_record& record);

// Why the entry of a record cannot be read, or nullptr when it can: its name
// (converted, as the file system would see it) is unsafe, or its bytes lie
// past the end of a data area of data_area bytes.
const char* entry_refusal(const std::string& name, const toc_record& record, uint64_t data_area);
