/*
 * Parses the tray program's flags against a fixed table and returns either options to run with or
 * a finished result holding text and an exit status. kFlags drives both the usage text and the
 * name lookup, so a new flag needs a row there and an assignment in parseCommandLine. Errors give
 * exit code 2 with the message followed by the usage text; -h, -help and -version finish with code
 * 0 and text in out.
 */
#include "cli.h"

#include "build_settings.h"

namespace qv::tray {
namespace {

struct Flag {
    const char* name;
    // Switch flags take no separate argument and accept only an attached =value.
    bool isSwitch;
    const char* help;
};

constexpr Flag kFlags[] = {
    {"agent", false, "path to quorvel-agent.exe"},
    {"lang", false, "force the interface language (en|fr)"},
    {"start", false, "start a session immediately: lan | remote"},
    {"version", true, "print version and exit"},
    {"window", true, "open the control popup on launch"},
};

// Only these twelve spellings are accepted; anything else, including empty, gives nothing.
std::optional<bool> parseBool(const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
}

CliResult fail(const std::string& why) {
    CliResult r;
    r.exitCode = 2;
    r.err = why + "\n" + usage();
    return r;
}

}  // namespace

std::string usage() {
    std::string u = "Usage of quorvel-tray:\n";
    for (const auto& f : kFlags) {
        u += "  -";
        u += f.name;
        // Flags that take a value print as "-name string".
        if (!f.isSwitch) u += " string";
        u += "\n    \t";
        u += f.help;
        u += "\n";
    }
    return u;
}

CliResult parseCommandLine(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or any argument not starting with a dash stops parsing, and the remaining
        // arguments are ignored.
        if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
        std::string body = a.substr(1);
        // One or two leading dashes are both accepted, so -lang and --lang name the same flag.
        if (body[0] == '-') {
            if (body.size() == 1) break;  // "--" ends the options
            body = body.substr(1);
        }
        // Rejects forms such as "---x" and "-=x".
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
        std::string name = body, value;
        bool hasValue = false;
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        // Checked before the table lookup since help has no row; it ends parsing at once.
        if (name == "h" || name == "help") {
            CliResult r;
            r.exitCode = 0;
            r.out = usage();
            return r;
        }
        const Flag* flag = nullptr;
        for (const auto& f : kFlags)
            if (name == f.name) flag = &f;
        if (!flag) return fail("flag provided but not defined: -" + name);
        // -window alone sets true and -window=false sets false, while "-window false" leaves
        // "false" as a non-option that ends parsing.
        if (flag->isSwitch) {
            bool on = true;
            if (hasValue) {
                auto b = parseBool(value);
                if (!b) return fail("invalid boolean value \"" + value + "\" for -" + name);
                on = *b;
            }
            (name == "window" ? o.window : o.version) = on;
            continue;
        }
        // "-lang fr" consumes the next argument; "-lang=fr" uses the attached value, which may be
        // empty.
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
            value = args[++i];
        }
        // Only three value flags exist, so the last branch is -start.
        if (name == "lang") o.lang = value;
        else if (name == "agent") o.agent = value;
        else o.start = value;
    }
    CliResult r;
    // Version is handled after every flag is read, so an earlier error still wins and -version
    // overrides any other options.
    if (o.version) {
        r.exitCode = 0;
        r.out = std::string("quorvel-tray ") + kVersion + "\n";
        return r;
    }
    r.opts = o;
    return r;
}

}  // namespace qv::tray
