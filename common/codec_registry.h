// Process-wide maps from an image type name ("bitmap", "png") to a reader
// and a writer, filled by static initialisers of the codecs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/output_file.h"

using image_reader = void (*)(const sys_path& path, uint8_t** pixels, uint32_t* size,
                              uint32_t* width, uint32_t* height, uint32_t* bytes_per_pixel,
                              uint32_t* stride, uint32_t flags, uint32_t* palette_count,
                              uint8_t** palette);

// A writer reports what became of the file; it prints the reason itself.
using image_writer = output_status (*)(const sys_path& path, const uint8_t* pixels, uint32_t size,
                              uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                              uint32_t palette_count, const uint8_t* palette, uint32_t flags);

class codec_registry {
public:
    std::map<std::string, image_reader> readers;
    std::map<std::string, image_writer> writers;

    // Created on first use, never destroyed.
    static codec_registry& instance();

    bool add_reader(const std::string& type_name, image_reader reader);
    bool add_writer(const std::string& type_name, image_writer writer);

    // nullptr when nothing is registered under the name.
    image_reader find_reader(const std::string& type_name) const;
    image_writer find_writer(const std::string& type_name) const;
};
