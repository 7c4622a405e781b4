#include "packjoin/edited_files.h"

#include <cstdio>
#include <map>
#include <set>

#include "common/fatal.h"
#include "common/message_text.h"
#include "common/platform/directory_listing.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"

namespace {

// Whether a regular file stands in dir under the name the entry is written
// as; the name it is listed under, when it is at the top of dir, goes into
// used.
bool found_file(const sys_path& dir, const surveyed_entry& entry, std::set<std::string>& used,
                sys_path* found = nullptr) {
    const sys_path file =
        platform::below(dir, data_name(entry.written_name), platform::name_use::existing);
    if (!platform::can_open_read(file)) return false;
    // Listed as it is named or, where names are found whatever their letter
    // case, as the system holds it.
    if (separator_positions(data_name(entry.written_name)).empty()) {
        std::string held;
        used.insert(platform::held_under_another_name(file, held) ? held : file.file_name());
    }
    if (found) *found = file;
    return true;
}

// The entry's file as the system will hold it: on Windows two names that
// differ only in ASCII letter case, or that are written under one mapped
// name, are one file.
std::string file_key(const std::string& written_name) {
    std::string key =
        platform::below(sys_path(), data_name(written_name), platform::name_use::created).os();
#ifdef _WIN32
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
#endif
    return key;
}

}  // namespace

std::vector<std::string> list_edited_files(const sys_path& dir) {
    std::vector<std::string> listed;
    if (!platform::list_regular_files(dir, listed))
        fatal_error("Could not open %s (%s)\n", shown_in_message(dir).c_str(),
                    platform::error_text(platform::errno_value()).c_str());
    return listed;
}

std::vector<edit_match> match_edited_files(const sys_path& archive, const sys_path& dir,
                                           const std::vector<std::string>& listed,
                                           const std::vector<surveyed_entry>& entries,
                                           size_t& reported) {
    std::map<std::string, size_t> writers;  // entries written under each name
    for (const surveyed_entry& entry : entries)
        if (entry.reading.kind != entry_kind::damaged) ++writers[file_key(entry.written_name)];

    std::vector<edit_match> matches;
    std::set<std::string> used;  // listed names that some entry is written as
    std::set<std::string> said_ambiguous;
    for (size_t i = 0; i < entries.size(); ++i) {
        const surveyed_entry& entry = entries[i];
        if (entry.reading.kind == entry_kind::damaged) {
            std::fprintf(stderr, "%s: entry %s: %s, kept\n", shown_in_message(archive).c_str(),
                         shown_in_message(entry.name).c_str(), entry.reading.damage);
            ++reported;
            // A file under its name is no stray: the damage has been said.
            if (!is_unsafe_name(entry.written_name)) found_file(dir, entry, used);
            continue;
        }
        sys_path file;
        if (!found_file(dir, entry, used, &file)) continue;
        const std::string key = file_key(entry.written_name);
        if (writers[key] > 1) {
            if (said_ambiguous.insert(key).second) {
                std::fprintf(stderr,
                             "%s: %zu entries of the archive are written under this name, "
                             "none replaced\n",
                             shown_in_message(file).c_str(), writers[key]);
                ++reported;
            }
            continue;
        }
        matches.push_back({i, file});
    }
    for (const std::string& name : listed) {
        if (used.count(name)) continue;
        std::fprintf(stderr, "%s: no entry of the archive has this name, not used\n",
                     shown_in_message(dir.child(name, name)).c_str());
        ++reported;
    }
    return matches;
}
