// The output swing limit looked up from the highest expected frequency.
#include <gtest/gtest.h>

#include <cmath>

#include "design/swing_limit.hpp"

namespace {

using koru::DesignRecord;
using koru::look_up_swing_limit;

float limit_for(float f_high, float before = 0) {
    DesignRecord design;
    design.f_high = f_high;
    design.vout_max_pp = before;
    look_up_swing_limit(design);
    return design.vout_max_pp;
}

// The bands as the op-amp's data gives them: upper bound in hertz (included
// in the band) and the swing limit in volts peak-to-peak, as decimals.
struct Band {
    double f_bound;
    double limit;
};

constexpr Band bands[] = {
    {500000, 42},       {562500, 41},       {625000, 40},       {687500, 39},
    {750000, 38.5},     {812500, 37.6},     {875000, 36.7},     {1000000, 35},
    {2000000, 17.5},    {3000000, 13.125},  {4000000, 8.75},    {5000000, 7.656},
    {6000000, 6.562},   {7000000, 5.468},   {8000000, 4.375},   {9000000, 4.101},
    {10000000, 3.828},  {11000000, 3.554},  {12000000, 3.281},  {13000000, 3.007},
    {14000000, 2.734},  {15000000, 2.46},   {16000000, 2.187},  {17000000, 2.119},
    {18000000, 2.05},   {19000000, 1.982},  {20000000, 1.914},  {21000000, 1.854},
    {22000000, 1.777},  {23000000, 1.691},  {24000000, 1.64},   {25000000, 1.572},
    {26000000, 1.503},  {27000000, 1.435},  {28000000, 1.367},  {29000000, 1.298},
    {30000000, 1.23},   {31000000, 1.162},  {32000000, 1.093},  {36000000, 1.024},
    {40000000, 0.956},  {44000000, 0.887},  {48000000, 0.819},  {52000000, 0.751},
    {56000000, 0.683},  {60000000, 0.614},  {64000000, 0.546},  {72000000, 0.511},
    {80000000, 0.477},  {88000000, 0.443},  {96000000, 0.409},  {104000000, 0.375},
    {112000000, 0.341},
};

TEST(SwingLimit, EachBoundBelongsToItsBandAndTheNextFloatToTheNext) {
    constexpr std::size_t count = sizeof bands / sizeof bands[0];
    ASSERT_EQ(count, 53u);
    for (std::size_t i = 0; i < count; ++i) {
        const float bound = static_cast<float>(bands[i].f_bound);
        ASSERT_EQ(static_cast<double>(bound), bands[i].f_bound) << "bound not exact in single precision";
        const float limit = static_cast<float>(bands[i].limit);
        EXPECT_EQ(limit_for(bound), limit) << "at " << bands[i].f_bound << " Hz";
        // Just below the bound: still this band.
        EXPECT_EQ(limit_for(std::nextafter(bound, 0.0f)), limit) << "below " << bands[i].f_bound << " Hz";
        const float above = std::nextafter(bound, 1e30f);
        if (i + 1 < count)
            EXPECT_EQ(limit_for(above), static_cast<float>(bands[i + 1].limit))
                << "above " << bands[i].f_bound << " Hz";
        else
            EXPECT_EQ(limit_for(above, 7.25f), 7.25f) << "above the last band the limit is left alone";
    }
}

TEST(SwingLimit, NamedFrequencies) {
    struct Case {
        float f_high;
        float limit;
    };
    const Case cases[] = {
        {60.0f, 42.0f},
        {0.0f, 42.0f},
        {20000.0f, 42.0f},
        {500000.0f, 42.0f},
        {500000.03125f, 41.0f},
        {1000000.0f, 35.0f},
        {1000001.0f, 17.5f},
        {64000000.0f, 0.546f},
        {64000004.0f, 0.511f},
        {112000000.0f, 0.341f},
    };
    for (const Case& c : cases) EXPECT_EQ(limit_for(c.f_high), c.limit) << c.f_high;
    EXPECT_EQ(std::nextafter(500000.0f, 1e9f), 500000.03125f);
    EXPECT_EQ(std::nextafter(64000000.0f, 1e9f), 64000004.0f);
}

TEST(SwingLimit, AboveTheTableLeavesTheLimitUnchanged) {
    EXPECT_EQ(limit_for(112000008.0f), 0.0f);
    EXPECT_EQ(limit_for(1e30f, 3.5f), 3.5f);
}

}  // namespace
