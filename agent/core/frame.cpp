#include "core/frame.h"

#include <boost/json.hpp>
#include <limits>

namespace qv {

namespace json = boost::json;

namespace {

void putText(json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void putInt(json::object& o, std::string_view key, int64_t v) {
  if (v != 0) o[key] = v;
}

bool readText(const json::value& v, std::string& out) {
  if (v.is_null()) return true;  // null leaves the field empty, as for a missing key
  if (!v.is_string()) return false;
  out.assign(v.get_string().data(), v.get_string().size());
  return true;
}

// Ids are JSON integers only; a fraction or a number out of range makes the frame bad.
bool readInt(const json::value& v, int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(v.get_uint64());
    return true;
  }
  return false;
}

}  // namespace

std::string encodeFrame(const Frame& f) {
  // Insertion order is serialisation order: t, payload, room, id, from, to, event, ip,
  // error, reason.
  json::object o;
  o["t"] = f.t;
  putText(o, "payload", f.payload);
  putText(o, "room", f.room);
  putInt(o, "id", f.id);
  putInt(o, "from", f.from);
  putInt(o, "to", f.to);
  putText(o, "event", f.event);
  putText(o, "ip", f.ip);
  putText(o, "error", f.error);
  putText(o, "reason", f.reason);
  return json::serialize(o);
}

std::optional<Frame> decodeFrame(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  Frame f;
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    const json::value& val = kv.value();
    bool ok = true;
    if (k == "t") ok = readText(val, f.t);
    else if (k == "payload") ok = readText(val, f.payload);
    else if (k == "room") ok = readText(val, f.room);
    else if (k == "id") ok = readInt(val, f.id);
    else if (k == "from") ok = readInt(val, f.from);
    else if (k == "to") ok = readInt(val, f.to);
    else if (k == "event") ok = readText(val, f.event);
    else if (k == "ip") ok = readText(val, f.ip);
    else if (k == "error") ok = readText(val, f.error);
    else if (k == "reason") ok = readText(val, f.reason);
    if (!ok) return std::nullopt;
  }
  return f;
}

}  // namespace qv
