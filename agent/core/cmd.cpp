// Strict decoding of incoming session messages into Cmd.
#include "core/cmd.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <limits>

namespace qv {

namespace {

namespace json = boost::json;

// Letter case is folded the Unicode way for the keys we know: ASCII letters, plus the
// Kelvin sign (folds to "k") and the long s (folds to "s").
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Each reader returns false when the value has the wrong JSON type or range; null keeps
// the default.
bool readInt(const json::value& v, int64_t& dst) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    dst = v.get_int64();
    return true;
  }
  if (v.is_uint64()) {
    if (v.get_uint64() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    dst = static_cast<int64_t>(v.get_uint64());
    return true;
  }
  return false;  // fractions, exponents and numbers beyond 64 bits arrive as double
}

bool readDouble(const json::value& v, double& dst) {
  if (v.is_null()) return true;
  if (v.is_int64()) dst = static_cast<double>(v.get_int64());
  else if (v.is_uint64()) dst = static_cast<double>(v.get_uint64());
  else if (v.is_double()) dst = v.get_double();
  else return false;
  return std::isfinite(dst);
}

bool readBool(const json::value& v, bool& dst) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  dst = v.get_bool();
  return true;
}

bool readText(const json::value& v, std::string& dst) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  dst = validUtf8(v.get_string());
  return true;
}

bool readTexts(const json::value& v, std::vector<std::string>& dst) {
  if (v.is_null()) {
    dst.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : v.get_array()) {
    std::string s;
    if (!readText(e, s)) return false;
    list.push_back(std::move(s));
  }
  dst = std::move(list);
  return true;
}

bool readOptInt(const json::value& v, std::optional<int64_t>& dst) {
  if (v.is_null()) {
    dst.reset();
    return true;
  }
  int64_t n = 0;
  if (!readInt(v, n)) return false;
  dst = n;
  return true;
}

bool readKey(Cmd& c, const std::string& key, const json::value& v) {
  // Unknown keys are ignored.
  if (key == "t") return readText(v, c.t);
  if (key == "dx") return readInt(v, c.dx);
  if (key == "dy") return readInt(v, c.dy);
  if (key == "x") return readInt(v, c.x);
  if (key == "y") return readInt(v, c.y);
  if (key == "nx") return readDouble(v, c.nx);
  if (key == "ny") return readDouble(v, c.ny);
  if (key == "b") return readText(v, c.b);
  if (key == "double") return readBool(v, c.dbl);
  if (key == "k") return readText(v, c.k);
  if (key == "mods") return readTexts(v, c.mods);
  if (key == "s") return readText(v, c.s);
  if (key == "on") return readBool(v, c.on);
  if (key == "fps") return readInt(v, c.fps);
  if (key == "q") return readInt(v, c.q);
  if (key == "scale") return readInt(v, c.scale);
  if (key == "d") return readInt(v, c.d);
  if (key == "v") return readInt(v, c.v);
  if (key == "bd") return readOptInt(v, c.bd);
  if (key == "be") return readText(v, c.be);
  if (key == "i") return readInt(v, c.i);
  return true;
}

}  // namespace

std::optional<Cmd> decodeCmd(std::string_view text) {
  json::parse_options opt;
  opt.allow_invalid_utf8 = true;  // replaced by U+FFFD in readText
  boost::system::error_code ec;
  json::value v = json::parse(text, ec, {}, opt);
  if (ec) return std::nullopt;
  if (v.is_null()) return Cmd{};  // a JSON null decodes to the defaults
  if (!v.is_object()) return std::nullopt;
  Cmd c;
  // The parser already keeps only the last of exactly repeated keys; keys differing only
  // in letter case are applied in their order, so the later one counts.
  for (const auto& kv : v.get_object())
    if (!readKey(c, foldKey(kv.key()), kv.value())) return std::nullopt;
  return c;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t j = 1; ok && j < len; ++j) {
      unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are invalid too.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace qv
