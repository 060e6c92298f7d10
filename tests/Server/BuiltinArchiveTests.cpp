/*
 * Checks that the embedded image is whole 512-byte tar blocks, at least two, with the ustar magic
 * at offset 257.
 */
#include "BuiltinArchive.h"

#include <gtest/gtest.h>

#include <string>

TEST(BuiltinArchive, IsAUstarImageEmbeddedInTheProgram)
{
    const auto image = GetBuiltinArchive();
    ASSERT_GE(image.size(), 1024u);
    EXPECT_EQ(image.size() % 512, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 257, 5), "ustar");
}
