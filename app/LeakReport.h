#pragma once

// The report of memory still allocated at exit ("/debug" as first argument).
//
// The program replaces the global operator new and delete. Every block
// carries a small header; blocks whose new-expression lies in this program's
// own code (the executable, where all of Tidewell is linked) are also kept in
// a list with the address of that expression. Blocks that Qt and the other
// shared libraries allocate for themselves are not listed, so their
// deliberate at-exit leftovers do not drown the report; memory taken with
// malloc() directly is not seen at all.
//
// EnableLeakReport() notes which of the program's blocks exist already and
// registers an exit handler. That handler runs after the windows, the
// application object and every later-created static object are gone, and
// writes to the standard error how many of the program's blocks allocated
// since then are still held, with the code addresses that allocated the most
// (as offsets into the executable, for addr2line), or that none are.
void EnableLeakReport();

struct TLeakCount
{
    long long Blocks = 0;
    long long Bytes = 0;
};
// The program's own blocks allocated since EnableLeakReport() and still held.
TLeakCount LiveAllocations();
