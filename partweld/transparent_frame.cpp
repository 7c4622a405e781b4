#include "partweld/transparent_frame.h"

#include <algorithm>
#include <cstddef>

#include "common/bmp/bmp_bytes.h"
#include "common/image.h"
#include "common/image_files.h"
#include "common/path_helpers.h"
#include "common/sjis.h"
#include "common/stride.h"

namespace {

constexpr size_t headers_size = 14 + 40;

// Zero rows go out from here a block at a time.
constexpr size_t zero_block_bytes = size_t(1) << 16;
const uint8_t zero_block[zero_block_bytes] = {};

}  // namespace

void write_transparent_bmp_to(output_file& out, uint32_t width, uint32_t height) {
    const uint64_t pixel_bytes = stride_for(width, 4) * height;
    // The file and information headers of an uncompressed 32-bit picture
    // without a colour table; compression, resolutions and colour counts 0.
    uint8_t headers[headers_size] = {'B', 'M'};
    bmp_store_u32(headers + 2, uint32_t(headers_size + pixel_bytes));
    bmp_store_u32(headers + 10, uint32_t(headers_size));
    bmp_store_u32(headers + 14, 40);
    bmp_store_u32(headers + 18, width);
    bmp_store_u32(headers + 22, height);
    bmp_store_u16(headers + 26, 1);
    bmp_store_u16(headers + 28, 32);
    out.expect_size(headers_size + pixel_bytes);
    out.write(headers, headers_size);
    for (uint64_t left = pixel_bytes; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, zero_block_bytes));
        out.write(zero_block, n);
        left -= n;
    }
}

output_status save_transparent_frame(const sys_path& path, uint32_t width, uint32_t height) {
    // The extension names the writer as it does for save_image.
    if (to_lower_sjis(extension_of(path.file_name())) == ".bmp") {
        output_file out(path);
        write_transparent_bmp_to(out, width, height);
        return out.commit();
    }
    // The PNG writer takes the rows a buffer does not reach as 0, so for it
    // a record of the frame's size without a buffer is the transparent frame.
    image blank;
    blank.width = width;
    blank.height = height;
    blank.bytes_per_pixel = 4;
    blank.stride = uint32_t(stride_for(width, 4));
    return save_image(blank, path);
}
