// Decoding the ISpin sensor's register blocks: two-register values with the
// low-order word first, the quality code's texts, the sample header.
#include <gtest/gtest.h>

#include <QLocale>
#include <array>
#include <limits>
#include <vector>

#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "ispin_wire.h"
#include "sensors/ispin/ispin_link.h"
#include "sensors/ispin/ispin_routine.h"

namespace st {
namespace {

using Work = std::array<uint16_t, kIspinWorkRegisterCount>;

void put32(Work& regs, size_t k, uint32_t value) {
    regs[k] = static_cast<uint16_t>(value & 0xFFFF);
    regs[k + 1] = static_cast<uint16_t>(value >> 16);
}

TEST(IspinWorkDecode, QualityCodeDigitsGiveTheThreeTexts) {
    struct Row {
        int32_t qc;
        const char* rotor;
        const char* accelerometer;
        const char* sensor_path;
    };
    const Row rows[] = {
        {0, "Rotor speed ok", "No fail of accelerometer sensor", "No fail of sensor path"},
        {1, "Rotor speed slow", "No fail of accelerometer sensor", "No fail of sensor path"},
        {12, "", "Failure of accelerometer sensor 1", "No fail of sensor path"},
        {710, "Rotor speed ok", "Failure of accelerometer sensor 1", "Failure of sensor path all sensors"},
        {8, "", "No fail of accelerometer sensor", "No fail of sensor path"},
        {420, "Rotor speed ok", "Failure of accelerometer sensor 2", "Failure of sensor path 3"},
        {531, "Rotor speed slow", "Failure of accelerometer sensor 1 and 2", "Failure of sensor path 1 and 3"},
        {640, "Rotor speed ok", "Failure of accelerometer sensor 3", "Failure of sensor path 2 and 3"},
        {1850, "Rotor speed ok", "Failure of accelerometer sensor 1 and 3", ""},  // hundreds digit 8
        {-10, "", "", ""},
    };
    for (const auto& r : rows) {
        Work regs{};
        put32(regs, 57, static_cast<uint32_t>(r.qc));
        const IspinWorkData d = ispin_decode_work_data(regs);
        EXPECT_TRUE(d.decoded);
        EXPECT_EQ(d.quality_code, r.qc);
        EXPECT_EQ(d.rotor_speed_text, r.rotor) << "QC " << r.qc;
        EXPECT_EQ(d.accelerometer_text, r.accelerometer) << "QC " << r.qc;
        EXPECT_EQ(d.sensor_path_text, r.sensor_path) << "QC " << r.qc;
    }
}

TEST(IspinWorkDecode, SignedHundredthsLowWordFirst) {
    Work regs{};
    regs[1] = 0xFFF6;  // -10
    regs[2] = 0xFFFF;
    put32(regs, 3, 100000);  // spans both words: 0x000186A0
    put32(regs, 5, static_cast<uint32_t>(-150));
    put32(regs, 7, 325);
    put32(regs, 9, 1075);
    put32(regs, 11, static_cast<uint32_t>(-125));
    put32(regs, 25, static_cast<uint32_t>(INT32_MIN));
    put32(regs, 47, 12345);
    put32(regs, 49, 72000);
    // heaters are on only for exactly 1
    put32(regs, 51, 1);
    put32(regs, 53, 2);
    put32(regs, 55, 0x10001);
    const IspinWorkData d = ispin_decode_work_data(regs);
    EXPECT_TRUE(d.decoded);
    EXPECT_DOUBLE_EQ(d.wind_speed_avg, -0.1);
    EXPECT_DOUBLE_EQ(d.yaw_angle_avg, 1000.0);
    EXPECT_DOUBLE_EQ(d.inclination_avg, -1.5);
    EXPECT_DOUBLE_EQ(d.wind_speed, 3.25);
    EXPECT_DOUBLE_EQ(d.yaw_angle, 10.75);
    EXPECT_DOUBLE_EQ(d.inclination, -1.25);
    EXPECT_DOUBLE_EQ(d.temperature, -21474836.48);
    EXPECT_DOUBLE_EQ(d.rotor_position, 123.45);
    EXPECT_DOUBLE_EQ(d.rotor_speed, 720.0);
    EXPECT_TRUE(d.heater1_on);
    EXPECT_FALSE(d.heater2_on);
    EXPECT_FALSE(d.heater3_on);
}

TEST(IspinWorkDecode, ShortBlockKeepsWhatWasFilledAndIsNotOk) {
    std::vector<uint16_t> regs(30, 0);
    regs[1] = 500;  // 5 m/s
    regs[25] = 2000;
    const IspinWorkData d = ispin_decode_work_data(regs);
    EXPECT_FALSE(d.decoded);
    EXPECT_DOUBLE_EQ(d.wind_speed_avg, 5.0);
    EXPECT_DOUBLE_EQ(d.temperature, 20.0);
    EXPECT_DOUBLE_EQ(d.rotor_position, 0.0);
    EXPECT_TRUE(d.rotor_speed_text.empty());
    EXPECT_FALSE(ispin_decode_work_data({}).decoded);
}

TEST(IspinSampleDecode, HeaderFieldsFromTheWire) {
    // The sensor's sample header block as it travels, high byte first.
    std::vector<uint16_t> words(kIspinSampleRegisterCount, 0);
    words[1] = 0x5180;  // 86400 s: 0x00015180, low word first
    words[2] = 0x0001;
    words[3] = 0x27C0;  // 600000 ms
    words[4] = 0x0009;
    words[5] = 0x4142;  // wire bytes 41 42
    words[6] = 0x4344;
    words[20] = 0x00FF;  // wire bytes 00 FF: the Latin-1 character first, then a zero byte
    words[21] = 0xFFFF;  // sample number 0xFFFFFFFF stays unsigned
    words[22] = 0xFFFF;
    testing::FakePeer peer([&](testing::PeerConnection& p) {
        const std::string q = p.read(12);
        p.write(ispin_wire::answer_registers(q, words));
        p.wait_closed();
    });
    TcpTransport transport;
    transport.set_target({"127.0.0.1", peer.port()});
    ModbusTcpClient client = ispin_client(transport, {1, 2000});
    const IspinSampleData d = ispin_read_sample_data(client);
    peer.stop();
    ASSERT_TRUE(d.ok);
    EXPECT_DOUBLE_EQ(d.time_stamp, 25570.0);  // 1970-01-02 00:00:00
    EXPECT_EQ(d.time_ms, 600000u);
    ASSERT_EQ(d.id.size(), 32u);
    EXPECT_EQ(d.id.substr(0, 4), "BADC");
    EXPECT_EQ(d.id.substr(4, 2), std::string(2, '\0'));
    EXPECT_EQ(d.id.substr(30), std::string("\xFF\x00", 2));
    EXPECT_EQ(d.number, 0xFFFFFFFFu);
}

TEST(IspinSampleDecode, LateTimestampsDoNotOverflow) {
    std::array<uint16_t, kIspinSampleRegisterCount> regs{};
    regs[1] = 0xFFFF;  // 4294967295 s after 1970: 2106-02-07 06:28:15
    regs[2] = 0xFFFF;
    const IspinSampleData d = ispin_decode_sample_data(regs);
    EXPECT_NEAR(d.time_stamp, 25569.0 + 4294967295.0 / 86400.0, 1e-9);
    EXPECT_EQ(ispin_date_time_text(d.time_stamp, QLocale::c()), "7 Feb 2106 06:28:15");
}

TEST(IspinDateTimeText, ShortDateAndLongTimeWithoutZone) {
    // The locale's order and separators, but the year always in full: the
    // time stamps span 1899 (the cleared record) to 2106, so two digits
    // would not tell 1899 from 1999 or 2006 from 2106.
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Row {
        double value;
        QLocale locale;
        const char* text;
    };
    const Row rows[] = {
        {25570.0, german, "02.01.1970"},  // midnight: the date alone
        {25570.5, german, "02.01.1970 12:00:00"},
        {0.0, german, "30.12.1899"},
        {0.0, QLocale::c(), "30 Dec 1899"},
        {45000.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, QLocale(QLocale::English, QLocale::UnitedStates),
         "3/15/2023 1:05:09 PM"},
        {25569.0 + 4294967295.0 / 86400.0, QLocale(QLocale::English, QLocale::UnitedKingdom), "07/02/2106 06:28:15"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ispin_date_time_text(r.value, r.locale), r.text) << r.value;
    }
}

// A date-time is a double from outside: far beyond any calendar (or no
// number) it is no date, and the text stays empty rather than converting
// an out-of-range day or millisecond count to an integer. The first and
// last days that are still dates keep their text.
TEST(IspinDateTimeText, ValuesBeyondTheCalendarGiveNoText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {1.2e171, ""},  // its day does not fit 64 bits
        {-1.2e171, ""},
        {1e303, ""},  // its milliseconds are infinite, the time of day not a number
        {std::numeric_limits<double>::max(), ""},
        {std::numeric_limits<double>::lowest(), ""},
        {nan, ""},
        {inf, ""},
        {-inf, ""},
        {kIspinEndDateTime, ""},  // 1 Jan 10000
        {kIspinFirstDateTime - 0.5, ""},
        {kIspinFirstDateTime, "1 Jan 0100"},
        {kIspinEndDateTime - 0.5, "31 Dec 9999 12:00:00"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ispin_date_time_text(r.value, QLocale::c()), r.text) << r.value;
    }
}

}  // namespace
}  // namespace st
