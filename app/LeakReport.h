#pragma once

// The report of memory still allocated at exit ("/debug" as first argument).
//
// The program replaces the global operator new and delete with versions that
// count the live blocks and their bytes (two atomic additions per call, always
// on, so that a block freed after the switch is counted like any other).
// EnableLeakReport() takes the count at that moment as the baseline and
// registers an exit handler; it runs after the windows, the application
// object and every later-created static object are gone, and writes to the
// standard error how many blocks (and bytes) allocated since then are still
// held, or that none are. Memory that C libraries take with malloc() directly
// is not counted.
void EnableLeakReport();

struct TLeakCount
{
    long long Blocks = 0;
    long long Bytes = 0;
};
// Blocks and bytes allocated with operator new and not yet freed.
TLeakCount LiveAllocations();
