// Wine's case rule for file names, on the names whose letters Wine pairs one way and other rules
// another (WineCaseRows.h says what Wine did).
#include <gtest/gtest.h>

#include <string>

#include "WineCaseRows.h"
#include "desktop/WineNames.h"

namespace {

TEST(WineCase, NamesAreTheSameExactlyWhereWineTakesThemForTheSame) {
    for (const desktoptest::WineCaseRow& row : desktoptest::kWineCaseRows) {
        EXPECT_EQ(desktop::EqualIgnoringWineCase(row.onDisk, row.asked), row.same)
            << row.onDisk << " / " << row.asked;
        EXPECT_EQ(desktop::EqualIgnoringWineCase(row.asked, row.onDisk), row.same)
            << row.asked << " / " << row.onDisk;
    }
}

}  // namespace
