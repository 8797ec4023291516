#pragma once

#include <string_view>

// Whether the pages work in the browser that sent this User-Agent: every current engine does (Chromium,
// Firefox, Safari, the embedded WebKit of the plug-in's window); very old engines (Internet Explorer and
// its Trident engine, Presto, Gecko before 60, Safari before 10) cannot run the page script.
bool BrowserCanServePages(std::string_view userAgent);
