#pragma once

#include "support/countingmemorymanager.h"

#include <gtest/gtest.h>

// Fixture that installs a counting memory manager for the length of one test, as the application
// run does for one host call, and checks that the test gave back every block it took.
class MemoryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(memory.liveBlocks(), 0u) << "blocks still allocated at the end of the test";
        EXPECT_EQ(memory.badFrees(), 0u) << "blocks freed twice or not ours";
    }

    CountingMemoryManager memory;
};
