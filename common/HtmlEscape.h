#pragma once

#include <string>
#include <string_view>

// Every text that is not the system's own HTML goes through here before it reaches a page.
std::string HtmlEscape(std::string_view text);
void AppendHtmlEscaped(std::string& out, std::string_view text);
// A user's text escaped, each line break (CR LF, LF or CR) kept as one "<br />".
std::string HtmlEscapeLines(std::string_view text);
