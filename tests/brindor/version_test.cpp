// The exported version text.
#include <gtest/gtest.h>

#include <cstring>

#include "brindor/version.h"

TEST(Version, IsTheReleaseText) { EXPECT_STREQ(brindor::version(), "5.0.0.0"); }
