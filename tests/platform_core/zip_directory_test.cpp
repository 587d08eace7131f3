// The ZIP central-directory reader: entries and their kinds, shifted archives, damaged ones.

#include <gtest/gtest.h>

#include "platform/core/zip_directory.h"
#include "tests/support/zip_builder.h"

namespace hoist {
namespace {

TEST(ZipDirectory, ListsEntriesAndTheirKinds) {
    std::string zip = test::makeZip({{"CycleScroll.txt", "x"}, {"link", "/etc", true}});
    auto entries = platform::readZipDirectory(zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "CycleScroll.txt");
    EXPECT_FALSE((*entries)[0].symbolicLink);
    EXPECT_TRUE((*entries)[1].symbolicLink);

    // A stub in front of the archive moves every offset; the entries are still found.
    auto shifted = platform::readZipDirectory("#!/bin/sh stub\n" + zip);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->size(), 2u);

    std::string error;
    for (std::string bad : {std::string("not a zip at all"), std::string(), zip.substr(0, 40),
                            zip.substr(0, zip.size() - 30) + zip.substr(zip.size() - 22)}) {
        EXPECT_FALSE(platform::readZipDirectory(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace hoist
