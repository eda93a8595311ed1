// Image metadata: single tags (key and text value) serialised to one text.
//
// Text form: one line per tag, "key=value\n"; backslash, '=' (in keys), and line breaks are
// escaped with a backslash ("\\", "\=", "\n"). Deserialize accepts exactly this form.
#pragma once

#include <map>
#include <string>

namespace mmhost {

class Metadata {
public:
    void PutTag(const std::string& key, const std::string& value) { tags_[key] = value; }
    bool HasTag(const std::string& key) const { return tags_.count(key) != 0; }
    // The value of key, or "" when absent.
    std::string GetTag(const std::string& key) const {
        auto it = tags_.find(key);
        return it == tags_.end() ? std::string() : it->second;
    }
    const std::map<std::string, std::string>& Tags() const { return tags_; }
    void Clear() { tags_.clear(); }

    std::string Serialize() const {
        std::string out;
        for (const auto& [k, v] : tags_) {
            Escape(k, true, out);
            out += '=';
            Escape(v, false, out);
            out += '\n';
        }
        return out;
    }

    // Replaces the tags by those of text; false (tags cleared) when text is malformed.
    bool Deserialize(const char* text) {
        tags_.clear();
        if (!text) return true;
        std::string key, value, *cur = &key;
        bool haveEq = false;
        for (const char* p = text; *p; ++p) {
            char c = *p;
            if (c == '\\') {
                ++p;
                if (*p == 'n') c = '\n';
                else if (*p == '\\' || *p == '=') c = *p;
                else return Fail();
                *cur += c;
            } else if (c == '=' && !haveEq) {
                haveEq = true;
                cur = &value;
            } else if (c == '\n') {
                if (!haveEq) return Fail();
                tags_[key] = value;
                key.clear();
                value.clear();
                haveEq = false;
                cur = &key;
            } else {
                *cur += c;
            }
        }
        if (haveEq || !key.empty()) return Fail();
        return true;
    }

private:
    static void Escape(const std::string& s, bool isKey, std::string& out) {
        for (char c : s) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '=' && isKey) out += "\\=";
            else out += c;
        }
    }
    bool Fail() {
        tags_.clear();
        return false;
    }

    std::map<std::string, std::string> tags_;
};

}  // namespace mmhost
