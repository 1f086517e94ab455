#include "common/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>

#include "common/numbers.h"

namespace st {

namespace {

// Each byte as the character of the same code and back: the parser sees
// the option names it knows (ASCII), and values come back byte for byte.
QString carried(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string uncarried(const QString& text) { return text.toLatin1().toStdString(); }

// "Missing value after '--ip'." -> "missing value after '--ip'"
std::string message_of(const QString& error_text) {
    std::string text = uncarried(error_text);
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The argument in which the parser met the unknown option `name`: "--name",
// "--name=value", or a group of short options holding it ("-xv").
std::string argument_with(const std::vector<std::string>& args, const std::string& name) {
    for (const auto& a : args) {
        if (a == "--") break;
        if (a.rfind("--", 0) == 0) {
            if (a.substr(2, a.find('=') - 2) == name) return a;
        } else if (name.size() == 1 && a.size() > 1 && a[0] == '-' && a.find(name[0], 1) != std::string::npos) {
            return a;
        }
    }
    return dashed(name);
}

// The option of one of the tables with this name, or none.
const CommandLineOption* option_named(std::initializer_list<const std::vector<CommandLineOption>*> tables,
                                      std::string_view name) {
    for (const auto* table : tables) {
        for (const auto& option : *table) {
            if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
        }
    }
    return nullptr;
}

}  // namespace

bool switch_given(std::string_view name, const std::vector<std::string>& args,
                  std::initializer_list<const std::vector<CommandLineOption>*> tables) {
    const auto takes_value = [&tables](std::string_view n) {
        const CommandLineOption* option = option_named(tables, n);
        return option != nullptr && !option->value_name.empty();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--") return false;
        if (a.size() < 2 || a[0] != '-') continue;  // no option ("-" alone neither)
        if (a[1] == '-') {
            // "--name VALUE", "--name=VALUE", or a switch
            const size_t eq = a.find('=');
            const std::string_view n = a.substr(2, eq == std::string_view::npos ? eq : eq - 2);
            if (eq != std::string_view::npos) continue;
            if (n == name) return true;
            if (takes_value(n)) ++i;
            continue;
        }
        // short options, compacted: "-vH NAME", "-t5", "-t=5"
        for (size_t k = 1; k < a.size(); ++k) {
            const std::string_view n = a.substr(k, 1);
            if (n == name) return true;
            if (!takes_value(n)) continue;
            if (k + 1 == a.size()) ++i;  // the next argument is its value
            break;                       // otherwise the rest of this one
        }
    }
    return false;
}

std::string dashed(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

std::string options_help(const std::vector<CommandLineOption>& table, size_t column) {
    std::string out;
    for (const auto& option : table) {
        if (option.group_start && !out.empty()) out += "\n";
        std::string names;
        for (const bool short_ones : {true, false}) {
            for (const auto& n : option.names) {
                if ((n.size() == 1) != short_ones) continue;
                names += (names.empty() ? "" : ", ") + dashed(n);
            }
        }
        std::string line = "  " + names + (option.value_name.empty() ? "" : " " + option.value_name);
        size_t from = 0;
        do {
            const size_t end = std::min(option.help.find('\n', from), option.help.size());
            if (line.size() + 1 > column) {
                out += line + "\n";
                line.clear();
            }
            line.resize(column, ' ');
            out += line + option.help.substr(from, end - from) + "\n";
            line.clear();
            from = end + 1;
        } while (from < option.help.size());
    }
    return out;
}

std::optional<int> whole_number(std::string_view text, int low, int high) {
    // the integer reader takes blanks, signs and hexadecimal forms as well;
    // on a command line a number is written in digits
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::optional<int32_t> value = try_str_to_int(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return *value;
}

std::string not_a_whole_number(std::string_view text, int low, int high) {
    return "'" + std::string(text) + "' is not a whole number from " + std::to_string(low) + " to " +
           std::to_string(high);
}

CommandLine::CommandLine(const std::vector<CommandLineOption>& table, const std::vector<std::string>& args) {
    QCommandLineParser parser;
    // "-abc" is -a -b -c (and "-t5" is -t 5): a long option needs two dashes
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const auto& option : table) {
        QStringList names;
        for (const auto& n : option.names) names << carried(n);
        parser.addOption(QCommandLineOption(names, QString(), carried(option.value_name)));
    }
    QStringList list{QStringLiteral("program")};  // the parser skips the program name
    for (const auto& a : args) list << carried(a);

    const bool parsed = parser.parse(list);
    if (!parser.unknownOptionNames().isEmpty()) {
        unknown_ = argument_with(args, uncarried(parser.unknownOptionNames().front()));
    } else if (!parsed) {
        error_ = message_of(parser.errorText());
        return;
    } else if (!parser.positionalArguments().isEmpty()) {
        unknown_ = uncarried(parser.positionalArguments().front());
    }
    if (unknown_) {
        error_ = "unknown argument '" + *unknown_ + "'";
        return;
    }

    for (const auto& option : table) {
        const QString name = carried(option.names.front());
        if (!parser.isSet(name)) continue;
        Found f{&option, {}};
        for (const auto& v : parser.values(name)) f.values.push_back(uncarried(v));
        if (f.values.size() > 1 && !option.repeatable) {
            error_ = dashed(option.names.front()) + " given twice";
            return;
        }
        found_.push_back(std::move(f));
    }
}

const CommandLine::Found* CommandLine::find(std::string_view name) const {
    for (const auto& f : found_) {
        const auto& names = f.option->names;
        if (std::find(names.begin(), names.end(), name) != names.end()) return &f;
    }
    return nullptr;
}

bool CommandLine::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<std::string> CommandLine::value(std::string_view name) const {
    const Found* f = find(name);
    if (f == nullptr || f->values.empty()) return std::nullopt;
    return f->values.back();
}

std::vector<std::string> CommandLine::values(std::string_view name) const {
    const Found* f = find(name);
    return f != nullptr ? f->values : std::vector<std::string>{};
}

}  // namespace st
