/*
 * Assembles archive bytes for the tests from separately collected pieces. Each setter returns the
 * builder so that calls can be chained, toc() joins prefix, marker, records and suffix, and
 * build() puts the table's length in front and the data area behind. Both read without changing
 * the builder, so more entries may follow.
 */
#include "support/archive_builder.h"

namespace {

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

bytes toc_marker_bytes() {
    // char(16) and char(10) are the lengths of the names behind them; 8 + 1 + 16 + 1 + 10 gives 36
    // bytes.
    std::string text = std::string("FileName") + char(16) + "readStartBytePos" + char(10) +
                       "ByteLength";
    return bytes(text.begin(), text.end());
}

archive_builder& archive_builder::toc_prefix(const bytes& prefix) {
    prefix_ = prefix;
    return *this;
}

archive_builder& archive_builder::entry(const std::string& name, const bytes& stored) {
    // Must come before the append: the data size so far is this entry's start.
    record(name, data_.size(), uint32_t(stored.size()));
    append(data_, stored);
    return *this;
}

archive_builder& archive_builder::record(const std::string& name, uint64_t start,
                                         uint32_t byte_length) {
    // A one-byte length, so names may have at most 255 bytes.
    records_.push_back(uint8_t(name.size()));
    records_.insert(records_.end(), name.begin(), name.end());
    append_u64le(records_, start);
    append_u32le(records_, byte_length);
    records_.insert(records_.end(), 18, 0xEE);  // never interpreted
    return *this;
}

archive_builder& archive_builder::toc_suffix(const bytes& suffix) {
    suffix_ = suffix;
    return *this;
}

bytes archive_builder::toc() const {
    bytes t = prefix_;
    append(t, toc_marker_bytes());
    t.insert(t.end(), 14, 0xDD);  // between the marker and the first record
    append(t, records_);
    append(t, suffix_);
    return t;
}

bytes archive_builder::build() const {
    bytes t = toc();
    bytes out;
    append_u32le(out, uint32_t(t.size()));
    append(out, t);
    append(out, data_);
    return out;
}

bytes framed_block(uint8_t flags, uint32_t decompressed_size, const bytes& body) {
    bool long_header = (flags & 2) != 0;
    uint32_t header_length = long_header ? 9 : 3;
    uint32_t stored_size = uint32_t(header_length + body.size());
    bytes b{flags};
    if (long_header) {
        append_u32le(b, stored_size);
        append_u32le(b, decompressed_size);
    } else {
        // One-byte fields hold at most 255, which limits the body to 252 bytes here.
        b.push_back(uint8_t(stored_size));
        b.push_back(uint8_t(decompressed_size));
    }
    append(b, body);
    return b;
}

bytes raw_picture(uint32_t width, uint32_t height, const bytes& pixels) {
    bytes b;
    append_u32le(b, width);
    append_u32le(b, height);
    b.insert(b.end(), 8, 0xCC);
    append(b, pixels);
    return b;
}
