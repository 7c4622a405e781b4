/*
 * Exercises the mover that gathers names of used part files during a run and moves the files below
 * a target directory at its end. Names go in through record(); the move happens in move_all() or,
 * failing that call, when the mover is destroyed, so several tests put it in an inner block and
 * check the disk after the brace. Names are relative to the current directory, hence the temporary
 * directory each test starts with.
 */
#include "partweld/consumed_part_mover.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/test_helpers.h"

namespace {

TEST(ConsumedPartMover, MovesEachRecordedFileBelowTheTargetKeepingItsPath) {
    scoped_temp_dir dir;
    make_directory("chara");
    write_file_text("arm+x12y40.png", "arm");
    write_file_text("chara/leg.bmp", "leg");
    write_file_text("unused.png", "unused");
    {
        consumed_part_mover mover("used");
        mover.record("./arm+x12y40.png");
        mover.record("chara/leg.bmp");
        mover.record("chara/leg.bmp");  // from another frame
        mover.record("./arm+x12y40.png");
        // Nothing moves while the run goes on.
        EXPECT_TRUE(file_exists("arm+x12y40.png"));
        EXPECT_FALSE(file_exists("used"));
    }
    EXPECT_EQ(read_file_text("used/arm+x12y40.png"), "arm");
    EXPECT_EQ(read_file_text("used/chara/leg.bmp"), "leg");
    EXPECT_FALSE(file_exists("arm+x12y40.png"));
    EXPECT_FALSE(file_exists("chara/leg.bmp"));
    EXPECT_TRUE(file_exists("unused.png"));
    // The target is created on demand, and so is chara below it, because the recorded path is
    // kept. The "./" prefix adds no level of its own.
    EXPECT_EQ(list_directory("used"), (std::vector<std::string>{"arm+x12y40.png", "chara"}));
}

TEST(ConsumedPartMover, NothingRecordedCreatesNothing) {
    scoped_temp_dir dir;
    { consumed_part_mover mover("used"); }
    EXPECT_FALSE(file_exists("used"));
}

TEST(ConsumedPartMover, NeverReplacesAFileAlreadyBelowTheTarget) {
    scoped_temp_dir dir;
    make_directory("used");
    write_file_text("used/a.png", "earlier run");
    write_file_text("a.png", "this run");
    write_file_text("b.png", "b");
    consumed_part_mover mover("used");
    mover.record("./a.png");
    mover.record("./gone.png");  // no longer there: skipped silently
    mover.record("./b.png");
    // Called explicitly because the mover is still alive at the checks. The taken name and the
    // missing file must not stop the loop: b.png, recorded last, still has to arrive.
    mover.move_all();
    EXPECT_EQ(read_file_text("used/a.png"), "earlier run");
    EXPECT_EQ(read_file_text("a.png"), "this run");
    EXPECT_EQ(read_file_text("used/b.png"), "b");
}

TEST(ConsumedPartMover, NamesReachingOutsideTheCurrentDirectoryAreLeftAlone) {
    scoped_temp_dir dir;
    make_directory("inner");
    write_file_text("outside.png", "outside");
    std::string absolute = dir.path() + "/outside.png";
    ASSERT_EQ(chdir("inner"), 0);
    {
        consumed_part_mover mover("used");
        mover.record("../outside.png");
        // With backslashes as separators this goes down one level and up two, ending at
        // ../outside.png, so checking only for a leading ".." would not catch it.
        mover.record("sub\\..\\..\\outside.png");
        mover.record(sys_path::as_given(absolute));
    }
    // Back to the directory that holds inner, since the names checked below are relative to it.
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(read_file_text("outside.png"), "outside");
    EXPECT_FALSE(file_exists("inner/used"));
}

TEST(ConsumedPartMover, MovesOnlyOnceAndNotWhileAFatalEndUnwinds) {
    scoped_temp_dir dir;
    write_file_text("a.png", "a");
    try {
        consumed_part_mover mover("used");
        mover.record("./a.png");
        // Unwinding destroys the mover before the handler runs, so its destructor has to tell this
        // exit from a normal one.
        throw std::runtime_error("fatal end");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(file_exists("a.png"));
    EXPECT_FALSE(file_exists("used"));

    consumed_part_mover mover("used");
    mover.record("./a.png");
    mover.move_all();
    // The emptied record is what makes the second move_all() below do nothing.
    EXPECT_TRUE(mover.recorded().empty());
    EXPECT_TRUE(file_exists("used/a.png"));
    // A file of the same name appearing later is not moved by a second call.
    write_file_text("a.png", "new");
    mover.move_all();
    EXPECT_EQ(read_file_text("a.png"), "new");
}

}  // namespace
