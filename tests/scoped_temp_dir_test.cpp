// The tests' scratch directory: whatever a test leaves in it goes with it,
// however deep, and nothing outside it goes too.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

TEST(ScopedTempDir, IsTheCurrentDirectoryAndGoesWithItsContents) {
    std::string made;
    {
        scoped_temp_dir dir;
        made = dir.path();
        ASSERT_TRUE(is_directory(made));
        write_file_text("top.txt", "x");
        ASSERT_TRUE(make_directory("sub"));
        ASSERT_TRUE(make_directory("sub/inner"));
        write_file_text("sub/inner/deep.txt", "y");
        EXPECT_EQ("x", read_file_text(made + "/top.txt"));
    }
    EXPECT_FALSE(file_exists(made));
}

TEST(ScopedTempDir, RemovesATreeWhosePathsAreLongerThanTheSystemTakes) {
    SKIP_UNLESS_POSIX("path limit of 4096 bytes (long paths work there)");
#ifndef _WIN32
    std::string made;
    {
        scoped_temp_dir dir;
        made = dir.path();
        // 30 levels of 200 bytes: the deepest file lies more than 6000
        // bytes below the scratch directory, each level made from the one
        // above it.
        const std::string level(200, 'd');
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(make_directory(level));
            ASSERT_EQ(0, chdir(level.c_str()));
        }
        write_file_text("deepest.txt", "z");
        ASSERT_EQ(0, chdir(made.c_str()));
    }
    EXPECT_FALSE(file_exists(made));
#endif
}

TEST(ScopedTempDir, RemovesLinksButNothingTheyPointTo) {
    SKIP_UNLESS_POSIX("symbolic links made by any user");
#ifndef _WIN32
    scoped_temp_dir outside;
    write_file_text("kept.txt", "kept");
    ASSERT_TRUE(make_directory("kept_dir"));
    write_file_text("kept_dir/inner.txt", "inner");
    std::string made;
    {
        scoped_temp_dir dir;
        made = dir.path();
        ASSERT_EQ(0, symlink((outside.path() + "/kept_dir").c_str(), "dir_link"));
        ASSERT_EQ(0, symlink((outside.path() + "/kept.txt").c_str(), "file_link"));
        ASSERT_TRUE(make_directory("sub"));
        ASSERT_EQ(0, symlink((outside.path() + "/kept_dir").c_str(), "sub/dir_link"));
    }
    EXPECT_FALSE(file_exists(made));
    EXPECT_EQ("kept", read_file_text("kept.txt"));
    EXPECT_EQ(names{"inner.txt"}, list_directory("kept_dir"));
    EXPECT_EQ("inner", read_file_text("kept_dir/inner.txt"));
#endif
}

}  // namespace
