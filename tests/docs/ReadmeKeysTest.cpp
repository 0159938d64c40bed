// A settings file written by hand needs every Config key the settings editor writes: README
// must name each one as `KEY`, so a key added to a device page without a line in README fails
// here.
#include "TestFiles.h"
#include "settings/PageTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadmeTest, NamesEveryConfigKeyOfTheDevicePages) {
    const std::string Readme = test_files::ReadFile(TARVEX_README_PATH);
    ASSERT_FALSE(Readme.empty()) << "cannot read " << TARVEX_README_PATH;
    const auto Pages = DevicePageTable();
    ASSERT_FALSE(Pages.empty());
    std::string Missing;
    for (std::size_t Code = 0; Code < Pages.size(); ++Code) {
        for (const TControlSpec& Control : Pages[Code].Controls) {
            // In backticks, so that a key is not found inside a longer one.
            const std::string Named = "`" + std::string(Control.Key) + "`";
            if (Readme.find(Named) == std::string::npos) {
                Missing += "\n  " + Named + " of hardware type " + std::to_string(Code) + " (" +
                           Pages[Code].Name + ")";
            }
        }
    }
    EXPECT_TRUE(Missing.empty()) << TARVEX_README_PATH
                                 << " does not name these Config keys:" << Missing;
}

} // namespace
