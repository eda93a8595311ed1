// Temperature sources: decoders of the digital, TMP451-style and thermistor readings, the
// thermistor table and its conversion, the choice of source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "camera/core/object/ThermistorTable.h"
#include "core3_fixture.h"
#include "platform/usb/usb.h"

using core3test::EmuCamera;
using core3test::PlainCam;

namespace {

// A bus with one camera whose controller answers the temperature requests with scripted bytes,
// so that every decoder case can be set exactly.
class ScriptedLink : public plat::usb::DeviceLink {
public:
    struct Answers {
        std::mutex m;
        std::map<uint8_t, std::vector<uint8_t>> in;  // request code -> bytes
        bool fail = false;
    };
    ScriptedLink(plat::usb::DeviceInfo info, std::shared_ptr<Answers> a)
        : info_(std::move(info)), a_(std::move(a)) {}
    plat::usb::DeviceInfo Info() const override { return info_; }
    bool Connected() const override { return true; }
    bool Control(plat::usb::Direction dir, uint8_t request, uint16_t, uint16_t, uint8_t* data,
                 uint32_t* len, uint32_t) override {
        std::lock_guard<std::mutex> g(a_->m);
        if (a_->fail)
            return false;
        if (dir == plat::usb::Direction::In && data != nullptr && len != nullptr) {
            auto it = a_->in.find(request);
            const uint32_t n = it == a_->in.end() ? 0 : std::min<uint32_t>(*len, it->second.size());
            if (n > 0)
                std::memcpy(data, it->second.data(), n);
            *len = n;
        }
        return true;
    }
    uint32_t BulkMaxPacket() const override { return 1024; }
    void SubmitBulkIn(std::shared_ptr<plat::usb::BulkRequest> req) override {
        req->Complete(false, 0, plat::usb::kErrorFailed);
    }
    void AbortBulkIn() override {}
    bool ResetBulkIn() override { return true; }
    bool ResetDevice() override { return true; }
    bool CyclePort() override { return true; }

private:
    plat::usb::DeviceInfo info_;
    std::shared_ptr<Answers> a_;
};

class ScriptedBackend : public plat::usb::Backend {
public:
    ScriptedBackend(uint16_t pid, std::shared_ptr<ScriptedLink::Answers> a) : a_(std::move(a)) {
        info_.path = "scripted-camera";
        info_.location = "port-1";
        info_.vid = plat::identity::kVendorId;
        info_.pid = pid;
    }
    std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid&) override { return {info_}; }
    std::unique_ptr<plat::usb::DeviceLink> Open(const std::string& path) override {
        if (path != info_.path)
            return nullptr;
        return std::make_unique<ScriptedLink>(info_, a_);
    }

private:
    plat::usb::DeviceInfo info_;
    std::shared_ptr<ScriptedLink::Answers> a_;
};

class ScriptedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        answers_ = std::make_shared<ScriptedLink::Answers>();
        plat::usb::SetBackend(
            std::make_shared<ScriptedBackend>(static_cast<uint16_t>(cam_.iPID), answers_));
        ASSERT_TRUE(cam_.OpenCamera(1));
    }
    void TearDown() override {
        cam_.CloseCamera();
        plat::usb::SetBackend(nullptr);
    }
    void Answer(uint8_t code, uint8_t b0, uint8_t b1) {
        std::lock_guard<std::mutex> g(answers_->m);
        answers_->in[code] = {b0, b1};
    }
    void Fail(bool on) {
        std::lock_guard<std::mutex> g(answers_->m);
        answers_->fail = on;
    }

    kyrtest::TempSettingsDir settings_;
    PlainCam cam_{"CCameraSFluvVyr"};
    std::shared_ptr<ScriptedLink::Answers> answers_;
};

struct ByteCase {
    uint8_t b0, b1;
    float expected;  // NAN: the previous value stays
};

TEST_F(ScriptedCamera, DigitalSensorDecoding) {
    const ByteCase cases[] = {
        {0x90, 0x01, 1.5625f},    // raw 0x019
        {0xF0, 0xFF, -0.0625f},   // raw 0xFFF
        {0x00, 0x00, NAN},        // no conversion yet
        {0x00, 0x80, -128.0f},    // raw 0x800, the most negative
        {0xF0, 0x7F, 127.9375f},  // raw 0x7FF
        {0x0F, 0x01, 1.0f},       // the low nibble of b0 is not part of the value
    };
    float previous = 42.0f;
    cam_.fTemperature = previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.b0) << " " << int(c.b1));
        Answer(REQ_GET_TEMP, c.b0, c.b1);
        const float t = cam_.GetDigitalTemp();
        const float want = std::isnan(c.expected) ? previous : c.expected;
        EXPECT_FLOAT_EQ(t, want);
        EXPECT_FLOAT_EQ(cam_.fTemperature.load(), want);
        previous = want;
    }
    Fail(true);
    EXPECT_FLOAT_EQ(cam_.GetDigitalTemp(), previous);
}

TEST_F(ScriptedCamera, Tmp451Decoding) {
    Answer(REQ_GET_TEMP, 8, 30);
    EXPECT_FLOAT_EQ(cam_.GetTMP451Temp(), 30.5f);
    Answer(REQ_GET_TEMP, 15, 0);
    EXPECT_FLOAT_EQ(cam_.GetTMP451Temp(), 0.9375f);
    Fail(true);
    EXPECT_FLOAT_EQ(cam_.GetTMP451Temp(), 0.9375f);
}

TEST_F(ScriptedCamera, ThermistorDecoding) {
    // 12-bit: b1 x 16 + b0 / 16. 2048 is half the range: 10 kOhm, 25 °C.
    Answer(REQ_GET_THERMISTOR, 0x00, 0x80);
    EXPECT_FLOAT_EQ(cam_.GetThermistorTemp12(), 25.0f);
    // 8-bit: the same packing cut to its low eight bits: 0x180 -> 0x80 = 128 of 256, 25 °C.
    cam_.fThermistorTemp = 0.0f;
    Answer(REQ_GET_THERMISTOR, 0x00, 0x18);
    EXPECT_FLOAT_EQ(cam_.GetThermistorTemp8(), 25.0f);
    // Zero: no resistance, no row: the last good value.
    Answer(REQ_GET_THERMISTOR, 0x00, 0x00);
    EXPECT_FLOAT_EQ(cam_.GetThermistorTemp12(), 25.0f);
    EXPECT_FLOAT_EQ(cam_.GetThermistorTemp8(), 25.0f);
    // A failed request leaves zeroed bytes: the last good value too.
    Answer(REQ_GET_THERMISTOR, 0x00, 0x40);
    Fail(true);
    EXPECT_FLOAT_EQ(cam_.GetThermistorTemp12(), 25.0f);
}

TEST_F(ScriptedCamera, SourceChoice) {
    Answer(REQ_GET_TEMP, 0x90, 0x01);        // digital 1.5625, TMP451 144 / 16 + 1
    Answer(REQ_GET_THERMISTOR, 0x00, 0x80);  // 12-bit 25 °C; 8-bit: 0x800 & 0xFF = 0: no row
    cam_.sensorTemp = -7.5f;
    const std::pair<int, float> cases[] = {
        {0, 1.5625f}, {2, 25.0f}, {1, 25.0f}, {3, 10.0f}, {4, -7.5f}, {9, 1.5625f}, {-1, 1.5625f},
    };
    for (const auto& [source, want] : cases) {
        SCOPED_TRACE(source);
        cam_.iTempSource = source;
        EXPECT_FLOAT_EQ(cam_.GetTemperature(), want);
        EXPECT_FLOAT_EQ(cam_.fTemperature.load(), want);
    }
}

TEST(TemperatureClosed, ReadersKeepTheLastValueOnAClosedDevice) {
    PlainCam cam;
    cam.fTemperature = 3.25f;
    for (int s : {0, 3}) {
        cam.iTempSource = s;
        EXPECT_FLOAT_EQ(cam.GetTemperature(), 3.25f);
    }
    cam.iTempSource = 2;
    EXPECT_FLOAT_EQ(cam.GetTemperature(), 0.0f);  // a thermistor never read is 0
}

// ---------------------------------------------------------------------------------------------
// Thermistor table and conversion

TEST(ThermistorTable, ListedRowsAndASmoothFallingNtcCurve) {
    const std::pair<int, double> listed[] = {
        {-50, 505.7038}, {-40, 304.7},  {-30, 175.2876}, {-20, 97.6037}, {-10, 55.5345},
        {0, 32.7421},    {10, 19.9364}, {20, 12.5005},   {25, 10.0},     {30, 8.0512},
        {40, 5.315},     {50, 3.5893},  {60, 2.4755},    {70, 1.7411},   {80, 1.2471},
        {90, 0.9086},    {100, 0.6727}, {113, 0.4654},
    };
    for (const auto& [t, r] : listed) {
        EXPECT_EQ(ThermistorTable[t + 50].iTemp, t);
        EXPECT_DOUBLE_EQ(ThermistorTable[t + 50].dRes, r) << t;
    }
    // Per degree the resistance falls by a few percent, and that rate itself changes smoothly
    // (no kink where the generated rows meet the listed ones).
    double prevStep = 0;
    for (size_t i = 1; i < kThermistorRows; ++i) {
        const double step = std::log(ThermistorTable[i - 1].dRes / ThermistorTable[i].dRes);
        EXPECT_GT(step, 0.02) << ThermistorTable[i].iTemp;
        EXPECT_LT(step, 0.07) << ThermistorTable[i].iTemp;
        if (i > 1) {
            EXPECT_LT(std::fabs(step - prevStep), 0.003) << ThermistorTable[i].iTemp;
        }
        prevStep = step;
    }
    PlainCam cam;
    EXPECT_EQ(cam.iThermMinTemp, -50);
    EXPECT_EQ(cam.iThermMaxTemp, 113);
}

TEST(ThermistorConversion, MonotoneOverEveryAdcValue) {
    PlainCam cam;
    // 12-bit: a larger reading is a larger resistance and so a lower temperature. Readings outside
    // the table keep the last good temperature.
    float prev = 1000.0f;
    int inside = 0;
    for (int a = 1; a < 4096; ++a) {
        const float before = cam.fThermistorTemp.load();
        const float t = cam.ADC12ToTemp(a);
        const double r = 10.0 * a / (4096 - a);
        if (r < ThermistorTable[kThermistorRows - 1].dRes || r > ThermistorTable[0].dRes) {
            EXPECT_FLOAT_EQ(t, before) << a;
            continue;
        }
        ++inside;
        EXPECT_GE(t, -50.0f);
        EXPECT_LE(t, 113.0f);
        EXPECT_LE(t, prev) << a;
        prev = t;
    }
    EXPECT_GT(inside, 3500);
    // Exactly on a row: that row's temperature.
    EXPECT_FLOAT_EQ(cam.ADC12ToTemp(2048), 25.0f);
    EXPECT_FLOAT_EQ(cam.ADC8ToTemp(128), 25.0f);
    // Between rows: linear in the resistance between the two rows around it.
    const float t = cam.ADC12ToTemp(1000);  // R = 3.2300 kOhm
    double lo = 0;
    for (size_t i = 1; i < kThermistorRows; ++i) {
        if (ThermistorTable[i].dRes <= 3.2300 && ThermistorTable[i - 1].dRes >= 3.2300) {
            lo = ThermistorTable[i - 1].iTemp;
            break;
        }
    }
    EXPECT_GT(t, lo);
    EXPECT_LT(t, lo + 1.0);
    // Impossible readings: the last good temperature.
    cam.fThermistorTemp = 21.0f;
    for (int a : {0, 4096, 5000, -3})
        EXPECT_FLOAT_EQ(cam.ADC12ToTemp(a), 21.0f) << a;
    for (int a : {0, 256, -1})
        EXPECT_FLOAT_EQ(cam.ADC8ToTemp(a), 21.0f) << a;
}

// ---------------------------------------------------------------------------------------------
// On the emulated camera, through the exports

TEST(TemperatureEmulated, ControlReportsTenthsOfTheSensorTemperature) {
    EmuCamera<CCameraBase> cam("FluvVyr");
    ASSERT_TRUE(cam.Opened());
    cam.Cam().CapFlags[CAP_TEMPERATURE] = true;  // a camera that lists its thermometer
    int32_t value = 0;
    KYR_BOOL isAuto = KYR_TRUE;
    ASSERT_EQ(KYRGetControlValue(cam.Id(), KYR_CTRL_TEMPERATURE, &value, &isAuto), KYR_SUCCESS);
    // The sensor reads in sixteenths of a degree; the control gives truncated tenths.
    EXPECT_NEAR(value, cam.Emu().Temperature() * 10.0f, 1.0f);
    EXPECT_EQ(isAuto, KYR_FALSE);
}

}  // namespace
