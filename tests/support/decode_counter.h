// Counts the decodes of one image type while it lives, by standing in for
// its reader in the codec registry (and calling the real one).
#pragma once

#include <string>

#include "common/codec_registry.h"

class decode_counter {
public:
    explicit decode_counter(const std::string& type) : type_(type) {
        real_ = codec_registry::instance().find_reader(type);
        count_ = 0;
        codec_registry::instance().add_reader(type, counting_reader);
    }
    ~decode_counter() { codec_registry::instance().add_reader(type_, real_); }
    decode_counter(const decode_counter&) = delete;
    decode_counter& operator=(const decode_counter&) = delete;
    int count() const { return count_; }

private:
    static void counting_reader(const sys_path& path, uint8_t** pixels, uint32_t* size,
                                uint32_t* width, uint32_t* height, uint32_t* bpp,
                                uint32_t* stride, uint32_t flags, uint32_t* palette_count,
                                uint8_t** palette) {
        ++count_;
        real_(path, pixels, size, width, height, bpp, stride, flags, palette_count, palette);
    }
    // One counter at a time: the registry holds a plain function address.
    static inline image_reader real_ = nullptr;
    static inline int count_ = 0;
    std::string type_;
};
