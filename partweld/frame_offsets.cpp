/*
 * Turns frame placements into a tab-separated table and saves it. placement_of makes one record
 * per frame, frame_offsets_text turns a list of them into text in the list's order, and
 * write_frame_offsets builds that text in memory before it opens the output.
 */
#include "partweld/frame_offsets.h"

#include "common/message_text.h"
#include "common/path_helpers.h"

frame_placement placement_of(const frame_shown& shown, const std::string& file,
                             uint32_t frame_width, uint32_t frame_height) {
    frame_placement placed;
    placed.file = file;
    placed.frame_width = frame_width;
    placed.frame_height = frame_height;
    placed.x = shown.x;
    placed.y = shown.y;
    placed.width = uint32_t(shown.width);
    placed.height = uint32_t(shown.height);
    return placed;
}

std::string frame_offsets_text(const std::vector<frame_placement>& frames) {
    // Seven column names in the order of the values appended below; a column added or moved here
    // needs the same change there.
    std::string text = "file\tx\ty\twidth\theight\tframe_width\tframe_height\n";
    for (const frame_placement& f : frames)
        // Shown as messages show names: what a terminal or script reads as
        // the file's name on disk, and one line per frame whatever it holds.
        text += shown_in_message(f.file) + format_string("\t%lld\t%lld\t%u\t%u\t%u\t%u\n",
                                       static_cast<long long>(f.x), static_cast<long long>(f.y),
                                       f.width, f.height, f.frame_width, f.frame_height);
    return text;
}

output_status write_frame_offsets(const sys_path& path,
                                  const std::vector<frame_placement>& frames) {
    const std::string text = frame_offsets_text(frames);
    output_file out(path);
    out.write(text.data(), text.size());
    // The caller learns how the write went from the status commit returns.
    return out.commit();
}
