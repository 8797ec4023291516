/*
 * Reads one form out of a page's HTML strictly and turns it into the data a browser would submit.
 * TTokenizer walks the document tag by tag, skipping comments and declarations and handing the raw
 * text between tags to its caller. THtmlForm::Read drives it and tracks several things: whether it
 * is inside the wanted form, the stack of open fieldsets, and the open select with its current
 * option. From these it records fields and every element that posts an event. Submission then
 * filters the fields into entries in document order, and EncodeMultipart writes entries as a
 * multipart body. Malformed markup throws std::runtime_error with a message and, where known, a
 * byte offset.
 */
#include "tests/support/HtmlForm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "common/Utf8.h"

namespace {

using TAttributes = std::vector<std::pair<std::string, std::string>>;

// One start or end tag as ReadTag parses it: attribute keys are lower-cased, values are already
// decoded and kept in document order, and a self-closing slash is not recorded.
struct TTag {
    std::string Name;  // lower case
    TAttributes Attributes;
    bool End = false;
};

// Lower-cases byte by byte through unsigned char, so bytes of UTF-8 text never reach std::tolower
// as negative values.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Linear search by exact key, so callers pass lower-case names. Returning a pointer lets presence
// alone be tested, as for disabled or checked. Null means absent.
const std::string* Attribute(const TTag& tag, std::string_view name) {
    for (const auto& [key, value] : tag.Attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

// An absent attribute and one written without a value both give the fallback's empty default,
// unless a fallback is passed.
std::string AttributeOr(const TTag& tag, std::string_view name, std::string fallback = {}) {
    const std::string* value = Attribute(tag, name);
    return value ? *value : std::move(fallback);
}

// Every parse error goes through here so the message carries the byte offset into the document.
[[noreturn]] void Fail(const std::string& what, size_t at) {
    throw std::runtime_error("HTML form reader: " + what + " at offset " + std::to_string(at));
}

// Reads the document tag by tag; the text between tags is handed over raw.
class TTokenizer {
public:
    // Html_ is only a view: the document must outlive the tokenizer.
    explicit TTokenizer(std::string_view html) : Html_(html) {}

    bool AtEnd() const { return Pos_ >= Html_.size(); }
    size_t Pos() const { return Pos_; }

    // Text up to the next tag (possibly empty), then that tag; nullopt at the end of the document.
    std::optional<TTag> Next(std::string& text) {
        // Text accumulates across skipped comments and declarations, so text on both sides of a
        // comment arrives as one piece.
        text.clear();
        while (Pos_ < Html_.size()) {
            const size_t open = Html_.find('<', Pos_);
            // With no further '<', the rest of the document is text; it is still stored in text
            // even though nullopt is returned.
            text += Html_.substr(Pos_, open == std::string_view::npos ? std::string_view::npos : open - Pos_);
            if (open == std::string_view::npos) {
                Pos_ = Html_.size();
                return std::nullopt;
            }
            Pos_ = open;
            // A comment runs to the first "-->" after its opening, and its content is dropped.
            if (Html_.substr(Pos_).starts_with("<!--")) {
                const size_t close = Html_.find("-->", Pos_ + 4);
                if (close == std::string_view::npos) Fail("unterminated comment", Pos_);
                Pos_ = close + 3;
                continue;
            }
            // A doctype or other declaration ends at the first '>'.
            if (Html_.substr(Pos_).starts_with("<!")) {
                const size_t close = Html_.find('>', Pos_);
                if (close == std::string_view::npos) Fail("unterminated declaration", Pos_);
                Pos_ = close + 1;
                continue;
            }
            // A '<' must be followed by a letter, or by '/' and a letter. For example, "a < b" in
            // text fails here rather than being read as text.
            const bool end = Pos_ + 1 < Html_.size() && Html_[Pos_ + 1] == '/';
            const size_t nameStart = Pos_ + (end ? 2 : 1);
            if (nameStart >= Html_.size() || !std::isalpha(static_cast<unsigned char>(Html_[nameStart]))) {
                Fail("a \"<\" that starts no tag (unescaped text?)", Pos_);
            }
            return ReadTag(end, nameStart);
        }
        return std::nullopt;
    }

    // The raw content of a script, style or text area, up to its end tag (consumed).
    std::string RawTextUntilEnd(std::string_view name) {
        const std::string close = "</" + std::string(name);
        size_t at = Pos_;
        while (true) {
            // The end tag is matched case-insensitively because the slice is lowered before
            // comparing: for name "script", "</SCRIPT>" matches "</script". Other "</" sequences
            // are stepped over two bytes at a time.
            at = Html_.find("</", at);
            if (at == std::string_view::npos) Fail("unterminated <" + std::string(name) + ">", Pos_);
            if (Lower(Html_.substr(at, close.size())) == close) break;
            at += 2;
        }
        // The content is returned undecoded; Read decodes a text area's content itself and
        // discards script and style.
        const std::string content(Html_.substr(Pos_, at - Pos_));
        const size_t gt = Html_.find('>', at);
        if (gt == std::string_view::npos) Fail("unterminated end tag", at);
        // Consumes the end tag up to its '>', so its attributes, if any, are ignored.
        Pos_ = gt + 1;
        return content;
    }

private:
    // Parses from nameStart to the closing '>' and leaves Pos_ just past it. An attribute without
    // '=' gets an empty value, and a duplicate attribute is an error.
    TTag ReadTag(bool end, size_t nameStart) {
        const size_t start = Pos_;
        TTag tag;
        tag.End = end;
        size_t i = nameStart;
        while (i < Html_.size() && (std::isalnum(static_cast<unsigned char>(Html_[i])) || Html_[i] == '-')) ++i;
        // A tag name is the run of letters, digits and hyphens after '<' or "</".
        tag.Name = Lower(Html_.substr(nameStart, i - nameStart));
        while (true) {
            while (i < Html_.size() && std::isspace(static_cast<unsigned char>(Html_[i]))) ++i;
            if (i >= Html_.size()) Fail("unterminated tag <" + tag.Name + ">", start);
            if (Html_[i] == '>') break;
            if (Html_[i] == '/' && i + 1 < Html_.size() && Html_[i + 1] == '>') {
                ++i;
                break;
            }
            // Only a key can start at this point; a quote, '=' or '<' here means broken markup.
            if (Html_[i] == '<' || Html_[i] == '"' || Html_[i] == '\'' || Html_[i] == '=') {
                Fail("a stray \"" + std::string(1, Html_[i]) + "\" inside <" + tag.Name + ">", i);
            }
            const size_t keyStart = i;
            while (i < Html_.size() && !std::isspace(static_cast<unsigned char>(Html_[i])) && Html_[i] != '=' &&
                   Html_[i] != '>' && Html_[i] != '/' && Html_[i] != '"' && Html_[i] != '\'' && Html_[i] != '<') {
                ++i;
            }
            std::string key = Lower(Html_.substr(keyStart, i - keyStart));
            std::string value;
            while (i < Html_.size() && std::isspace(static_cast<unsigned char>(Html_[i]))) ++i;
            if (i < Html_.size() && Html_[i] == '=') {
                ++i;
                while (i < Html_.size() && std::isspace(static_cast<unsigned char>(Html_[i]))) ++i;
                if (i >= Html_.size()) Fail("unterminated tag <" + tag.Name + ">", start);
                if (Html_[i] == '"' || Html_[i] == '\'') {
                    const char quote = Html_[i];
                    // A quoted value runs to the next quote of the same kind, so the other kind
                    // may appear inside it.
                    const size_t close = Html_.find(quote, i + 1);
                    if (close == std::string_view::npos) Fail("unterminated attribute " + key, i);
                    // Character references inside values are decoded here, so stored values are
                    // plain text.
                    value = DecodeHtmlText(Html_.substr(i + 1, close - i - 1));
                    i = close + 1;
                } else {
                    const size_t valueStart = i;
                    // An unquoted value ends at whitespace or '>', and fails on characters that
                    // would make its end ambiguous.
                    while (i < Html_.size() && !std::isspace(static_cast<unsigned char>(Html_[i])) && Html_[i] != '>') {
                        if (Html_[i] == '"' || Html_[i] == '\'' || Html_[i] == '<' || Html_[i] == '=' || Html_[i] == '`')
                            Fail("a character an unquoted attribute may not hold", i);
                        ++i;
                    }
                    value = DecodeHtmlText(Html_.substr(valueStart, i - valueStart));
                }
            }
            if (Attribute(tag, key)) Fail("attribute " + key + " twice in <" + tag.Name + ">", keyStart);
            tag.Attributes.emplace_back(std::move(key), std::move(value));
        }
        // Steps past the '>'; for "/>", i was already advanced onto the '>'.
        Pos_ = i + 1;
        return tag;
    }

    std::string_view Html_;
    size_t Pos_ = 0;
};

// Drops leading and trailing whitespace and turns each inner run into one space: "  a \n b  "
// gives "a b". The flag is set only once output exists, and a trailing run is never flushed.
std::string CollapseWhitespace(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Line breaks of a submitted value become CR LF, as browsers send them.
std::string NormalizeLineBreaks(std::string_view text) {
    // For example "a\rb\nc\r\nd" becomes "a\r\nb\r\nc\r\nd". A CR LF pair is consumed as one so it
    // is not doubled.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// A browser writes a quote, CR and LF of a part's name or file name as %22, %0D and %0A.
std::string EscapePartName(std::string_view name) {
    // All other bytes are copied as they are.
    std::string out;
    for (const char c : name) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

// Elements on which a plain disabled attribute counts. On any other element only
// aria-disabled="true" or an enclosing disabled fieldset disables it.
bool IsFormControl(std::string_view tag) {
    return tag == "input" || tag == "select" || tag == "textarea" || tag == "button" || tag == "fieldset";
}

}  // namespace

// Every '&' must begin a reference that a ';' closes within ten bytes; after one is decoded, i
// jumps to that ';'. For example, "&#x41;" yields name "#x41", hex digits "41" and code 0x41,
// which is appended as "A".
std::string DecodeHtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t semicolon = text.find(';', i);
        // The distance is measured from the '&' to the ';', so the name itself may hold at most
        // nine bytes.
        if (semicolon == std::string_view::npos || semicolon - i > 10)
            throw std::runtime_error("HTML form reader: a bare \"&\" in \"" + std::string(text) + "\"");
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        if (name.starts_with('#')) {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t code = 0;
            // from_chars must consume every digit; "&#12a;" fails because end stops before the
            // 'a'.
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // The code is rejected when it is zero, beyond U+10FFFF, or rejected by IsUtf8Invalid,
            // before AppendCodePoint writes it.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
                code > 0x10FFFF || IsUtf8Invalid(code)) {
                throw std::runtime_error("HTML form reader: bad character reference &" + std::string(name) + ";");
            }
            AppendCodePoint(out, code);
        } else if (name == "amp") {
            out += '&';
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "nbsp") {
            // The no-break space is appended as its UTF-8 bytes.
            out += "\u00A0";
        } else {
            throw std::runtime_error("HTML form reader: unknown character reference &" + std::string(name) + ";");
        }
        i = semicolon;
    }
    return out;
}

THtmlForm THtmlForm::Read(std::string_view html, std::string_view formId) {
    THtmlForm form;
    TTokenizer tokens(html);
    bool found = false;
    bool inForm = false;
    // One entry per open fieldset, pushed at the start tag and popped at the end tag.
    std::vector<bool> fieldsets;  // open fieldsets: whether each is disabled
    // Points into form.Fields. It stays valid because, while a select is open, any tag other than
    // an option fails before a field can be pushed.
    THtmlField* select = nullptr;
    std::string optionText;
    bool inOption = false;
    std::string text;

    // Nesting is honoured: any open disabled fieldset disables everything inside, even inside an
    // enabled inner one.
    const auto insideDisabledFieldset = [&] { return std::find(fieldsets.begin(), fieldsets.end(), true) != fieldsets.end(); };
    bool optionHasValue = false;
    // An option without a value attribute posts its text.
    const auto closeOption = [&] {
        // Called for an explicit </option>, for a new <option> and for </select>, since an
        // option's end tag may be left out.
        if (!inOption) return;
        if (!optionHasValue) select->Options.back().Value = CollapseWhitespace(DecodeHtmlText(optionText));
        inOption = false;
    };

    while (auto tag = tokens.Next(text)) {
        // Text reaches an option only while one is open; text elsewhere, including the form's own
        // text, is dropped.
        if (inOption) optionText += text;
        if (tag->End) {
            // End tags not handled below are ignored, and so is a </form> outside the wanted form.
            if (tag->Name == "form" && inForm) {
                inForm = false;
            } else if (tag->Name == "fieldset") {
                if (fieldsets.empty()) Fail("</fieldset> without <fieldset>", tokens.Pos());
                fieldsets.pop_back();
            } else if (tag->Name == "option") {
                closeOption();
            } else if (tag->Name == "select") {
                if (!select) Fail("</select> without <select>", tokens.Pos());
                closeOption();
                select = nullptr;
            }
            continue;
        }
        // Computed for every tag, so event targets outside form controls also carry their disabled
        // state.
        const bool disabled = (IsFormControl(tag->Name) && Attribute(*tag, "disabled")) ||
                              AttributeOr(*tag, "aria-disabled") == "true" || insideDisabledFieldset();
        // Events are collected from the whole document, not just the form, and several kinds may
        // come from one element.
        if (const std::string* event = Attribute(*tag, "data-event")) {
            form.Events.push_back({THtmlEventTarget::TKind::Click, *event, AttributeOr(*tag, "data-args"), disabled});
        }
        if (const std::string* event = Attribute(*tag, "data-change-event")) {
            form.Events.push_back({THtmlEventTarget::TKind::Change, *event, AttributeOr(*tag, "data-args"), disabled});
        }
        if (const std::string* event = Attribute(*tag, "data-timer")) {
            // A timer is recorded as never disabled.
            form.Events.push_back({THtmlEventTarget::TKind::Timer, *event, AttributeOr(*tag, "data-args"), false});
        }

        // Script and style content is skipped raw, so a '<' or '&' inside it cannot fail the
        // parse.
        if (tag->Name == "script" || tag->Name == "style") {
            tokens.RawTextUntilEnd(tag->Name);
            continue;
        }
        if (select && tag->Name != "option") {
            Fail("<" + tag->Name + "> inside <select>", tokens.Pos());
        }
        // Every form is checked for nesting, but only the one whose id matches opens inForm.
        // Fields inside other forms are therefore never recorded.
        if (tag->Name == "form") {
            if (inForm) Fail("a form inside a form", tokens.Pos());
            if (AttributeOr(*tag, "id") == formId) {
                if (found) Fail("two forms with the id " + std::string(formId), tokens.Pos());
                found = inForm = true;
                form.Action = AttributeOr(*tag, "action");
                // The method and enctype are lower-cased, with the defaults a browser applies when
                // they are absent.
                form.Method = Lower(AttributeOr(*tag, "method", "get"));
                form.Enctype = Lower(AttributeOr(*tag, "enctype", "application/x-www-form-urlencoded"));
            }
            continue;
        }
        if (tag->Name == "fieldset") {
            fieldsets.push_back(Attribute(*tag, "disabled") != nullptr);
            continue;
        }
        // A text area is consumed even outside the form, so its text is never parsed as markup.
        if (tag->Name == "textarea") {
            std::string content = DecodeHtmlText(tokens.RawTextUntilEnd("textarea"));
            // The parser drops one line break right after the start tag.
            if (content.starts_with("\r\n")) {
                content.erase(0, 2);
            } else if (content.starts_with('\n')) {
                content.erase(0, 1);
            }
            if (inForm) {
                THtmlField field;
                field.Name = AttributeOr(*tag, "name");
                field.Kind = "textarea";
                field.Value = std::move(content);
                field.Disabled = disabled;
                field.ReadOnly = Attribute(*tag, "readonly") != nullptr;
                form.Fields.push_back(std::move(field));
            }
            continue;
        }
        if (tag->Name == "option") {
            // Without an open select the option has nowhere to post, so it is skipped.
            if (!select) continue;  // a datalist's options post nothing
            closeOption();
            const std::string* value = Attribute(*tag, "value");
            // Without a value attribute the value stays empty until closeOption fills it from the
            // option's text.
            optionHasValue = value != nullptr;
            select->Options.push_back({value ? *value : std::string(), Attribute(*tag, "selected") != nullptr,
                                       Attribute(*tag, "disabled") != nullptr});
            inOption = true;
            optionText.clear();
            continue;
        }
        // Only selects and inputs remain, and they count only inside the wanted form.
        if (!inForm) continue;
        if (tag->Name == "select") {
            THtmlField field;
            field.Name = AttributeOr(*tag, "name");
            field.Kind = "select";
            field.Disabled = disabled;
            field.Multiple = Attribute(*tag, "multiple") != nullptr;
            form.Fields.push_back(std::move(field));
            select = &form.Fields.back();
            continue;
        }
        if (tag->Name == "input") {
            THtmlField field;
            field.Name = AttributeOr(*tag, "name");
            // An input without a type is a text input; types are compared in lower case.
            field.Kind = Lower(AttributeOr(*tag, "type", "text"));
            field.Checked = Attribute(*tag, "checked") != nullptr;
            // A check box or radio button without a value gets "on"; other inputs get an empty
            // string.
            field.Value = AttributeOr(*tag, "value", field.IsCheckable() ? "on" : "");
            field.Disabled = disabled;
            field.ReadOnly = Attribute(*tag, "readonly") != nullptr;
            // Checking a radio button unchecks the others of its group.
            if (field.Kind == "radio" && field.Checked) {
                // Only earlier fields are unchecked, so among several checked radios of one name
                // the last one stays checked.
                for (THtmlField& other : form.Fields) {
                    if (other.Kind == "radio" && other.Name == field.Name) other.Checked = false;
                }
            }
            form.Fields.push_back(std::move(field));
        }
    }
    // An open select is reported first, then a missing form, then an unterminated one.
    if (select) Fail("unterminated <select>", tokens.Pos());
    if (!found) throw std::runtime_error("HTML form reader: no form with the id " + std::string(formId));
    if (inForm) Fail("unterminated <form>", tokens.Pos());
    return form;
}

std::vector<THtmlFormEntry> THtmlForm::Submission() const {
    std::vector<THtmlFormEntry> entries;
    for (const THtmlField& field : Fields) {
        // Fields without a name, or disabled, never post.
        if (field.Name.empty() || field.Disabled) continue;
        // No button posts here, the submitting one included.
        if (field.Kind == "submit" || field.Kind == "button" || field.Kind == "reset" || field.Kind == "image") continue;
        if (field.IsCheckable() && !field.Checked) continue;
        if (field.Kind == "file") {
            // A file input posts an empty file part with an empty file name; the harness fills it
            // when a file is attached.
            entries.push_back({field.Name, {}, true, {}, "application/octet-stream"});
            continue;
        }
        if (field.Kind == "select") {
            const auto selected = std::count_if(field.Options.begin(), field.Options.end(),
                                                [](const THtmlField::TOption& option) { return option.Selected; });
            std::vector<const THtmlField::TOption*> posted;
            for (const THtmlField::TOption& option : field.Options) {
                if (option.Selected) posted.push_back(&option);
            }
            // One choice: given options A and B both marked selected, B posts. With none marked,
            // the first option that is not disabled posts. A multiple list with none marked posts
            // nothing.
            if (!field.Multiple) {
                // One choice: the last option marked selected, else the first that may be chosen.
                if (selected > 1) posted.erase(posted.begin(), posted.end() - 1);
                if (selected == 0) {
                    const auto first = std::find_if(field.Options.begin(), field.Options.end(),
                                                    [](const THtmlField::TOption& option) { return !option.Disabled; });
                    if (first != field.Options.end()) posted.push_back(&*first);
                }
            }
            for (const THtmlField::TOption* option : posted) {
                // A selected but disabled option posts nothing.
                if (!option->Disabled) entries.push_back({field.Name, option->Value});
            }
            continue;
        }
        // Each remaining field posts its value with its line breaks made CR LF.
        entries.push_back({field.Name, NormalizeLineBreaks(field.Value)});
    }
    return entries;
}

// Each entry becomes a part opened by "--" and the boundary; its headers, a blank line and its
// value follow, and then CR LF. A final "--boundary--" line closes the body.
std::string EncodeMultipart(const std::vector<THtmlFormEntry>& entries, std::string_view boundary) {
    std::string body;
    for (const THtmlFormEntry& entry : entries) {
        body += "--" + std::string(boundary) + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + EscapePartName(entry.Name) + "\"";
        if (entry.IsFile) {
            body += "; filename=\"" + EscapePartName(entry.FileName) + "\"\r\nContent-Type: " +
                    (entry.ContentType.empty() ? std::string("application/octet-stream") : entry.ContentType);
        }
        body += "\r\n\r\n" + entry.Value + "\r\n";
    }
    body += "--" + std::string(boundary) + "--\r\n";
    return body;
}
