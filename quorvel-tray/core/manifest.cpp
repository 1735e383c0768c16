/*
 * Decodes the update manifest from JSON text with a small recursive reader. parseManifest drives
 * Reader::object with callbacks: "version" is read as a string, and "assets" is read as a map from
 * platform to an object with file, sha256 and url. Every other value goes through skip, which
 * checks the grammar but keeps nothing. Reader methods return false on failure so the parse
 * unwinds at once. The first message recorded in err is the one reported, prefixed with "manifest:
 * ".
 */
#include "manifest.h"

#include <cctype>
#include <cstdint>

namespace qv::tray {
namespace {

// A small reader for the one document the tray reads; it checks the grammar and keeps only strings
// and objects, which is all the manifest holds.
class Reader {
public:
    // Only a view is stored, so the text must outlive the Reader.
    explicit Reader(std::string_view s) : s_(s) {}
    std::string err;

    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return eof() ? '\0' : s_[i_]; }
    bool fail(const std::string& why) {
        // Only the first failure is kept, so outer callers returning false do not overwrite the
        // innermost, more specific message.
        if (err.empty()) err = why;
        return false;
    }

    // Raw bytes from 0x20 upward are copied unchanged, so UTF-8 in the input passes through as is.
    // Only escapes are decoded.
    bool string(std::string& out) {
        if (peek() != '"') return fail("expected string");
        ++i_;
        out.clear();
        while (!eof()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and reports an unterminated string.
            if (eof()) break;
            char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                    i_ += 2;
                    uint32_t lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    else cp = 0xFFFD;
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    cp = 0xFFFD;
                }
                utf8(cp, out);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    // Any value, discarded.
    bool skip(int depth = 0) {
        // Nesting is capped at 64 levels so deep arrays or objects cannot exhaust the stack;
        // object values recurse through the lambda with depth+1.
        if (depth > 64) return fail("too deep");
        ws();
        char c = peek();
        if (c == '"') {
            std::string tmp;
            return string(tmp);
        }
        if (c == '{') return object([&](const std::string&) { return skip(depth + 1); });
        if (c == '[') {
            ++i_;
            ws();
            if (peek() == ']') return ++i_, true;
            for (;;) {
                if (!skip(depth + 1)) return false;
                ws();
                if (peek() == ',') { ++i_; continue; }
                if (peek() == ']') return ++i_, true;
                return fail("expected , or ]");
            }
        }
        // Literals are matched as a prefix at the current position.
        for (std::string_view lit : {"true", "false", "null"})
            if (s_.substr(i_, lit.size()) == lit) return i_ += lit.size(), true;
        size_t start = i_;
        if (peek() == '-') ++i_;
        // A number is accepted as any run of digits, '.', 'e', 'E', '+' and '-' after an optional
        // leading '-'. Only an empty run or a bare '-' is rejected.
        while (!eof() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e' ||
                          peek() == 'E' || peek() == '+' || peek() == '-'))
            ++i_;
        if (i_ == start || (i_ == start + 1 && s_[start] == '-')) return fail("invalid character");
        return true;
    }

    template <class F>
    bool object(F&& member) {
        ws();
        if (peek() != '{') return fail("expected object");
        ++i_;
        ws();
        if (peek() == '}') return ++i_, true;
        for (;;) {
            ws();
            std::string key;
            if (!string(key)) return false;
            ws();
            if (peek() != ':') return fail("expected :");
            ++i_;
            ws();
            if (!member(key)) return false;
            ws();
            if (peek() == ',') { ++i_; continue; }
            if (peek() == '}') return ++i_, true;
            return fail("expected , or }");
        }
    }

    // A string field; null leaves it as it is, another type is an error.
    bool stringField(std::string& out) {
        ws();
        // null is recognised by a four-character prefix and leaves out untouched.
        if (s_.substr(i_, 4) == "null") return i_ += 4, true;
        if (peek() != '"') return fail("cannot decode non-string value into a string field");
        return string(out);
    }

private:
    // The caller must pass v as 0, since each digit is shifted into what v already holds. A short
    // input fails before any byte is read.
    bool hex4(uint32_t& v) {
        if (i_ + 4 > s_.size()) return fail("bad \\u escape");
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return fail("bad \\u escape");
        }
        return true;
    }
    // Encodes a code point as UTF-8. For example, 0x1F600 becomes F0 9F 98 80.
    static void utf8(uint32_t cp, std::string& out) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::expected<manifest, std::string> parseManifest(std::string_view text) {
    Reader r(text);
    manifest m;
    r.ws();
    // Empty or whitespace-only text is reported as an error. After the top-level object, any
    // remaining text is not examined.
    if (r.eof()) return std::unexpected(std::string("manifest: empty document"));
    bool ok = r.object([&](const std::string& key) {
        if (key == "version") return r.stringField(m.Version);
        if (key != "assets") return r.skip();
        r.ws();
        // A null assets value is skipped and leaves Assets empty. Any other text starting with 'n'
        // fails inside skip.
        if (r.peek() == 'n') return r.skip();
        return r.object([&](const std::string& platform) {
            manifestAsset a;
            r.ws();
            if (r.peek() == 'n') return r.skip();
            bool okAsset = r.object([&](const std::string& k) {
                if (k == "file") return r.stringField(a.File);
                if (k == "sha256") return r.stringField(a.Sha256);
                if (k == "url") return r.stringField(a.URL);
                return r.skip();
            });
            // A later duplicate platform key replaces the earlier entry. A failed asset is still
            // stored, but okAsset makes the whole parse fail.
            m.Assets[platform] = a;
            return okAsset;
        });
    });
    if (!ok) return std::unexpected("manifest: " + r.err);
    return m;
}

}  // namespace qv::tray
