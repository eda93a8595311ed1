// The thermistor's resistance table: a 10 kOhm (at 25 °C) NTC read through the camera's ADC.
//
// One row per whole degree from -50 °C to 113 °C in rising order; the resistance falls with the
// temperature. The rows at -50, -40, ..., 20, 25, 30, ..., 100 and 113 °C are the part's data
// sheet values; the rows between them were generated once from a monotone curve through those
// points (a shape-preserving cubic of ln R over 1/T in kelvin, rounded to 0.1 Ohm), so that the
// table falls strictly from row to row and an ADC reading converts to one temperature.
#pragma once

#include <cstddef>
#include <cstdint>

struct ThermistorRow {
    int32_t iTemp;      // °C
    int32_t iReserved;  // keeps the resistance 8-byte aligned, as in the stored layout
    double dRes;        // kOhm
};

inline constexpr size_t kThermistorRows = 164;

// clang-format off
inline constexpr ThermistorRow ThermistorTable[kThermistorRows] = {
    {-50, 0, 505.7038}, {-49, 0, 479.9517}, {-48, 0, 456.0207}, {-47, 0, 433.6323},
    {-46, 0, 412.5535}, {-45, 0, 392.5893}, {-44, 0, 373.5771}, {-43, 0, 355.3825},
    {-42, 0, 337.8947}, {-41, 0, 321.0244}, {-40, 0, 304.7}, {-39, 0, 288.941},
    {-38, 0, 273.8134}, {-37, 0, 259.3233}, {-36, 0, 245.4713}, {-35, 0, 232.2534},
    {-34, 0, 219.6614}, {-33, 0, 207.6841}, {-32, 0, 196.3072}, {-31, 0, 185.5144},
    {-30, 0, 175.2876}, {-29, 0, 165.5367}, {-28, 0, 156.2033}, {-27, 0, 147.3088},
    {-26, 0, 138.8656}, {-25, 0, 130.8789}, {-24, 0, 123.3477}, {-23, 0, 116.2659},
    {-22, 0, 109.6237}, {-21, 0, 103.4081}, {-20, 0, 97.6037}, {-19, 0, 92.1592},
    {-18, 0, 87.0255}, {-17, 0, 82.1893}, {-16, 0, 77.6369}, {-15, 0, 73.3548},
    {-14, 0, 69.3295}, {-13, 0, 65.5476}, {-12, 0, 61.9962}, {-11, 0, 58.6626},
    {-10, 0, 55.5345}, {-9, 0, 52.5956}, {-8, 0, 49.8296}, {-7, 0, 47.2254},
    {-6, 0, 44.7727}, {-5, 0, 42.4619}, {-4, 0, 40.2839}, {-3, 0, 38.2305},
    {-2, 0, 36.2938}, {-1, 0, 34.4666}, {0, 0, 32.7421}, {1, 0, 31.1139},
    {2, 0, 29.576}, {3, 0, 28.123}, {4, 0, 26.7497}, {5, 0, 25.4513},
    {6, 0, 24.2233}, {7, 0, 23.0617}, {8, 0, 21.9624}, {9, 0, 20.9218},
    {10, 0, 19.9364}, {11, 0, 19.0029}, {12, 0, 18.1183}, {13, 0, 17.2798},
    {14, 0, 16.4847}, {15, 0, 15.7307}, {16, 0, 15.0154}, {17, 0, 14.3367},
    {18, 0, 13.6926}, {19, 0, 13.0811}, {20, 0, 12.5005}, {21, 0, 11.9488},
    {22, 0, 11.4242}, {23, 0, 10.9254}, {24, 0, 10.4511}, {25, 0, 10.0},
    {26, 0, 9.571}, {27, 0, 9.1627}, {28, 0, 8.774}, {29, 0, 8.4039},
    {30, 0, 8.0512}, {31, 0, 7.7152}, {32, 0, 7.3951}, {33, 0, 7.0901},
    {34, 0, 6.7993}, {35, 0, 6.522}, {36, 0, 6.2575}, {37, 0, 6.0052},
    {38, 0, 5.7644}, {39, 0, 5.5345}, {40, 0, 5.315}, {41, 0, 5.1053},
    {42, 0, 4.905}, {43, 0, 4.7136}, {44, 0, 4.5307}, {45, 0, 4.3558},
    {46, 0, 4.1886}, {47, 0, 4.0287}, {48, 0, 3.8757}, {49, 0, 3.7294},
    {50, 0, 3.5893}, {51, 0, 3.4552}, {52, 0, 3.3268}, {53, 0, 3.2039},
    {54, 0, 3.0861}, {55, 0, 2.9733}, {56, 0, 2.8651}, {57, 0, 2.7615},
    {58, 0, 2.6621}, {59, 0, 2.5669}, {60, 0, 2.4755}, {61, 0, 2.3879},
    {62, 0, 2.3038}, {63, 0, 2.223}, {64, 0, 2.1456}, {65, 0, 2.0712},
    {66, 0, 1.9998}, {67, 0, 1.9312}, {68, 0, 1.8653}, {69, 0, 1.8019},
    {70, 0, 1.7411}, {71, 0, 1.6826}, {72, 0, 1.6264}, {73, 0, 1.5723},
    {74, 0, 1.5203}, {75, 0, 1.4703}, {76, 0, 1.4222}, {77, 0, 1.3759},
    {78, 0, 1.3313}, {79, 0, 1.2884}, {80, 0, 1.2471}, {81, 0, 1.2073},
    {82, 0, 1.169}, {83, 0, 1.1321}, {84, 0, 1.0965}, {85, 0, 1.0623},
    {86, 0, 1.0293}, {87, 0, 0.9974}, {88, 0, 0.9667}, {89, 0, 0.9371},
    {90, 0, 0.9086}, {91, 0, 0.8811}, {92, 0, 0.8545}, {93, 0, 0.8289},
    {94, 0, 0.8042}, {95, 0, 0.7803}, {96, 0, 0.7572}, {97, 0, 0.735},
    {98, 0, 0.7135}, {99, 0, 0.6927}, {100, 0, 0.6727}, {101, 0, 0.6533},
    {102, 0, 0.6346}, {103, 0, 0.6165}, {104, 0, 0.599}, {105, 0, 0.5821},
    {106, 0, 0.5658}, {107, 0, 0.55}, {108, 0, 0.5347}, {109, 0, 0.5199},
    {110, 0, 0.5056}, {111, 0, 0.4917}, {112, 0, 0.4784}, {113, 0, 0.4654},
};
// clang-format on

constexpr int ThermistorMinTemp() {
    int t = ThermistorTable[0].iTemp;
    for (const ThermistorRow& r : ThermistorTable)
        t = r.iTemp < t ? r.iTemp : t;
    return t;
}

constexpr int ThermistorMaxTemp() {
    int t = ThermistorTable[0].iTemp;
    for (const ThermistorRow& r : ThermistorTable)
        t = r.iTemp > t ? r.iTemp : t;
    return t;
}

namespace thermistor_detail {
constexpr bool OneRowPerDegreeFalling() {
    for (size_t i = 1; i < kThermistorRows; ++i) {
        if (ThermistorTable[i].iTemp != ThermistorTable[i - 1].iTemp + 1)
            return false;
        if (!(ThermistorTable[i].dRes < ThermistorTable[i - 1].dRes))
            return false;
    }
    return true;
}
}  // namespace thermistor_detail

static_assert(ThermistorMinTemp() == -50 && ThermistorMaxTemp() == 113);
static_assert(thermistor_detail::OneRowPerDegreeFalling());
static_assert(ThermistorTable[75].iTemp == 25 && ThermistorTable[75].dRes == 10.0);
