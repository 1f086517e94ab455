// Site files: what is accepted, and every error named with file and line.
#include "engine/site_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace st {
namespace {

// Renders the errors in the order the parser stored them, so comparing the result with a list
// checks order and count as well as wording. error_text needs the SiteFile too, because the file
// name that starts each message comes from there. The front() calls streamed into the assertions
// below run only when ok() is false, as gtest evaluates a streamed message on failure alone.
std::vector<std::string> error_texts(const SiteFile& f) {
    std::vector<std::string> out;
    for (const auto& e : f.errors) out.push_back(error_text(f, e));
    return out;
}

TEST(SiteFile, AcceptsCommentsQuotesDefaultsAndAnyColumnOrder) {
    const SiteFile f = parse_site_file("north.csv",
                                       "\xEF\xBB\xBF# north site\r\n"
                                       "\r\n"
                                       "name,sensor,ip,port,edition\r\n"
                                       "Mast 1 light, light sensor ,10.0.0.21,9000,standard\r\n"
                                       "  # a comment between devices\n"
                                       "\"Mast 1, rain\",1,10.0.0.21,9001\n"
                                       "\"Say \"\"hi\"\"\",ISpin sensor,10.0.0.22,,extended\n"
                                       "M\xC3\xBChle,6,10.0.0.23,,\n"
                                       "\ttabbed \t,\t06 ,\t10.0.0.25\t,\t\"9002\"\t,\textended\n"
                                       "last,2,10.0.0.24,$2329");
    ASSERT_TRUE(f.ok()) << error_texts(f).front();
    // Has to be fatal: the loop below runs over f.devices but also indexes expected, which holds
    // six entries.
    ASSERT_EQ(f.devices.size(), 6u);
    // The line is the physical one in the file, so comments and blank lines count: the first
    // device is on 4 and, past the comment on 5, the second on 6. An empty port takes a default
    // that depends on the kind, 10502 for the ISpin sensor and 9000 for the converter test. An
    // empty edition means standard here, since no default edition was passed.
    const struct {
        int line;
        const char* name;
        Kind kind;
        const char* ip;
        const char* port;
        bool extended;
    } expected[] = {
        {4, "Mast 1 light", Kind::LightSensor, "10.0.0.21", "9000", false},
        {6, "Mast 1, rain", Kind::PrecipitationMonitor, "10.0.0.21", "9001", false},
        {7, "Say \"hi\"", Kind::ISpinSensor, "10.0.0.22", "10502", true},
        {8, "M\xC3\xBChle", Kind::ConverterTest, "10.0.0.23", "9000", false},
        {9, "tabbed", Kind::ConverterTest, "10.0.0.25", "9002", true},
        {10, "last", Kind::HygroThermoTransmitter, "10.0.0.24", "$2329", false},
    };
    for (size_t i = 0; i < f.devices.size(); ++i) {
        const SiteDevice& d = f.devices[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.line, expected[i].line);
        EXPECT_EQ(d.name, expected[i].name);
        EXPECT_EQ(d.kind, expected[i].kind);
        EXPECT_EQ(d.ip, expected[i].ip);
        EXPECT_EQ(d.port, expected[i].port);
        EXPECT_EQ(d.extended, expected[i].extended);
    }

    // columns in another order, optional ones left out, the run's default edition
    const SiteFile g = parse_site_file("g.csv", "IP,Name,Sensor\n10.0.0.1,a,0\n", true);
    ASSERT_TRUE(g.ok()) << error_texts(g).front();
    EXPECT_EQ(g.devices.at(0).name, "a");
    EXPECT_EQ(g.devices.at(0).ip, "10.0.0.1");
    EXPECT_EQ(g.devices.at(0).port, "9000");
    EXPECT_TRUE(g.devices.at(0).extended);
}

// What the window saves reads back as the same devices, however odd the
// names and notes are.
TEST(SiteFile, WrittenFilesReadBackTheSame) {
    std::vector<SiteDevice> devices;
    // Each row holds text that would be misread if written bare: a leading # would make the line a
    // comment, a comma would split the field, outer blanks would be trimmed, and quote marks would
    // be taken as quoting. The notes get the same treatment as the names.
    const struct {
        const char* name;
        Kind kind;
        const char* port;
        bool extended;
        const char* notes;
    } rows[] = {
        {"plain", Kind::LightSensor, "9000", false, ""},
        {"#not a comment", Kind::PrecipitationMonitor, "9001", true, "north side, 80 m"},
        {"Mast 1, rain", Kind::HygroThermoTransmitter, "$2329", false, "say \"hi\""},
        {" blanks around ", Kind::ClimateSensor, "9000", false, "  indented"},
        {"\"quoted\"", Kind::ISpinSensor, "10502", true, "M\xC3\xBChle"},
        {"converter", Kind::ConverterTest, "80", false, ","},
    };
    for (const auto& r : rows) {
        SiteDevice d;
        d.name = r.name;
        d.kind = r.kind;
        // All six devices share one address, and some the same port as well. Only names have to be
        // unique in a site file.
        d.ip = "10.0.0.7";
        d.port = r.port;
        d.extended = r.extended;
        d.notes = r.notes;
        devices.push_back(d);
    }
    // Without a layout the writer produces just its own header with all six columns, then one line
    // per device in the order of the vector.
    const std::string text = site_file_text(devices);
    EXPECT_EQ(text.substr(0, text.find('\n')), "name,sensor,ip,port,edition,notes");
    const SiteFile f = parse_site_file("saved.csv", text);
    ASSERT_TRUE(f.ok()) << error_texts(f).front() << "\n" << text;
    ASSERT_EQ(f.devices.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].name);
        EXPECT_EQ(f.devices[i].line, static_cast<int>(i) + 2);
        EXPECT_EQ(f.devices[i].name, devices[i].name);
        EXPECT_EQ(f.devices[i].kind, devices[i].kind);
        EXPECT_EQ(f.devices[i].ip, devices[i].ip);
        EXPECT_EQ(f.devices[i].port, devices[i].port);
        EXPECT_EQ(f.devices[i].extended, devices[i].extended);
        EXPECT_EQ(f.devices[i].notes, devices[i].notes);
    }

    // notes are bounded like names
    const SiteFile long_notes =
        parse_site_file("n.csv", "name,sensor,ip,notes\na,0,10.0.0.1," + std::string(kMaxNotesCharacters + 1, 'x'));
    EXPECT_EQ(error_texts(long_notes), std::vector<std::string>{"n.csv:2: the notes are longer than 1000 characters"});
}

// A spreadsheet opening a site file takes a field starting with = + - @
// for a formula: the writer puts a ' before it, the reader takes it off.
TEST(SiteFile, FieldsAWorksheetWouldRunAreWrittenWithAQuoteMark) {
    // The mark is added when the text is = + - or @ after any number of leading ' marks. That is
    // why "'=1+2" gets a second one: written as it stands, it would read back as "=1+2". "'plain"
    // and a lone ' are left alone, as the reader takes a mark off only before such a character. A
    // mark goes inside the CSV quotes, as in "'=a, b", and a leading blank leads to CSV quotes
    // only.
    const struct {
        std::string text;     // a name, and the notes
        std::string written;  // as the field is written
    } rows[] = {
        {"=1+2", "'=1+2"},
        {"+49 171 0000", "'+49 171 0000"},
        {"-40 freezer", "'-40 freezer"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"'=1+2", "''=1+2"},  // a quote mark of its own stays
        {"''-1", "'''-1"},
        {"'plain", "'plain"},
        {"'", "'"},
        {"a=b", "a=b"},
        {"=a, b", "\"'=a, b\""},
        {" =a", "\" =a\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Kind and edition stay at their defaults, which the expected line below shows as light
        // sensor and standard.
        SiteDevice d;
        d.name = row.text;
        d.ip = "10.0.0.1";
        d.port = "9000";
        d.notes = row.text;
        const std::string text = site_file_text({d});
        // The whole output is compared, so the name and the notes must both be written in the
        // guarded form, and nothing else may be added.
        EXPECT_EQ(text, "name,sensor,ip,port,edition,notes\n" + row.written + ",light sensor,10.0.0.1,9000,standard," +
                            row.written + "\n");
        const SiteFile back = parse_site_file("s.csv", text);
        ASSERT_TRUE(back.ok()) << error_texts(back).front();
        EXPECT_EQ(back.devices.at(0).name, row.text);
        EXPECT_EQ(back.devices.at(0).notes, row.text);
    }

    // a file written by hand reads the same way, quoted or not
    const SiteFile f = parse_site_file("s.csv", "name,sensor,ip,port\n'-a,0,10.0.0.1,'+9000\n\"'@b\",0,10.0.0.1\n");
    ASSERT_TRUE(f.ok()) << error_texts(f).front();
    EXPECT_EQ(f.devices.at(0).name, "-a");
    EXPECT_EQ(f.devices.at(0).port, "+9000");
    EXPECT_EQ(f.devices.at(1).name, "@b");
}

TEST(SiteFile, ErrorsNameFileLineAndWhatIsWrong) {
    // Five columns: a row may stop after the ip, but a sixth field is an error. Names are compared
    // in a normalized Unicode form, so "u" with a combining diaeresis equals the single character,
    // while the message quotes the name as its own line spells it.
    const std::string header = "name,sensor,ip,port,edition\n";
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> errors;
    } rows[] = {
        {"empty file", "", {"s.csv: no header line (name,sensor,ip,port,edition,notes)"}},
        {"only comments", "# nothing\n\n", {"s.csv: no header line (name,sensor,ip,port,edition,notes)"}},
        {"header only", header, {"s.csv: no devices"}},
        {"unknown column",
         "name,sensor,ip,colour\n",
         {"s.csv:1: unknown column 'colour' in the header (columns: name,sensor,ip,port,edition,notes)"}},
        {"missing column",
         "# x\nname,sensor\n",
         {"s.csv:2: the header has no column 'ip' (expected: name,sensor,ip,port,edition,notes)"}},
        {"column twice", "name,sensor,ip,IP\n", {"s.csv:1: column 'ip' twice in the header"}},
        {"unknown sensor",
         header + "a,wind vane,10.0.0.1\n",
         {"s.csv:2: unknown sensor 'wind vane' (an index 0 to 6 or one of: light sensor, precipitation monitor, "
          "hygro-thermo transmitter, climate sensor, visibility sensor, ISpin sensor, Converter test)"}},
        {"sensor text is exact",
         header + "a,Light Sensor,10.0.0.1\n",
         {"s.csv:2: unknown sensor 'Light Sensor' (an index 0 to 6 or one of: light sensor, precipitation monitor, "
          "hygro-thermo transmitter, climate sensor, visibility sensor, ISpin sensor, Converter test)"}},
        {"sensor index out of range",
         header + "a,7,10.0.0.1\nb,123,10.0.0.1\n",
         {"s.csv:2: sensor index '7' is not 0 to 6", "s.csv:3: sensor index '123' is not 0 to 6"}},
        {"bad ip",
         header + "a,0,10.0.0.256\nb,0,\n",
         {"s.csv:2: invalid IP address '10.0.0.256'", "s.csv:3: the ip is empty"}},
        {"bad port",
         header + "a,0,10.0.0.1,70000\nb,0,10.0.0.1,90x\n",
         {"s.csv:2: invalid port '70000'", "s.csv:3: invalid port '90x'"}},
        {"bad edition",
         header + "a,0,10.0.0.1,,Halvoran\n",
         {"s.csv:2: edition 'Halvoran' is neither standard nor extended"}},
        {"empty and duplicate names",
         header + "a,0,10.0.0.1\n,0,10.0.0.2\n# c\na,1,10.0.0.3\n",
         {"s.csv:3: the name is empty", "s.csv:5: the name 'a' is already used on line 2"}},
        {"composed and decomposed forms of one name",
         header + "M\xC3\xBChle,0,10.0.0.1\nMu\xCC\x88hle,1,10.0.0.2\n\xE2\x84\xAB,0,10.0.0.3\n\xC3\x85,0,10.0.0.4\n",
         {"s.csv:3: the name 'Mu\xCC\x88hle' is already used on line 2",
          "s.csv:5: the name '\xC3\x85' is already used on line 4"}},
        {"too many fields",
         header + "a,0,10.0.0.1,9000,standard,extra\n",
         {"s.csv:2: 6 fields, but the header names 5"}},
        {"unterminated quote", header + "\"a,0,10.0.0.1\n", {"s.csv:2: quoted field 1 has no closing quote"}},
        {"unterminated quote, later lines fine",
         header + "a,0,10.0.0.1,,\"standard\nb,0,10.0.0.2\nc,x,10.0.0.3\n",
         {"s.csv:2: quoted field 5 has no closing quote",
          "s.csv:4: unknown sensor 'x' (an index 0 to 6 or one of: "
          "light sensor, precipitation monitor, hygro-thermo transmitter, "
          "climate sensor, visibility sensor, ISpin sensor, Converter test)"}},
        {"a quoted note over two lines",
         "name,sensor,ip,notes\na,0,10.0.0.1,\"north side\n80 m\"\nb,0,10.0.0.2\n",
         {"s.csv:2: a line break inside quoted field 4 (its quote closes on line 3): a device is one line"}},
        {"a quoted name over three lines, fields after it",
         header + "\"Mast\r\n\"\"one\"\",\r\n\" \t,0,10.0.0.1\r\nb,0,10.0.0.2,x\r\n",
         {"s.csv:2: a line break inside quoted field 1 (its quote closes on line 4): a device is one line",
          "s.csv:5: invalid port 'x'"}},
        {"a line break in a quoted header field",
         "name,\"sensor\n\",ip\na,0,10.0.0.1\n",
         {"s.csv:1: a line break inside quoted field 2 (its quote closes on line 2): a device is one line"}},
        {"text after a quote", header + "\"a\"b,0,10.0.0.1\n", {"s.csv:2: text after the closing quote of field 1"}},
        {"not UTF-8", header + "M\xFChle,0,10.0.0.1\n", {"s.csv:2: not UTF-8 text"}},
        {"control character", header + "a\x1B[2J,0,10.0.0.1\n", {"s.csv:2: control character in the line"}},
        {"tab inside a field",
         header + "a\tb,0,10.0.0.1\n\"c\td\",1,10.0.0.1\ne,light\tsensor,10.0.0.1\n",
         {"s.csv:2: control character in the line", "s.csv:3: control character in the line",
          "s.csv:4: control character in the line"}},
        {"sensor index with leading zeros out of range",
         header + "a,007,10.0.0.1\n",
         {"s.csv:2: sensor index '007' is not 0 to 6"}},
        {"several errors, all named",
         header + "a,9,10.0.0.1,x,y\n",
         {"s.csv:2: sensor index '9' is not 0 to 6", "s.csv:2: invalid port 'x'",
          "s.csv:2: edition 'y' is neither standard nor extended"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SiteFile f = parse_site_file("s.csv", row.content);
        EXPECT_FALSE(f.ok());
        EXPECT_TRUE(f.devices.empty());  // a bad file runs nothing
        // Compares the full list, so a second message caused by the first fault would fail the
        // test too. Several faults in one line are expected in column order: sensor, port,
        // edition.
        EXPECT_EQ(error_texts(f), row.errors);
    }
}

// A name is read by people and becomes a file name: any character that
// cannot be seen is refused, with the line; so is a name beyond 200
// characters. Blanks and tabs around it (and its quotes) are dropped.
TEST(SiteFile, NamesHoldOnlyVisibleCharacters) {
    const std::string header = "name,sensor,ip\n";
    // ASCII controls are refused for the line as a whole, while other invisible characters are
    // refused for the name, with their code point: the bytes C2 9B decode to 2 * 64 + 0x1B =
    // U+009B. Some literals are split in two because a \x escape takes in every hex digit that
    // follows, so "\x9B" and "31m" must not touch.
    const struct {
        const char* what;
        std::string name;
        std::string error;  // empty: accepted
    } rows[] = {
        {"letters of any script", "M\xC3\xBChle \xE5\x8C\x97 1", ""},
        {"200 characters", std::string(200, 'x'), ""},
        {"200 two-byte characters",
         [] {
             std::string s;
             // Two bytes for each character, 400 bytes in all: the row is accepted only if the
             // limit of 200 counts characters, not bytes.
             for (int i = 0; i < 200; ++i) s += "\xC3\xA4";
             return s;
         }(),
         ""},
        {"201 characters", std::string(201, 'x'), "s.csv:2: the name is longer than 200 characters"},
        {"C0 control", "a\x1B[2Jb", "s.csv:2: control character in the line"},
        {"tab inside", "a\tb", "s.csv:2: control character in the line"},
        {"C1 control CSI",
         "a\xC2\x9B"
         "31m",
         "s.csv:2: the name holds U+009B, a control or invisible character"},
        {"NEL", "a\xC2\x85", "s.csv:2: the name holds U+0085, a control or invisible character"},
        {"line separator", "a\xE2\x80\xA8", "s.csv:2: the name holds U+2028, a control or invisible character"},
        {"paragraph separator", "\xE2\x80\xA9", "s.csv:2: the name holds U+2029, a control or invisible character"},
        {"right-to-left override", "a\xE2\x80\xAE", "s.csv:2: the name holds U+202E, a control or invisible character"},
        {"zero width space",
         "Mast\xE2\x80\x8B"
         "1",
         "s.csv:2: the name holds U+200B, a control or invisible character"},
        {"byte order mark inside", "Ma\xEF\xBB\xBFst",
         "s.csv:2: the name holds U+FEFF, a control or invisible character"},
        {"soft hyphen",
         "SN\xC2\xAD"
         "12",
         "s.csv:2: the name holds U+00AD, a control or invisible character"},
        {"Hangul filler", "\xE3\x85\xA4", "s.csv:2: the name holds U+3164, a control or invisible character"},
        {"tag character", "x\xF3\xA0\x81\x81", "s.csv:2: the name holds U+E0041, a control or invisible character"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The name sits in quotes with a tab and blanks outside them. These must go without
        // raising the control character error that a tab inside the name does, and without
        // becoming part of the name compared below.
        const SiteFile f = parse_site_file("s.csv", header + "\t \"" + row.name + "\" \t,0,10.0.0.1\n");
        if (row.error.empty()) {
            ASSERT_TRUE(f.ok()) << error_texts(f).front();
            EXPECT_EQ(f.devices.at(0).name, row.name);
        } else {
            EXPECT_EQ(error_texts(f), std::vector<std::string>{row.error});
        }
    }
}

// A field of megabytes is quoted by its first 80 characters.
TEST(SiteFile, ErrorLinesQuoteAShortPartOfAField) {
    // The text is handed to the parser directly, and the same huge field stands in both the sensor
    // and the ip column, so two different messages have to shorten it.
    const std::string huge(5 * 1024 * 1024, 'z');
    const SiteFile f = parse_site_file("s.csv", "name,sensor,ip\na," + huge + "," + huge + "\n");
    // Eighty characters, then an ellipsis inside the quote marks. The ellipsis shows that the
    // field was cut and is not itself 80 characters long.
    const std::string quoted = "'" + std::string(80, 'z') + "\u2026'";
    for (const auto& e : error_texts(f)) {
        // Only the start of the message goes into the trace, so that a failure to shorten does not
        // print megabytes.
        SCOPED_TRACE(e.substr(0, 40));
        EXPECT_LT(e.size(), 300u);
        EXPECT_NE(e.find(quoted), std::string::npos);
    }
    // Without this count the loop above would pass on an empty error list, having checked nothing.
    EXPECT_EQ(error_texts(f).size(), 2u);  // the sensor and the ip
}

TEST(SiteFile, ManyErrorsAreCutShortAndCounted) {
    std::string content = "name,sensor,ip\n";
    // Names d0 to d29 all differ and only the sensor is wrong, so each line gives exactly one
    // error, 30 in all.
    for (int i = 0; i < 30; ++i) content += "d" + std::to_string(i) + ",x,10.0.0.1\n";
    const SiteFile f = parse_site_file("s.csv", content);
    // The list holds the first kMaxSiteFileErrors errors and one closing entry that counts the
    // rest: 30 found less 20 kept leaves the 10 in its text. That entry belongs to no line, so it
    // shows only the file name.
    ASSERT_EQ(f.errors.size(), kMaxSiteFileErrors + 1);
    EXPECT_EQ(error_text(f, f.errors.back()), "s.csv: and 10 more errors");
}

// The window saves what it opened: comment and blank lines stay above the
// device they stood above, and a file the writer could have written saves
// byte for byte, whatever its line ends.
TEST(SiteFile, WritingKeepsTheFilesCommentsBlankLinesAndLineEnds) {
    // All of these have the writer's six columns and spellings, with an empty notes field leaving
    // a trailing comma. What varies is what the layout must carry: the byte order mark, CRLF ends,
    // the header's own capitals, the indent of a comment, and whether the last line has an end.
    const std::string unchanged[] = {
        "# north site\n\nname,sensor,ip,port,edition,notes\n# masts\na,light sensor,10.0.0.1,9000,standard,\n\n"
        "  # spare\nb,precipitation monitor,10.0.0.2,9001,extended,\"north, 80 m\"\n# end\n\n",
        "\xEF\xBB\xBF# windows\r\nName,Sensor,IP,Port,Edition,Notes\r\n# masts\r\na,light "
        "sensor,10.0.0.1,9000,standard,"
        "\r\n",
        "name,sensor,ip,port,edition,notes\na,light sensor,10.0.0.1,9000,standard,\n# no line end",
        "name,sensor,ip,port,edition,notes\r\na,light sensor,10.0.0.1,9000,standard,",
    };
    for (const auto& text : unchanged) {
        SCOPED_TRACE(text);
        const SiteFile f = parse_site_file("s.csv", text);
        ASSERT_TRUE(f.ok()) << error_texts(f).front();
        EXPECT_EQ(site_file_text(f.devices, f.layout), text);
    }

    // This header has three columns, so the file cannot come back byte for byte: the device lines
    // and the header are written anew in the writer's form, and only the comments and the blank
    // line are kept as they were.
    const std::string file =
        "# site\nname,sensor,ip\n# first\na,0,10.0.0.1\n\n# second\nb,0,10.0.0.2\n# third\nc,0,10.0.0.3\n# end\n";
    const SiteFile f = parse_site_file("s.csv", file);
    ASSERT_TRUE(f.ok()) << error_texts(f).front();
    SiteDevice added;
    added.name = "new";
    added.ip = "10.0.0.9";
    added.port = "9000";
    // Returns copies of the parsed devices, so whatever the reader set in them, the line included,
    // goes along to the writer. The added device never came from the reader. The empty device at
    // the end is for an unknown name, which no row below uses.
    const auto device = [&](const std::string& name) {
        if (name == "new") return added;
        for (const auto& d : f.devices) {
            if (d.name == name) return d;
        }
        return SiteDevice{};
    };
    const std::string header = "# site\nname,sensor,ip,port,edition,notes\n";
    const auto line = [](const std::string& name, int n) {
        return name + ",light sensor,10.0.0." + std::to_string(n) + ",9000,standard,\n";
    };
    // Comments belong to their place in the file, not to the device's survival: with b deleted, "#
    // second" and "# third" both end up above c. An added device follows directly after the device
    // before it, ahead of the comments above the next one. Added first, it comes right after the
    // header; added last, it goes below "# end", even when c was deleted.
    const struct {
        const char* what;
        std::vector<std::string> devices;
        std::string text;
    } rows[] = {
        {"columns of the writer",
         {"a", "b", "c"},
         header + "# first\n" + line("a", 1) + "\n# second\n" + line("b", 2) + "# third\n" + line("c", 3) + "# end\n"},
        {"a device deleted takes nothing with it",
         {"a", "c"},
         header + "# first\n" + line("a", 1) + "\n# second\n# third\n" + line("c", 3) + "# end\n"},
        {"the last device deleted",
         {"a", "b"},
         header + "# first\n" + line("a", 1) + "\n# second\n" + line("b", 2) + "# third\n# end\n"},
        {"every device deleted", {}, header + "# first\n\n# second\n# third\n# end\n"},
        {"a device added at the end",
         {"a", "b", "c", "new"},
         header + "# first\n" + line("a", 1) + "\n# second\n" + line("b", 2) + "# third\n" + line("c", 3) + "# end\n" +
             line("new", 9)},
        {"a device added between",
         {"a", "new", "b", "c"},
         header + "# first\n" + line("a", 1) + line("new", 9) + "\n# second\n" + line("b", 2) + "# third\n" +
             line("c", 3) + "# end\n"},
        {"a device added first",
         {"new", "a", "b", "c"},
         header + line("new", 9) + "# first\n" + line("a", 1) + "\n# second\n" + line("b", 2) + "# third\n" +
             line("c", 3) + "# end\n"},
        {"the last deleted, one added",
         {"a", "b", "new"},
         header + "# first\n" + line("a", 1) + "\n# second\n" + line("b", 2) + "# third\n# end\n" + line("new", 9)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<SiteDevice> devices;
        // The order of the names is the order handed to the writer; the layout from the parse
        // stays the same for every row.
        for (const auto& name : row.devices) devices.push_back(device(name));
        EXPECT_EQ(site_file_text(devices, f.layout), row.text);
    }
}

TEST(SiteFile, ReadFromDisk) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("site_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "site.csv").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "name,sensor,ip\na,0,10.0.0.1\n";
    const SiteFile f = read_site_file(path);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.devices.size(), 1u);

    // only a plain file of bounded size is read; anything else is refused
    // at once, never waited for
    const std::string fifo = (dir / "fifo.csv").string();
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A reader that did not guard against this would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (dir / "large.csv").string();
    std::ofstream(large) << "name,sensor,ip\n";
    // One byte over the limit. The length alone must lead to the refusal, so the zeros that fill
    // the file never matter.
    std::filesystem::resize_file(large, kMaxSiteFileBytes + 1);  // sparse: costs nothing
    // These faults concern the path, not a line, so the message is the path, a colon and the
    // reason. /dev/zero never reaches an end, so it has to be refused for its type and not after
    // reading up to the size limit.
    const struct {
        std::string path;
        std::string error;
    } rows[] = {
        {(dir / "none.csv").string(), "cannot be read"},
        {dir.string(), "is a folder, not a file"},
        {fifo, "is a FIFO, not a file"},
        {"/dev/zero", "is a device, not a file"},
        {large, "larger than 16 MiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Exactly one error is expected: a refused file must not also be parsed as empty text,
        // which would add the complaint about a missing header.
        EXPECT_EQ(error_texts(read_site_file(row.path)), std::vector<std::string>{row.path + ": " + row.error});
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace st
