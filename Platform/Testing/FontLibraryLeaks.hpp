// Include in exactly one file of a test program that draws text: fontconfig keeps a few
// allocations until the process ends, which the leak checker of sanitizer builds would
// report as leaks of the test.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
