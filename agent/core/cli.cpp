// Command-line parsing with the classic flag rules (one or two dashes, "=value" or the
// next argument, switches take a value only after "=", parsing stops at the first
// non-option), driven by one option table.
#include "core/cli.h"

#include <algorithm>
#include <expected>
#include <limits>

#include "core/console.h"

namespace qv {

namespace {

// Kind decides parsing: Text stores the value as given, Int goes through parseInt, and Switch is a
// boolean that takes a value only after "=".
enum class Kind { Text, Int, Switch };

// One table row. Only the member pointer matching kind is set, and parseArgs and usageText
// dereference that one without checking it.
struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
  // Where the parsed value goes.
  std::string Options::*text = nullptr;
  int64_t Options::*num = nullptr;
  bool Options::*flag = nullptr;
};

// A function-local static built once on first use. The row order here is not the usage order,
// since usageText sorts by name.
const std::vector<OptionDef>& table() {
  static const std::vector<OptionDef> defs = {
      {"mode", Kind::Text, "connection mode: lan | remote (prompted if empty)", &Options::mode},
      {"port", Kind::Int, "LAN mode listen port", nullptr, &Options::port},
      {"relay", Kind::Text, "relay host for remote mode", &Options::relay},
      {"no-telemetry", Kind::Switch, "disable the anonymous startup usage ping", nullptr, nullptr,
       &Options::noTelemetry},
      {"remember", Kind::Switch,
       "persist this computer's encryption key locally so saved phones reconnect in one tap "
       "(room is derived from the stable key; default mints a fresh key per launch)",
       nullptr, nullptr, &Options::remember},
      {"reset-identity", Kind::Switch,
       "with --remember: discard the stored key and mint a new one (rotates this computer's "
       "saved-device address)",
       nullptr, nullptr, &Options::resetIdentity},
      {"machine", Kind::Switch,
       "emit machine-readable '@qv key=value' lines for front-ends (e.g. the xfce4-panel plugin)",
       nullptr, nullptr, &Options::machine},
      {"update", Kind::Switch, "update the agent in place to the latest release, then exit",
       nullptr, nullptr, &Options::update},
      {"force", Kind::Switch, "with -update: reinstall even if already up to date", nullptr,
       nullptr, &Options::force},
      {"no-update-check", Kind::Switch, "don't check for a newer version on startup", nullptr,
       nullptr, &Options::noUpdateCheck},
      {"version", Kind::Switch, "print version and exit", nullptr, nullptr, &Options::version},
  };
  return defs;
}

// Only these twelve spellings are accepted; "yes", "on" or "TrUe" give nullopt, which parseArgs
// reports as an invalid boolean value.
std::optional<bool> parseBool(const std::string& s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' for the start, '0' for a digit, '_' for an
  // underscore, '!' for anything else. So "1_000" passes, while "_1", "1__0", "1_" and "1_z" fail.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // OR-ing 0x20 lower-cases an ASCII letter, so "0X", "0O" and "0B" are recognised too.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      // The prefix counts as a digit, so "0x_ff" passes.
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i], l = static_cast<char>(c | 0x20);
    // Letters a to f count as digits only after "0x"; elsewhere they are other characters, left
    // for parseInt to reject.
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Integer text with an optional sign and base prefix ("0x", "0o", "0b", or a leading "0"
// for octal). Errors: "parse error" or "value out of range".
std::expected<int64_t, std::string> parseInt(const std::string& text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // underscoreOK sees the text after the sign, so "-_1" fails and "-1_0" passes.
  if (s.empty() || !underscoreOK(s)) return std::unexpected("parse error");
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  // A negative value may be one larger so the minimum fits: "-9223372036854775808" accumulates to
  // exactly 2^63, which equals the limit, and is then negated through __int128.
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  unsigned __int128 acc = 0;
  bool digits = false, overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    int d;
    char l = static_cast<char>(c | 0x20);
    // Every letter maps to 10..35 so that a digit too large for its base, such as "f" in decimal,
    // is caught by the next check as a parse error.
    if (c >= '0' && c <= '9') d = c - '0';
    else if (l >= 'a' && l <= 'z') d = l - 'a' + 10;
    else return std::unexpected("parse error");
    if (d >= base) return std::unexpected("parse error");
    digits = true;
    // After overflow the loop still scans the rest, so a bad digit later in the text reports a
    // parse error rather than out of range.
    if (!overflow) {
      acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (acc > limit) overflow = true;
    }
  }
  // "0x" with nothing after it; a lone "0" was consumed as the octal prefix and counts.
  if (!digits && !(base == 8 && text.find_first_of("oO") == std::string::npos))
    return std::unexpected("parse error");
  if (overflow) return std::unexpected("value out of range");
  if (neg) return static_cast<int64_t>(-static_cast<__int128>(acc));
  return static_cast<int64_t>(acc);
}

// Escapes only double quotes and backslashes. It is used for defaults in the usage and for values
// echoed back in errors.
std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Exit status 2, with the message followed by the whole usage in errText.
ParseResult fail(const std::string& program, const std::string& line) {
  ParseResult r;
  r.exitCode = 2;
  r.errText = line + "\n" + usageText(program);
  return r;
}

}  // namespace

std::string usageText(const std::string& program) {
  // Pointers into the static table are sorted, so the table keeps its own order.
  std::vector<const OptionDef*> defs;
  for (const auto& d : table()) defs.push_back(&d);
  std::sort(defs.begin(), defs.end(),
            [](auto* a, auto* b) { return std::string_view(a->name) < std::string_view(b->name); });
  // A default-constructed Options supplies the defaults shown. A Text default appears only when
  // non-empty and an Int default only when non-zero, so port shows "(default 9783)" and switches
  // never show one.
  Options defaults;
  std::string u = "Usage of " + program + ":\n";
  for (const auto* d : defs) {
    std::string line = std::string("  -") + d->name;
    if (d->kind == Kind::Text) line += " string";
    if (d->kind == Kind::Int) line += " int";
    // A short name without a kind shares the line with its help text.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += d->help;
    if (d->kind == Kind::Text && !(defaults.*(d->text)).empty())
      line += " (default " + quote(defaults.*(d->text)) + ")";
    if (d->kind == Kind::Int && defaults.*(d->num) != 0)
      line += " (default " + std::to_string(defaults.*(d->num)) + ")";
    u += line + "\n";
  }
  return u;
}

ParseResult parseArgs(const std::string& program, const std::vector<std::string>& args) {
  ParseResult r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing stops here and the remaining arguments are left unread; r carries whatever was
    // parsed before.
    if (a.size() < 2 || a[0] != '-') break;  // a non-option, or "-" alone
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    // Rejects "---x" and "-=x". One dash or two makes no other difference.
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(program, "bad flag syntax: " + a);
    std::optional<std::string> value;
    // Splits at the first "=". "-mode=" gives an empty value, which for a Text option stores an
    // empty string.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = std::find_if(table().begin(), table().end(),
                           [&](const OptionDef& d) { return name == d.name; });
    if (it == table().end()) {
      // help and h are answered only because they are not table names. The usage goes in errText
      // with exit status 0.
      if (name == "help" || name == "h") {
        ParseResult h;
        h.exitCode = 0;
        h.errText = usageText(program);
        return h;
      }
      return fail(program, "flag provided but not defined: -" + name);
    }
    // A switch never consumes the next argument: "-remember false" turns remember on, then parsing
    // stops at "false".
    if (it->kind == Kind::Switch) {
      bool on = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) return fail(program, "invalid boolean value " + quote(*value) + " for -" + name +
                                         ": parse error");
        on = *b;
      }
      r.opts.*(it->flag) = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(program, "flag needs an argument: -" + name);
      // The next argument is taken even if it starts with a dash, so "-mode -port" sets mode to
      // "-port". A repeated option overwrites the earlier value.
      value = args[++i];
    }
    if (it->kind == Kind::Text) {
      r.opts.*(it->text) = *value;
    } else {
      auto n = parseInt(*value);
      if (!n) return fail(program, "invalid value " + quote(*value) + " for flag -" + name + ": " +
                                       n.error());
      r.opts.*(it->num) = *n;
    }
  }
  return r;
}

std::string prompt(std::istream& in) {
  out(std::string("\n  How do you want to connect your phone?\n\n"
                  "    [1] Local network   — phone & PC on the same Wi-Fi (fastest, fully local)\n"
                  "    [2] Remote          — from anywhere, end-to-end encrypted via ") +
      kDefaultRelay + "\n");
  out("  Choose 1 or 2: ");
  constexpr size_t kMaxLine = 64 * 1024;
  std::string line;
  bool ended = false;
  for (;;) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    // The check comes before appending, so a line of exactly 64 KiB is kept. On the next character
    // the answer is "1", and the rest of that line stays in the stream.
    if (line.size() >= kMaxLine) return "1";  // too long to be an answer
    line += static_cast<char>(c);
  }
  // End of input after some text still uses that text; only an empty end gives "1".
  if (ended && line.empty()) return "1";  // end of input
  // Trimming includes '\r', so a CRLF line end is dropped. A bare Enter comes back as "", which
  // chooseMode rejects with empty text.
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = line.size();
  while (b < e && isSpace(line[b])) ++b;
  while (e > b && isSpace(line[e - 1])) --e;
  return line.substr(b, e - b);
}

ModeChoice chooseMode(const std::string& flagValue, std::istream& in) {
  std::string m = flagValue;
  // Only ASCII A to Z are lower-cased.
  for (char& c : m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // The prompt's answer is not lower-cased, so "LAN" typed at the prompt is rejected while "-mode
  // LAN" is accepted.
  if (m.empty()) m = prompt(in);  // the answer is taken as typed
  if (m == "1" || m == "l" || m == "lan") return {Mode::LAN, ""};
  if (m == "2" || m == "r" || m == "remote") return {Mode::Remote, ""};
  return {std::nullopt, m};
}

std::string bannerText() {
  std::string rule;
  // The rule character takes three bytes in UTF-8, so widths below are counted in visible columns,
  // not in string length.
  for (int i = 0; i < 42; ++i) rule += "─";
  // columns is the visible width of text. It is passed in because multibyte characters such as the
  // middle dot make size() larger. The row is padded with spaces up to 42 columns.
  auto row = [](const std::string& text, int columns) {
    std::string s = "  │" + text;
    for (int i = columns; i < 42; ++i) s += ' ';
    return s + "│\n";
  };
  return "\n  ┌" + rule + "┐\n" + row("   Quorvel · agent", 18) +
         row("   your phone is the trackpad", 29) + "  └" + rule + "┘\n";
}

}  // namespace qv
