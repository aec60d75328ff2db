/*
 * Checks that DataHoraPadrao formats a local time in the date and time form of the current LC_TIME
 * locale, and that CarimboDataHora turns that text into a stamp fit for a file name. Each locale
 * test sets LC_TIME through a guard and skips any locale that is not installed.
 */
#include "config/LocaleDateTime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "ConfigTestSupport.h"

namespace pdv {
namespace {

using pdv::HoraLocal;

TEST(DataHoraPadrao, PlainLocalesUseDayMonthYear) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        test::LocaleGuard guard(LC_TIME, name);
        // Skipping just this name keeps the other plain locales under test; GTEST_SKIP would end
        // the whole test.
        if (!guard.ok()) continue;  // C.UTF-8 is not everywhere
        EXPECT_EQ(DataHoraPadrao(HoraLocal(2026, 12, 13, 7, 44, 16)), "13/12/2026 07:44:16") << name;
        EXPECT_EQ(DataHoraPadrao(HoraLocal(2024, 2, 3, 23, 5, 9)), "03/02/2024 23:05:09") << name;
    }
}

TEST(DataHoraPadrao, BrazilianLocale) {
    test::LocaleGuard guard(LC_TIME, "pt_BR.UTF-8");
    if (!guard.ok()) GTEST_SKIP() << "locale pt_BR.UTF-8 not installed";
    EXPECT_EQ(DataHoraPadrao(HoraLocal(2023, 12, 11, 16, 42, 5)), "11/12/2023 16:42:05");
}

TEST(DataHoraPadrao, FollowsTheLocaleNotAFixedForm) {
    test::LocaleGuard guard(LC_TIME, "en_US.UTF-8");
    if (!guard.ok()) GTEST_SKIP() << "locale en_US.UTF-8 not installed";
    // The same instant comes out month/day/year with a 12-hour clock and AM, which shows the form
    // is taken from the locale.
    EXPECT_EQ(DataHoraPadrao(HoraLocal(2026, 12, 13, 7, 44, 16)), "12/13/2026 07:44:16 AM");
}

TEST(CarimboDataHora, ReplacesSeparators) {
    // Slashes and colons become dashes and blanks become underscores; other characters, such as
    // the dots in the third case, are kept.
    EXPECT_EQ(CarimboDataHora("11/12/2023 16:42:05"), "11-12-2023_16-42-05");
    EXPECT_EQ(CarimboDataHora("12/13/2026 07:44:16 AM"), "12-13-2026_07-44-16_AM");
    EXPECT_EQ(CarimboDataHora("2023.12.11 16.42.05"), "2023.12.11_16.42.05");
}

}  // namespace
}  // namespace pdv
