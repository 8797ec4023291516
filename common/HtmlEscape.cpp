/*
 * Replaces the five characters HTML gives meaning to, ampersand, angle brackets and both quotes,
 * with entities, so text can neither open a tag nor end a quoted attribute; HtmlEscapeLines then
 * turns line breaks into "<br />".
 */
#include "common/HtmlEscape.h"

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    // Eight spare bytes cover a few entities before the string has to grow.
    out.reserve(text.size() + 8);
    AppendHtmlEscaped(out, text);
    return out;
}

std::string HtmlEscapeLines(std::string_view text) {
    // Escaping first is sound: no entity contains CR or LF, and the "<br />" tags added afterwards
    // stay unescaped.
    const std::string escaped = HtmlEscape(text);
    std::string html;
    html.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\r' || escaped[i] == '\n') {
            html += "<br />";
            // A CR directly followed by LF is one break: "a\r\nb" gives "a<br />b", while "a\n\rb"
            // gives two.
            if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
        } else {
            html += escaped[i];
        }
    }
    return html;
}
