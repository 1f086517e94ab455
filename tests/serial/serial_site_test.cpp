// Serial ports in a site file ("serial:/dev/ttyUSB0@9600-8N1" in the ip
// column) and a site run over them: devices on one port take turns.
#include <gtest/gtest.h>

#include "engine/reports.h"
#include "engine/site_file.h"
#include "engine/site_run.h"
#include "pty_player.h"

namespace st {
namespace {

// Turns each error into its full text with file name and line, in the order the parser found them.
std::vector<std::string> error_texts(const SiteFile& f) {
    std::vector<std::string> out;
    for (const auto& e : f.errors) out.push_back(error_text(f, e));
    return out;
}

TEST(SerialSiteFile, APortWithItsSettingsStandsInTheIpColumn) {
    // The two rows leave out the port in different ways: the first ends after the ip column, the
    // second has an empty field after its comma.
    const SiteFile f = parse_site_file("bench.csv",
                                       "name,sensor,ip,port\n"
                                       "rain,1,serial:/dev/ttyUSB0@19200-7E1\n"
                                       "wind,5,serial:/dev/serial/by-id/usb-FTDI-if00,\n");
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(f.ok()) << error_texts(f).front();
    ASSERT_EQ(f.devices.size(), 2u);
    EXPECT_EQ(f.devices[0].ip, "serial:/dev/ttyUSB0@19200-7E1");
    EXPECT_EQ(f.devices[0].port, "");  // no port takes the kind's default
    EXPECT_EQ(f.devices[1].ip, "serial:/dev/serial/by-id/usb-FTDI-if00");
    // written back as read
    EXPECT_EQ(parse_site_file("again.csv", site_file_text(f.devices)).devices[0].ip, f.devices[0].ip);
    // devices on one port share its line, whatever their settings
    EXPECT_EQ(endpoint_of(f.devices[0]), "/dev/ttyUSB0");
}

TEST(SerialSiteFile, WhatAPortCannotBeIsNamedWithItsLine) {
    const SiteFile f = parse_site_file("bench.csv",
                                       "name,sensor,ip,port\n"
                                       "a,0,serial:/dev/ttyUSB0@9601-8N1\n"
                                       "b,0,serial:/dev/ttyUSB0,9000\n"
                                       "c,6,serial:/dev/ttyUSB0\n"
                                       "d,0,serial:\n");
    EXPECT_EQ(error_texts(f),
              (std::vector<std::string>{
                  "bench.csv:2: baud rate 9601 is not one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                  "115200, 230400, 460800, 921600",
                  "bench.csv:3: a serial port takes no port, but the port is '9000'",
                  "bench.csv:4: the converter check fetches a web page over TCP; it cannot use a serial port",
                  "bench.csv:5: no serial port named",
              }));
}

TEST(SerialSiteRun, DevicesOnThePortsOfTheBenchAreCheckedAndReported) {
    // The defaults, 9600 8N1, without a path: each player opens its own terminal.
    SerialLine line;
    sim::PtyPlayer rain(*sim::find_kind("precipitation"), "healthy", line);
    sim::PtyPlayer wind(*sim::find_kind("ispin"), "rotor-slow", line);
    rain.start();
    wind.start();
    // Written after the players exist, because their paths are not known before. The rain row
    // relies on the default settings and the wind row states the same ones, so both match the
    // players' line.
    SiteFile file = parse_site_file(
        "bench.csv", "name,sensor,ip\nrain,1,serial:" + rain.path() + "\nwind,5,serial:" + wind.path() + "@9600-8N1\n");
    ASSERT_TRUE(file.ok()) << error_texts(file).front();
    SiteOptions options;
    SiteRun run(file.devices, options);
    const std::vector<DeviceResult> results = run.run();
    // The results are read by index below, in the order of the rows: rain first, then wind.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].record.verdict, Verdict::Pass) << results[0].record.reason;
    EXPECT_EQ(endpoint_text(results[0].record), rain.path() + " at 9600 8N1");
    // The wind sensor runs a scenario other than healthy, and only the port line of its report is
    // checked here, not its verdict.
    EXPECT_NE(text_report(results[1]).find("Serial port: " + wind.path() + " at 9600 8N1\n"), std::string::npos);
    const std::string junit = junit_xml("bench", results, {}, {}).toStdString();
    // The JUnit output carries the port and its settings as a property, in the same wording as the
    // text report.
    EXPECT_NE(junit.find("<property name=\"serial_port\" value=\"" + rain.path() + " at 9600 8N1\"/>"),
              std::string::npos)
        << junit;
}

}  // namespace
}  // namespace st
