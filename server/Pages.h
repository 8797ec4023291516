#pragma once

// Wires every menu row and page action of the server to its page: called once at start-up, before any
// session, by the program and by the tests that walk every page.
void RegisterAllPages();
