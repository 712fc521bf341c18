/*
 * Parses the text of an XML property list into cf values in one forward pass. The document reader
 * checks the plist wrapper and calls the value reader, which picks a conversion by element name
 * and recurses through the dictionary and array readers. All of them share one position in the
 * text, which only moves forward; a failed step returns an empty result that each caller passes
 * up, so no partial tree comes out. A separate flag records markup skipped between elements that
 * never closes.
 */
#include "Platform/Bundles/PropertyList.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "CalvaneCore/UTF8.hpp"

namespace calvane::plist {

namespace {

class Parser {
public:
    // Only a view is kept, so the text must outlive the parser.
    explicit Parser(std::string_view text) : s_(text) {}

    cf::Ref document() {
        skipMisc();
        // Input that is not XML, such as the binary form, fails here because nothing in it could
        // be skipped as misc.
        if (!consume("<plist")) return {};
        if (!skipAttributes()) return {};
        if (!consume(">")) return {};
        skipMisc();
        cf::Ref root = value(0);
        if (!root) return {};
        skipMisc();
        if (!consume("</plist>")) return {};
        skipMisc();
        // Both conditions are needed. Text after the end tag leaves the position short of the end,
        // while an unterminated comment there moves it to the very end and is caught only by the
        // flag.
        return pos_ == s_.size() && !broken_ ? root : cf::Ref{};
    }

private:
    // Moves on only when the whole token matches. The position never passes the end of the text,
    // so substr cannot throw; near the end it yields a shorter piece that fails the comparison.
    bool consume(std::string_view token) {
        if (s_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    // White space, the XML declaration, processing instructions, DOCTYPE and comments.
    void skipMisc() {
        // Loops because these items may follow one another in any order, with white space between
        // them.
        for (;;) {
            skipSpace();
            std::string_view close;
            if (s_.substr(pos_, 4) == "<!--") close = "-->";
            else if (s_.substr(pos_, 2) == "<?") close = "?>";
            else if (s_.substr(pos_, 9) == "<!DOCTYPE") close = ">";
            else return;
            const auto end = s_.find(close, pos_);
            if (end == std::string_view::npos) {
                // Jumping to the end makes a caller that still expects a tag fail at once.
                pos_ = s_.size();
                broken_ = true;  // unterminated
                return;
            }
            pos_ = end + close.size();
        }
    }

    bool skipAttributes() {
        while (pos_ < s_.size() && s_[pos_] != '>' && s_[pos_] != '<') {
            // A quoted value is skipped whole, so a '>' inside it does not end the tag.
            if (s_[pos_] == '"' || s_[pos_] == '\'') {
                const auto end = s_.find(s_[pos_], pos_ + 1);
                if (end == std::string_view::npos) return false;
                pos_ = end + 1;
            } else {
                ++pos_;
            }
        }
        return pos_ < s_.size() && s_[pos_] == '>';
    }

    // An element's start tag "<name>" or "<name/>": its name and whether it is empty.
    bool startTag(std::string& name, bool& empty) {
        // No attributes are accepted here, only white space before the close. An end tag also
        // fails, since the '/' after '<' leaves the name empty.
        if (!consume("<")) return false;
        const auto start = pos_;
        while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        name = std::string(s_.substr(start, pos_ - start));
        skipSpace();
        empty = consume("/>");
        return name.size() > 0 && (empty || consume(">"));
    }

    // Character data up to the end tag of `name`, with entities and CDATA resolved.
    std::optional<std::string> text(std::string_view name) {
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) return std::nullopt;
            const char c = s_[pos_];
            if (c == '<') {
                // CDATA is copied as it stands: an "&amp;" inside it stays five characters.
                if (consume("<![CDATA[")) {
                    const auto end = s_.find("]]>", pos_);
                    if (end == std::string_view::npos) return std::nullopt;
                    out.append(s_.substr(pos_, end - pos_));
                    pos_ = end + 3;
                    continue;
                }
                // A comment inside text is dropped and the text on both sides joined, so
                // "a<!--x-->b" gives "ab".
                if (consume("<!--")) {
                    const auto end = s_.find("-->", pos_);
                    if (end == std::string_view::npos) return std::nullopt;
                    pos_ = end + 3;
                    continue;
                }
                // Any other tag inside text is an error, as is an end tag of another name. The
                // position may have moved by then, which does no harm because a failure ends the
                // whole parse.
                if (!consume("</") || !consume(name) || !consume(">")) return std::nullopt;
                return out;
            }
            if (c == '&') {
                if (!entity(out)) return std::nullopt;
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
    }

    bool entity(std::string& out) {
        const auto end = s_.find(';', pos_);
        // The limit keeps a stray '&' from pairing with a distant ';'. The longest form needed in
        // practice, "&#x10FFFF;", has its ';' 9 places after the '&'.
        if (end == std::string_view::npos || end - pos_ > 12) return false;
        const auto name = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            uint32_t code = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // Every digit must be used: "&#12x;" stops at the x and "&#x;" has no digits, so both
            // fail, as does a number too large for 32 bits.
            if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) return false;
            // Zero, surrogate halves and numbers past the last Unicode code point are not
            // characters that may be appended.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
            utf8::append(out, static_cast<char32_t>(code));
        } else {
            return false;
        }
        return true;
    }

    static std::string_view trimmed(std::string_view t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
        return t;
    }

    // Reads one element, with the root at depth 0. With a limit of 64, depths 0 to 63 are read and
    // a 65th nested level is refused, which bounds the recursion and so the stack.
    cf::Ref value(std::size_t depth) {
        if (depth >= maximumDepth) return {};
        std::string name;
        bool empty = false;
        if (!startTag(name, empty)) return {};
        if (name == "true" || name == "false") {
            // The long form must be exactly "<true></true>"; even a space between the tags fails.
            if (!empty && !consume("</" + name + ">")) return {};
            return cf::boolean(name == "true");
        }
        if (name == "dict") return empty ? cf::dictionary() : dict(depth);
        if (name == "array") return empty ? cf::array(std::vector<cf::Ref>{}) : array(depth);
        std::string content;
        if (!empty) {
            // Dates and data pass through here too, so bad markup inside them still fails the
            // document although their content is then dropped.
            auto t = text(name);
            if (!t) return {};
            content = std::move(*t);
        }
        // Strings keep their surrounding white space; only numbers are trimmed.
        if (name == "string") return cf::string(utf8::decodeReplacingInvalid(content));
        if (name == "integer") return integer(trimmed(content));
        if (name == "real") return real(trimmed(content));
        if (name == "date" || name == "data") return cf::opaque(nullptr);
        return {};
    }

    static cf::Ref integer(std::string_view t) {
        // from_chars does not accept a leading plus sign, so it is taken off first.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        int64_t v = 0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be the number: "12abc" stops after 2 of 5 characters, and a value
        // outside 64 bits reports an error instead of wrapping.
        if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return {};
        return cf::number(v);
    }

    static cf::Ref real(std::string_view t) {
        if (t.empty() || t.size() > 64) return {};
        // strtod needs a terminating NUL, which a view into the document does not have.
        const std::string copy(t);
        char* end = nullptr;
        const double v = std::strtod(copy.c_str(), &end);
        if (end != copy.c_str() + copy.size()) return {};
        return cf::number(v);
    }

    cf::Ref dict(std::size_t depth) {
        cf::Ref d = cf::dictionary();
        for (;;) {
            skipMisc();
            if (consume("</dict>")) return d;
            std::string name;
            bool empty = false;
            // A dictionary must alternate keys and values, so a value standing where a key belongs
            // ends the parse.
            if (!startTag(name, empty) || name != "key") return {};
            std::string key;
            if (!empty) {
                auto t = text("key");
                if (!t) return {};
                key = std::move(*t);
            }
            skipMisc();
            // After a key without a value this meets "</dict>", finds no start tag and fails.
            cf::Ref v = value(depth + 1);
            if (!v) return {};
            cf::setValue(d.get(), key, v.get());
        }
    }

    cf::Ref array(std::size_t depth) {
        std::vector<cf::Ref> items;
        for (;;) {
            skipMisc();
            if (consume("</array>")) return cf::array(items);
            cf::Ref v = value(depth + 1);
            if (!v) return {};
            items.push_back(std::move(v));
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool broken_ = false;
};

}  // namespace

cf::Ref parse(std::string_view xml) { return Parser(xml).document(); }

}  // namespace calvane::plist
