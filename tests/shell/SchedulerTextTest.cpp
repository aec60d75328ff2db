/*
 * Checks the pure helpers behind the automatic-mode caption and countdown. LegendaAutomatico turns
 * a millisecond interval into an hh:mm:ss caption. TempoInicial gives the starting countdown value
 * in seconds, and PassoContagem moves it one tick on. TextoContagem formats a value with the
 * decimal separator of the current LC_NUMERIC locale, so those tests pin the locale with
 * LocaleGuard.
 */
#include "app/shell/SchedulerText.h"

#include <gtest/gtest.h>

#include <vector>

#include "../config/ConfigTestSupport.h"

namespace pdv {
namespace {

TEST(LegendaAutomatico, FormatsWholeSecondsAsHoursMinutesSeconds) {
    // Milliseconds are cut to whole seconds, so 999 gives 00:00:00 and 90500 gives 00:01:30. Hours
    // do not wrap at 24. 2147483647 ms is 596 h 31 min 23.647 s, shown as 596:31:23.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00:00"},          {999, "00:00:00"},        {60000, "00:01:00"},
        {90500, "00:01:30"},      {3599999, "00:59:59"},    {5400000, "01:30:00"},
        {86400000, "24:00:00"},   {360000000, "100:00:00"}, {2147483647, "596:31:23"}};
    for (const auto& [t, hms] : cases)
        EXPECT_EQ(LegendaAutomatico(t), std::string("Envio / Recebimento Automático a cada ") + hms)
            << t;
}

TEST(Contagem, StartsAtIntervalInSecondsNotRounded) {
    EXPECT_EQ(TempoInicial(60000), 60.0);
    EXPECT_EQ(TempoInicial(90500), 90.5);
    EXPECT_EQ(TempoInicial(0), 0.0);
}

// The values lbTempo shows over `ticks` ticks of the countdown timer.
std::vector<double> shown(std::int64_t t, int ticks) {
    std::vector<double> values;
    double tempo = TempoInicial(t);
    for (int i = 0; i < ticks; ++i) {
        values.push_back(tempo);
        tempo = PassoContagem(tempo, t);
    }
    return values;
}

// 60 down to 2 is 59 values. The 60th tick restarts at 60 and the 61st shows 59, proving that
// counting goes on after a restart.
TEST(Contagem, SixtySecondsCountsDownToTwoThenRestarts) {
    std::vector<double> expected;
    for (int v = 60; v >= 2; --v) expected.push_back(v);
    expected.push_back(60);
    expected.push_back(59);
    EXPECT_EQ(shown(60000, 61), expected);
}

TEST(Contagem, FractionalStartKeepsItsFraction) {
    std::vector<double> values = shown(90500, 91);
    EXPECT_EQ(values[0], 90.5);
    // Starting from 90.5, index 88 is 90.5 - 88 = 2.5, and index 90 is the restart.
    EXPECT_EQ(values[88], 2.5);
    EXPECT_EQ(values[89], 1.5);  // 1.5 is greater than 1, so it is still shown
    EXPECT_EQ(values[90], 90.5);
}

TEST(Contagem, ZeroIntervalShowsZeroEveryTick) {
    EXPECT_EQ(shown(0, 3), (std::vector<double>{0, 0, 0}));
}

// A 2 s interval restarts at once because 2 is already the floor. A 3 s interval alternates 3, 2,
// 3, 2.
TEST(Contagem, ShortIntervalsRestartEveryTick) {
    EXPECT_EQ(shown(2000, 3), (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(shown(3000, 4), (std::vector<double>{3, 2, 3, 2}));
}

TEST(TextoContagem, CLocale) {
    // LocaleGuard holds LC_NUMERIC at "C" for this scope only, so the decimal point is '.'.
    test::LocaleGuard guard(LC_NUMERIC, "C");
    const std::pair<double, const char*> cases[] = {
        {60, "60"}, {2, "2"}, {0, "0"}, {90.5, "90.5"}, {0.1, "0.1"}, {2147483.647, "2147483.647"}};
    for (const auto& [tempo, text] : cases)
        EXPECT_EQ(TextoContagem(tempo), std::string("Envio / Recebimento Automático ") + text);
}

TEST(TextoContagem, CommaDecimalLocale) {
    test::LocaleGuard guard(LC_NUMERIC, "pt_BR.UTF-8");
    // The guard reports whether the locale could be set, and the test is skipped on hosts without
    // pt_BR.
    if (!guard.ok()) GTEST_SKIP() << "locale pt_BR.UTF-8 not installed";
    EXPECT_EQ(TextoContagem(90.5), "Envio / Recebimento Automático 90,5");
    EXPECT_EQ(TextoContagem(60), "Envio / Recebimento Automático 60");
    EXPECT_EQ(TextoContagem(1234.5), "Envio / Recebimento Automático 1234,5");
}

TEST(TextoContagem, DriftAfterManyTicksIsNotShown) {
    test::LocaleGuard guard(LC_NUMERIC, "C");
    // 60123 ms starts at 60.123. Fifty steps of 1 should reach 10.123, but the repeated double
    // subtraction can leave tiny residue. The expected text shows that residue is not printed.
    double tempo = TempoInicial(60123);
    for (int i = 0; i < 50; ++i) tempo = PassoContagem(tempo, 60123);
    EXPECT_EQ(TextoContagem(tempo), "Envio / Recebimento Automático 10.123");
}

}  // namespace
}  // namespace pdv
