#include "common/image_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/codec_registry.h"
#include "common/fatal.h"
#include "common/image_widen.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"

namespace {

const char* reader_type_for(const uint8_t signature[4]) {
    if (signature[0] == 'B' && signature[1] == 'M') return "bitmap";
    if (signature[0] == 0x89 && signature[1] == 'P' && signature[2] == 'N' && signature[3] == 'G')
        return "png";
    return "unknown";
}

const char* writer_type_for(const sys_path& path) {
    std::string ext = to_lower_sjis(extension_of(path.file_name()));
    if (ext == ".bmp") return "bitmap";
    if (ext == ".png") return "png";
    return "unknown";
}

// Replaces img's pixels by a new buffer of new_bpp bytes per pixel, filled
// pixel by pixel by convert(source pixel, destination pixel).
template <typename Convert>
void widen_pixels(image& img, uint32_t new_bpp, Convert convert) {
    uint64_t new_stride = stride_for(img.width, new_bpp);
    uint64_t new_size = new_stride * img.height;
    if (new_size > UINT32_MAX)
        fatal_error("%s: image too large (%ux%u)\n", shown_in_message(img.name).c_str(),
                    img.width, img.height);
    uint8_t* out = new uint8_t[new_size]();
    for (uint32_t row = 0; row < img.height; ++row) {
        const uint8_t* src = img.pixels + size_t(row) * img.stride;
        uint8_t* dst = out + size_t(row) * new_stride;
        for (uint32_t col = 0; col < img.width; ++col)
            convert(src + size_t(col) * img.bytes_per_pixel, dst + size_t(col) * new_bpp);
    }
    delete[] img.pixels;
    img.pixels = out;
    img.bytes_per_pixel = new_bpp;
    img.stride = uint32_t(new_stride);
    img.size = uint32_t(new_size);
}

// A 32-bit bitmap whose alpha bytes are all 0 never used them. Decided on
// the whole picture, before any cut.
bool bitmap_alpha_unused(const image& img, const std::string& type) {
    if (type != "bitmap" || img.bytes_per_pixel != 4 || img.pixels == nullptr) return false;
    for (uint32_t row = 0; row < img.height; ++row) {
        const uint8_t* p = img.pixels + size_t(row) * img.stride;
        for (uint32_t col = 0; col < img.width; ++col)
            if (p[size_t(col) * 4 + 3] != 0) return false;
    }
    return true;
}

// Keeps the pixels of img inside clip and narrows clip to them. Name,
// position and colour table are the picture's, so they are kept too.
void cut_to(image& img, picture_rect& clip) {
    if (img.pixels == nullptr) {
        clip = {};
        return;
    }
    int64_t left = std::max<int64_t>(clip.x, 0);
    int64_t top = std::max<int64_t>(clip.y, 0);
    int64_t right = std::min<int64_t>(clip.x + clip.width, img.width);
    int64_t bottom = std::min<int64_t>(clip.y + clip.height, img.height);
    if (right <= left || bottom <= top) {
        left = top = right = bottom = 0;
    } else if (left == 0 && top == 0 && right == img.width && bottom == img.height) {
        clip = {0, 0, img.width, img.height};
        return;
    }
    clip = {left, top, uint32_t(right - left), uint32_t(bottom - top)};
    image kept = img.crop_region(uint32_t(left), uint32_t(top), clip.width, clip.height,
                                 CROP_FROM_TOP);
    kept.name = std::move(img.name);
    kept.x = img.x;
    kept.y = img.y;
    kept.palette_count = img.palette_count;
    std::memcpy(kept.palette, img.palette, sizeof kept.palette);
    img = std::move(kept);
}

// Brings what the reader delivered to 3 or 4 bytes per pixel, the depths
// that compositing takes; 3- and 4-byte pictures keep their bytes, except
// that a 32-bit bitmap that never used its alpha byte (alpha_unused) becomes
// opaque.
void widen_for_compositing(image& img, const std::string& type, bool alpha_unused) {
    if (img.pixels == nullptr) return;
    bool bitmap = type == "bitmap";
    if (img.bytes_per_pixel == 1 && img.palette_count != 0) {
        uint32_t count = img.palette_count < 256 ? img.palette_count : 256;
        const auto& palette = img.palette;
        // An index past the colour table is black, not a stale table entry.
        widen_pixels(img, 3, [&](const uint8_t* s, uint8_t* d) {
            if (*s >= count) return;
            d[0] = palette[*s][0];
            d[1] = palette[*s][1];
            d[2] = palette[*s][2];
        });
        img.palette_count = 0;  // the pixels no longer refer to a table
    } else if (img.bytes_per_pixel == 1) {
        widen_pixels(img, 3, [](const uint8_t* s, uint8_t* d) { d[0] = d[1] = d[2] = s[0]; });
    } else if (img.bytes_per_pixel == 2 && bitmap) {
        widen_pixels(img, 3, [](const uint8_t* s, uint8_t* d) {
            uint32_t v = uint32_t(s[0]) | (uint32_t(s[1]) << 8);
            d[0] = widen_field(v & 0x1F, 5);
            d[1] = widen_field((v >> 5) & 0x1F, 5);
            d[2] = widen_field((v >> 10) & 0x1F, 5);
        });
    } else if (img.bytes_per_pixel == 2) {
        widen_pixels(img, 4, [](const uint8_t* s, uint8_t* d) {
            d[0] = d[1] = d[2] = s[0];
            d[3] = s[1];
        });
    } else if (img.bytes_per_pixel == 4 && alpha_unused) {
        for (uint32_t row = 0; row < img.height; ++row) {
            uint8_t* p = img.pixels + size_t(row) * img.stride;
            for (uint32_t col = 0; col < img.width; ++col) p[size_t(col) * 4 + 3] = 255;
        }
    }
}

}  // namespace

image* load_image(const data_name& name, image* target, picture_rect* clip) {
    std::unique_ptr<image> created;
    if (target == nullptr) {
        created.reset(new image());
        target = created.get();
    }

    const sys_path resolved = find_image_file(name, &target->x, &target->y);
    int fd = platform::open_read(resolved);
    if (fd < 0) {
        int error = platform::errno_value();
        fatal_error("Could not open %s (%s)\n", shown_in_message(resolved).c_str(),
                    platform::error_text(error).c_str());
    }
    uint8_t signature[4] = {};
    platform::read_fully(fd, signature, sizeof signature);
    platform::close_file(fd);
    target->name = resolved;

    std::string type = reader_type_for(signature);
    image_reader reader = codec_registry::instance().find_reader(type);
    if (reader == nullptr)
        fatal_error("%s: no image reader for filetype [%s]\n",
                    shown_in_message(resolved).c_str(), type.c_str());

    // The record's earlier buffer and colour table describe another picture:
    // free the one, forget the other (the PNG reader leaves the count alone).
    delete[] target->pixels;
    target->pixels = nullptr;
    target->size = 0;
    target->palette_count = 0;
    uint8_t* palette_store = &target->palette[0][0];
    reader(resolved, &target->pixels, &target->size, &target->width, &target->height,
           &target->bytes_per_pixel, &target->stride, 0, &target->palette_count, &palette_store);

    finish_loaded_picture(*target, type, clip);
    created.release();
    return target;
}

void finish_loaded_picture(image& picture, const std::string& type, picture_rect* clip) {
    bool alpha_unused = bitmap_alpha_unused(picture, type);
    if (clip != nullptr) cut_to(picture, *clip);
    widen_for_compositing(picture, type, alpha_unused);
}

output_status save_image(const image& img, const sys_path& path) {
    std::string type = writer_type_for(path);
    image_writer writer = codec_registry::instance().find_writer(type);
    if (writer == nullptr)
        fatal_error("%s: no image writer for filetype [%s]\n", shown_in_message(path).c_str(),
                    type.c_str());
    return writer(path, img.pixels, img.size, img.width, img.height, img.bytes_per_pixel,
           img.palette_count, &img.palette[0][0], 0);
}

namespace {

// The directory a name's directory part resolves to, as any data name's
// directories do ("./" for a name without one, and shown so), and the file
// part that is searched for in it.
struct searched_name {
    sys_path dir;
    data_name file_part;
};

searched_name split_for_search(const data_name& name) {
    const size_t sep = last_separator_of(name);
    data_name dir_name = name, file_part = name;
    dir_name.bytes = sep == std::string::npos ? std::string() : name.bytes.substr(0, sep + 1);
    file_part.bytes = sep == std::string::npos ? name.bytes : name.bytes.substr(sep + 1);
    const sys_path dir =
        dir_name.bytes.empty() ? sys_path("./")
                               : platform::below(sys_path(), dir_name, platform::name_use::existing);
    return {dir, file_part};
}

// Whether the name opens as it is requested. Windows opens a name whatever
// the letter case of the file's own; elsewhere the directory is searched for
// the name in any ASCII case, so that both builds take the same file.
bool opens_as_requested(const sys_path& direct, const data_name& name) {
    if (platform::can_open_read(direct)) return true;
#ifdef _WIN32
    (void)name;
    return false;
#else
    const searched_name searched = split_for_search(name);
    platform::listed_name found;
    return platform::find_first_match(searched.dir, searched.file_part, false, found);
#endif
}

}  // namespace

sys_path find_image_file(const data_name& name, int32_t* x, int32_t* y) {
    const sys_path direct = platform::below(sys_path(), name, platform::name_use::existing);
    if (opens_as_requested(direct, name)) {
        // Found below as the name itself at least, in the letter case it
        // has on disk, unless a positioned form of it wins.
        sys_path found = find_positioned_file(name, x, y);
        return found.empty() ? direct : found;
    }
    sys_path found = find_positioned_file(without_extension(name), x, y);
    return found.empty() ? direct : found;
}

sys_path find_positioned_file(const data_name& base, int32_t* x, int32_t* y) {
    const searched_name searched = split_for_search(base);
    const sys_path& dir = searched.dir;
    const data_name& file_prefix = searched.file_part;

    platform::listed_name found;
    if (!platform::find_first_match(dir, file_prefix + "+x", true, found)) {
        // base + ".*" also matches the bare name itself (a name without a
        // further extension), as the Windows directory search does; that
        // name sorts before every base + "." + more, so it wins when present.
        if (!platform::find_first_match(dir, file_prefix, false, found) &&
            !platform::find_first_match(dir, file_prefix + ".", true, found))
            return sys_path();
    }

    if (x != nullptr && y != nullptr) {
        int32_t found_x = 0, found_y = 0;
        size_t at = found.name.rfind("+x");  // the last one counts; case-sensitive
        int px = 0, py = 0;
        if (at != std::string::npos &&
            std::sscanf(found.name.c_str() + at, "+x%dy%d", &px, &py) == 2) {
            found_x = px;
            found_y = py;
        }
        *x = found_x;
        *y = found_y;
    }
    data_name found_name = base;
    found_name.bytes = found.name;
    return dir.child(found.os_name, utf8_text_of(found_name));
}
