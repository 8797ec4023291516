#pragma once

#include <string>
#include <string_view>

#include "common/HtmlEscape.h"

// A JSON string literal, safe inside a <script> element as well ("</" cannot close it).
std::string JsonString(std::string_view text);
