#include "paths.hpp"

#include <gtest/gtest.h>

TEST(Join, KeepsOneSeparator) {
    EXPECT_EQ(shell::join("/Users/u", "POSMEL Assets"), "/Users/u/POSMEL Assets");
    EXPECT_EQ(shell::join("/Users/u/", "POSMEL Assets"), "/Users/u/POSMEL Assets");
}
