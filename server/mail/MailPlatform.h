#pragma once

// VMime needs its platform handler (clock, sockets, host name) before any message or transport is made.
// Safe to call from any thread, any number of times.
void EnsureMailPlatform();
