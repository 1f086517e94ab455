/*
 * Runs the command line in two ways that give the same Result. run_cli calls run() inside the test
 * process with string streams as its console, and run_program starts the built binary as a child
 * and collects what it wrote. screen_after then replays captured bytes onto a grid of cells, so
 * that a test can compare the final screen instead of the raw output.
 */
#include "cli_runner.h"

#include <sstream>

#include "child_process.h"

namespace st::cli::testing {

Seams quick_seams(int converter_port) {
    Seams s;
    s.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    // Zero, the default argument, leaves the port that Seams starts with.
    if (converter_port > 0) s.converter_http_port = converter_port;
    return s;
}

Result run_cli(const std::vector<std::string>& args, Streams streams, const Seams& seams) {
    std::ostringstream out, err;
    // on a terminal both streams go to the one screen
    const Console console{out, streams.terminal ? out : err, streams.terminal, streams.terminal,
                          [c = streams.columns] { return c; }};
    Result r;
    r.status = run(args, console, seams);
    r.out = out.str();
    r.err = err.str();
    return r;
}

Result run_program(const std::vector<std::string>& args, Wiring wiring,
                   const std::function<void(pid_t, const std::string&)>& while_running, int columns) {
    st::testing::ChildOptions options;
    if (wiring == Wiring::Pty) options.terminal_columns = columns;
    st::testing::ChildProcess program(SENSORTEST_CLI_BINARY, args, options);
    Result r;
    r.status = program.finish(20000, [&] {
        if (while_running) while_running(program.pid(), program.out());
    });
    r.out = program.out();
    r.err = program.err();
    return r;
}

std::vector<std::string> screen_after(std::string_view bytes, std::vector<std::string>* unexpected) {
    // cells hold one UTF-8 character each
    std::vector<std::vector<std::string>> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            col = 0;
        } else if (c == '\t') {
            // From column 3 this gives (3 / 8 + 1) * 8 = 8, and from column 8 it gives 16, so a
            // tab always moves on.
            col = (col / 8 + 1) * 8;
        } else if (c == '\n') {
            ++row;
            col = 0;
            // A line feed at the very end leaves one empty row, which callers expect as a last
            // empty line.
            if (rows.size() <= row) rows.resize(row + 1);
        } else if (c == 0x1B && bytes.substr(i, 3) == "\x1B[K") {
            // The cursor can stand past the stored cells, and resizing then would add cells
            // instead of erasing them.
            if (rows[row].size() > col) rows[row].resize(col);
            i += 2;
        } else if (c < 0x20 || c == 0x7F ||
                   (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)) {
            // Up to four bytes are kept for the message, but only one is consumed.
            if (unexpected != nullptr) unexpected->push_back(std::string(bytes.substr(i, 4)));
        } else {
            std::string cell(1, static_cast<char>(c));
            while (i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
                cell.push_back(bytes[++i]);
            if (rows[row].size() <= col) rows[row].resize(col + 1);
            rows[row][col++] = cell;
        }
    }
    std::vector<std::string> lines;
    for (const auto& cells : rows) {
        std::string line;
        for (const auto& cell : cells) line += cell;
        lines.push_back(line);
    }
    return lines;
}

std::string joined_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace st::cli::testing
