// PARTSUITE_ASSERT: in the sanitizer and fuzz builds a failed check names
// itself and aborts; in the others the condition is not even evaluated.
#include "common/checks.h"

#include <gtest/gtest.h>

namespace {

int evaluations = 0;

bool counted(bool value) {
    ++evaluations;
    return value;
}

#if defined(PARTSUITE_SANITIZED) && PARTSUITE_SANITIZED

TEST(Checks, FailedCheckPrintsItsConditionAndAborts) {
    EXPECT_DEATH(PARTSUITE_ASSERT(counted(2 + 2 == 5)), "checks_test.cpp:[0-9]+: check failed: counted\\(2 \\+ 2 == 5\\)");
}

TEST(Checks, PassedCheckEvaluatesOnceAndGoesOn) {
    evaluations = 0;
    PARTSUITE_ASSERT(counted(true));
    EXPECT_EQ(1, evaluations);
}

#else

TEST(Checks, ConditionIsNotEvaluated) {
    evaluations = 0;
    PARTSUITE_ASSERT(counted(false));
    EXPECT_EQ(0, evaluations);
}

#endif

}  // namespace
