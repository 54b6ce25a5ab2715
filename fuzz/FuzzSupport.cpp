// Linked into every fuzz target.

// fontconfig keeps its font cache for the life of the process without a reference LeakSanitizer
// can see; it is the widget targets' first text layout, not a leak of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
