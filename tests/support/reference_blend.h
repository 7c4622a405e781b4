// The blend rule written out literally, pixel by pixel in double precision,
// as the yardstick for blend_rect's tests and benchmark.
#pragma once

#include <cstdint>

// One colour channel s over d with source alpha sa and destination alpha da.
inline uint8_t reference_blend_channel(int s, int d, int sa, int da) {
    int q = ((255 - sa) * da) / 255;
    int oa = sa + q;
    double t = oa == 0 ? 0 : (255 * sa) / (double)oa;
    return uint8_t((int)((s * t + d * (255 - t)) / 255.0));
}

// One pixel; a 3-byte destination counts as alpha 255 and keeps no alpha.
inline void reference_blend_pixel(uint8_t* d, uint32_t dbpp, const uint8_t* s, uint32_t sbpp) {
    if (sbpp != 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        return;
    }
    int sa = s[3];
    int da = dbpp == 4 ? d[3] : 255;
    for (int k = 0; k < 3; ++k) d[k] = reference_blend_channel(s[k], d[k], sa, da);
    if (dbpp == 4) d[3] = uint8_t(sa + ((255 - sa) * da) / 255);
}

// The whole rectangle, source row i onto destination memory row
// dh - sh - y + i, column j onto x + j; pixels that land outside the
// destination are dropped.
inline void reference_blend_rect(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                                 const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                                 int32_t x, int32_t y) {
    uint64_t dst_stride = (uint64_t(dw) * dbpp + 3) & ~uint64_t(3);
    uint64_t src_stride = (uint64_t(sw) * sbpp + 3) & ~uint64_t(3);
    for (int64_t i = 0; i < sh; ++i) {
        int64_t row = int64_t(dh) - sh - y + i;
        if (row < 0 || row >= int64_t(dh)) continue;
        for (int64_t j = 0; j < sw; ++j) {
            int64_t column = int64_t(x) + j;
            if (column < 0 || column >= int64_t(dw)) continue;
            reference_blend_pixel(dst + uint64_t(row) * dst_stride + uint64_t(column) * dbpp, dbpp,
                                  src + uint64_t(i) * src_stride + uint64_t(j) * sbpp, sbpp);
        }
    }
}
