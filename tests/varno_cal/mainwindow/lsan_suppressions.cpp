// Qt's offscreen platform plugin never frees its screen objects; the leak
// checker would otherwise fail every test that starts the program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
