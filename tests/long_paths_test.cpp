// Long paths on Windows: files whose full path, the current directory
// included, is beyond the system's limit of 260 characters although the name
// the program was given is short; and the application manifest that each
// program carries (longPathAware, asInvoker). Linux has no such limit and its
// programs no manifest, so everything here is the Windows build's.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <string>

#include "common/platform/platform.h"
#include "packsplit/packsplit_run.h"
#include "support/sample_archive.h"
#include "support/test_helpers.h"

namespace {

std::wstring wide_of(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring current_directory() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// How long the current directory that the tests make is: about as deep as
// one may be where long paths are not enabled (the current directory stays
// below 260 characters, a directory that is created below 248).
constexpr size_t deep_length = 230;

// Makes and enters directories of 100-character names below the current
// directory (the last one shorter) until the current directory is
// deep_length characters long (or one more). Returns its full name, "" when
// that failed.
std::wstring enter_deep_directory() {
    std::wstring cwd = current_directory();
    while (!cwd.empty() && cwd.size() < deep_length) {
        // A separator and at least one character more.
        const size_t room = deep_length - cwd.size();
        const std::wstring component(room < 2 ? 1 : std::min<size_t>(100, room - 1), L'd');
        if (!CreateDirectoryW(component.c_str(), nullptr) || !SetCurrentDirectoryW(component.c_str()))
            return std::wstring();
        cwd = current_directory();
    }
    return cwd;
}

const std::string sample_path = std::string(SOURCE_DIR) + "/examples/archive/sample.dat";

// Every name the tests give is short; the full names below the deep current
// directory are not. Sent to the system in the short form, as a rule that
// looked at the given name's length alone would send them, they are refused
// by Windows beyond 260 characters.
TEST(LongPaths, PacksplitReadsAndWritesBelowADeepCurrentDirectory) {
    scoped_temp_dir dir;
    const std::wstring deep_wide = enter_deep_directory();
    ASSERT_GE(deep_wide.size(), deep_length);
    const std::string deep = utf8_of(deep_wide);
    const std::string archive = std::string(96, 'a') + ".dat";
    const std::string output_dir = std::string(100, 'o');
    ASSERT_GT(deep_wide.size() + 1 + archive.size(), 260u);
    // The helpers take the full name, which they hand over in the long form.
    write_file_bytes(deep + "/" + archive, read_file_bytes(sample_path));

    run_result r = run_in_process(run_packsplit, {"packsplit", "-o", output_dir, archive});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    for (const sample_output& output : sample_archive_outputs()) {
        const std::string written = deep + "/" + output_dir + "/" + output.file;
        ASSERT_TRUE(file_exists(written)) << output.file;
        EXPECT_EQ(output.content, read_file_bytes(written)) << output.file;
    }
}

TEST(LongPaths, PlatformCallsReachFilesBelowADeepCurrentDirectory) {
    scoped_temp_dir dir;
    const std::wstring deep_wide = enter_deep_directory();
    ASSERT_GE(deep_wide.size(), deep_length);
    const std::string deep = utf8_of(deep_wide);
    const std::string sub = std::string(100, 's');
    const std::string leaf = std::string(100, 'f') + ".bin";
    const std::string moved_leaf = std::string(100, 'm') + ".bin";
    const sys_path name = sys_path::as_given(sub + "/" + leaf);
    const sys_path moved = sys_path::as_given(sub + "/" + moved_leaf);
    ASSERT_GT(deep_wide.size() + 1 + name.os().size(), 260u);

    ASSERT_TRUE(platform::make_directory(sys_path::as_given(sub)));
    EXPECT_TRUE(platform::is_directory(sys_path::as_given(sub)));
    const int fd = platform::create_new(name);
    ASSERT_GE(fd, 0) << platform::error_text(platform::errno_value());
    ASSERT_TRUE(platform::write_fully(fd, "deep", 4));
    ASSERT_TRUE(platform::close_checked(fd));
    EXPECT_EQ("deep", read_file_text(deep + "/" + name.os()));
    {
        platform::scoped_file in(platform::open_read(name));
        ASSERT_GE(in.fd(), 0) << platform::error_text(platform::errno_value());
        char text[8];
        ASSERT_EQ(4, platform::read_fully(in.fd(), text, sizeof text));
        EXPECT_EQ("deep", std::string(text, 4));
    }
    ASSERT_TRUE(platform::rename_no_replace(name, moved));
    EXPECT_FALSE(platform::exists(name));
    platform::listed_name found;
    ASSERT_TRUE(platform::find_first_match(sys_path::as_given(sub), "MMM", true, found));
    EXPECT_EQ(moved_leaf, found.name);
    platform::remove_file(moved);
    EXPECT_FALSE(platform::exists(moved));
    platform::remove_empty_directory(sys_path::as_given(sub));
    EXPECT_FALSE(platform::exists(sys_path::as_given(sub)));
}

// The manifest as the system reads it from each program: the activation
// context made from the program's manifest resource, its longPathAware
// setting and the rights it asks for.
TEST(ProgramManifest, EachProgramIsLongPathAwareAndRunsAsInvoker) {
    for (const char* tool : {"packsplit", "partweld", "deltaweld", "packjoin"}) {
        std::wstring wide = wide_of(tool_path(tool));
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = wide.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);  // the manifest the loader reads
        HANDLE context = CreateActCtxW(&request);
        ASSERT_NE(INVALID_HANDLE_VALUE, context) << tool << ": no manifest (error " << GetLastError() << ")";

        wchar_t setting[16] = L"";
        SIZE_T length = 0;
        EXPECT_TRUE(QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                         L"longPathAware", setting, 16, &length))
            << tool;
        EXPECT_EQ(std::wstring(L"true"), setting) << tool;

        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run_level,
                                 sizeof run_level, nullptr))
            << tool;
        EXPECT_EQ(ACTCTX_RUN_LEVEL_AS_INVOKER, run_level.RunLevel) << tool;
        ReleaseActCtx(context);
    }
}

}  // namespace
#endif
