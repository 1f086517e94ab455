#include "common/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>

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

}  // namespace

std::string dashed(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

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
