#pragma once
// The command lines of sensortest-cli (a single check, a site run, plugin
// mode) and of sensortest-sim, all read the same way: a table of options
// given to QCommandLineParser. An option's value comes as "--name VALUE" or
// "--name=VALUE" alike (a short one also as "-t VALUE", "-tVALUE" or
// "-t=VALUE"), and may start with "-". Arguments that are no option are
// refused. The option lines of each program's help come from the same
// table (options_help); the program checks the values.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace st {

struct CommandLineOption {
    // Without dashes; the first is the one messages use ("timeout", "t").
    std::vector<std::string> names{};
    // Empty for a switch; otherwise the option needs a value.
    std::string value_name{};
    // A value option given more than once: every value counts. Otherwise the
    // second one is an error. A switch may always be repeated.
    bool repeatable = false;
    // What the option does, for the help: one or more lines, without the
    // indentation (options_help adds it).
    std::string help{};
    // The help shows a blank line before it: the first of a group.
    bool group_start = false;
};

class CommandLine {
public:
    // `args` without the program name. Bytes pass through unchanged, so
    // values need not be UTF-8 (file names).
    CommandLine(const std::vector<CommandLineOption>& table, const std::vector<std::string>& args);

    // The first problem as one line ("missing value after '--ip'"), or empty.
    const std::string& error() const { return error_; }
    // For an argument that is no option of the table: the argument itself.
    const std::optional<std::string>& unknown_argument() const { return unknown_; }

    // By any of the option's names.
    bool has(std::string_view name) const;
    // The last value given, or nothing when the option is absent.
    std::optional<std::string> value(std::string_view name) const;
    // Every value in the order given.
    std::vector<std::string> values(std::string_view name) const;

private:
    struct Found {
        const CommandLineOption* option;
        std::vector<std::string> values;
    };
    const Found* find(std::string_view name) const;

    std::vector<Found> found_;
    std::string error_;
    std::optional<std::string> unknown_;
};

// Whether the switch `name` is among the options of `args`, read as
// CommandLine reads them with the options of every table known: the
// argument after an option that takes a value is that value whatever it
// looks like ("--title --plugin" gives no --plugin), and "--" ends the
// options. For a program whose command line chooses between tables before
// it is read with one of them.
bool switch_given(std::string_view name, const std::vector<std::string>& args,
                  std::initializer_list<const std::vector<CommandLineOption>*> tables);

// "--name" or "-n" as written on the command line.
std::string dashed(std::string_view name);

// The option lines of a help text, in the table's order: two blanks, the
// option's names (short ones first: "-H, --hostname, --ip ADDRESS") and its
// value, then each line of its help from `column` on. Names that reach the
// column put the help on the lines below.
std::string options_help(const std::vector<CommandLineOption>& table, size_t column);

// A whole number as every command line takes it (--jobs, --max-connections,
// the seconds of --timeout, the N of --every, a listening port): decimal
// digits only, from `low` to `high`. Nothing for any other text.
std::optional<int> whole_number(std::string_view text, int low, int high);
// Why whole_number refused `text`, the one way every program says it:
// "'abc' is not a whole number from 1 to 1024". The caller puts the option
// in front ("--max-connections: ...").
std::string not_a_whole_number(std::string_view text, int low, int high);

}  // namespace st
