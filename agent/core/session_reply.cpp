// The reply writer: keys in ascending byte order and the escaping the clients expect.
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/cmd.h"
#include "core/session.h"

namespace qv {

namespace {

namespace json = boost::json;

void writeString(std::string& out, std::string_view raw) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s = validUtf8(raw);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' &&
                   (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          // U+2028 and U+2029 end lines in older script parsers.
          out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // The three bytes E2 80 A8 or E2 80 A9 become one escape; skipping two here plus the
          // loop's own increment steps past all three.
          i += 2;
        } else {
          // Bytes from 0x80 up, other than those two sequences, are copied unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends v as compact JSON text with no white space, recursing into arrays and objects.
void writeValue(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d)) d = 0;  // JSON has no infinities
      char buf[32];
      // With no format given, to_chars writes the shortest text that reads back as the same
      // double, which fits the 32-byte buffer.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      break;
    }
    case json::kind::string: writeString(out, v.get_string()); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        writeValue(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      const auto& o = v.get_object();
      std::vector<const json::key_value_pair*> kvs;
      for (const auto& kv : o) kvs.push_back(&kv);
      // Members come out in ascending byte order of their keys, whatever order the object holds
      // them in: keys "b", "a", "B" are written as "B", "a", "b".
      std::sort(kvs.begin(), kvs.end(), [](auto* a, auto* b) {
        return std::string_view(a->key()) < std::string_view(b->key());
      });
      out += '{';
      bool first = true;
      for (auto* kv : kvs) {
        if (!first) out += ',';
        first = false;
        writeString(out, kv->key());
        out += ':';
        writeValue(out, kv->value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// Returns the whole text of v in one string, with members sorted at every object level.
std::string encodeReply(const json::value& v) {
  std::string out;
  writeValue(out, v);
  return out;
}

}  // namespace qv
