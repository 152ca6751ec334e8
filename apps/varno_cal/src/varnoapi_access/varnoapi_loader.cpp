/*
 * Opens a driver library and fills one process-wide table of function pointers from it, then
 * grades the library by which entry points it has. A failed load and an unload both end with a
 * null handle, revision 0 and a cleared table. This state is shared without a lock, so loading,
 * unloading and calls through the table must not overlap.
 */
#include "varnoapi_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace varno_api {

void* hLib = nullptr;
int LoadedRevision = 0;

// The variadic tail swallows the revision that the optional list passes along with each name.
#define VARNO_API_DEFINE_ENTRY(name, ...) decltype(&::name) name = nullptr;
VARNO_API_REQUIRED_ENTRY_POINTS(VARNO_API_DEFINE_ENTRY)
VARNO_API_OPTIONAL_ENTRY_POINTS(VARNO_API_DEFINE_ENTRY)
VARNO_API_CAN_EX_ENTRY_POINTS(VARNO_API_DEFINE_ENTRY)
#undef VARNO_API_DEFINE_ENTRY

namespace {

#ifdef VARNO_NO_DEEPBIND
// The sanitizer runtimes refuse RTLD_DEEPBIND.
constexpr int kOpenFlags = RTLD_LAZY;
#else
// RTLD_DEEPBIND makes the library prefer its own symbols to same-named ones already in the
// process.
constexpr int kOpenFlags = RTLD_LAZY | RTLD_DEEPBIND;
#endif

constexpr std::size_t kMaxPath = 4096;

void reportLoaderError()
{
    if (const char* text = dlerror())
        std::fprintf(stderr, "%s\n", text);
}

void* openNextToExecutable(const char* name)
{
    char exe[kMaxPath];
    // readlink() writes no NUL, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    exe[n] = '\0';
    if (char* slash = std::strrchr(exe, '/'))
        *slash = '\0';
    char path[kMaxPath];
    const int len = std::snprintf(path, sizeof path, "%s/%s", exe, name);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof path)
        return nullptr;
    void* handle = dlopen(path, kOpenFlags);
    if (!handle)
        reportLoaderError();
    return handle;
}

// Looks one symbol up; a missing one writes the loader's error line.
template <typename Fn>
bool resolve(Fn& entry, const char* name)
{
    // Drops any earlier error, which would otherwise make a found symbol count as missing.
    dlerror();
    void* symbol = dlsym(hLib, name);
    if (const char* text = dlerror()) {
        std::fprintf(stderr, "%s\n", text);
        entry = nullptr;
        return false;
    }
    entry = reinterpret_cast<Fn>(symbol);
    return true;
}

void clearTable()
{
#define VARNO_API_CLEAR_ENTRY(name, ...) name = nullptr;
    VARNO_API_REQUIRED_ENTRY_POINTS(VARNO_API_CLEAR_ENTRY)
    VARNO_API_OPTIONAL_ENTRY_POINTS(VARNO_API_CLEAR_ENTRY)
    VARNO_API_CAN_EX_ENTRY_POINTS(VARNO_API_CLEAR_ENTRY)
#undef VARNO_API_CLEAR_ENTRY
}

int failLoad()
{
    LoadedRevision = 0;
    if (hLib)
        dlclose(hLib);
    hLib = nullptr;
    clearTable();
    return 0;
}

int resolveRevision()
{
    bool complete = true;
// resolve() stands left of && so that it still runs after a miss and each missing symbol gets its
// error line.
#define VARNO_API_RESOLVE_REQUIRED(name) complete = resolve(name, #name) && complete;
    VARNO_API_REQUIRED_ENTRY_POINTS(VARNO_API_RESOLVE_REQUIRED)
#undef VARNO_API_RESOLVE_REQUIRED
    if (!complete)
        return 0;

// The first miss ends the lookup and later entries stay null: without KeLoFreeFramesCAN the
// revision is 2 and no CAN Ex entry is tried.
#define VARNO_API_RESOLVE_OPTIONAL(name, revision)                                                 \
    if (!resolve(name, #name))                                                                     \
        return revision;
    VARNO_API_OPTIONAL_ENTRY_POINTS(VARNO_API_RESOLVE_OPTIONAL)
#undef VARNO_API_RESOLVE_OPTIONAL

    bool canEx = true;
#define VARNO_API_RESOLVE_CAN_EX(name) canEx = resolve(name, #name) && canEx;
    VARNO_API_CAN_EX_ENTRY_POINTS(VARNO_API_RESOLVE_CAN_EX)
#undef VARNO_API_RESOLVE_CAN_EX
    return canEx ? 6 : 5;
}

int loadLibrary(const char* name)
{
    // The name is not compared, so switching libraries needs an unload first.
    if (LoadedRevision > 0)
        return LoadedRevision;

    hLib = dlopen(name, kOpenFlags);
    if (!hLib) {
        reportLoaderError();
        hLib = openNextToExecutable(name);
        if (!hLib)
            return failLoad();
    }

    const int revision = resolveRevision();
    if (revision == 0)
        return failLoad();
    LoadedRevision = revision;
    return LoadedRevision;
}

void unloadLibrary()
{
    if (LoadedRevision > 0) {
        // Must come before dlclose(), which may unmap the code this pointer leads to.
        if (KeLoDriverDeInit)
            KeLoDriverDeInit();
        dlclose(hLib);
        LoadedRevision = 0;
        hLib = nullptr;
    }
    clearTable();
}

} // namespace
} // namespace varno_api

int KeLoPxiLoadByName(const char* name)
{
    return varno_api::loadLibrary(name);
}

int KeLoPxiLoad()
{
    return KeLoPxiLoadByName(varno_api::local::KELO_VARNO_DLL_NAME);
}

void KeLoPxiUnload()
{
    varno_api::unloadLibrary();
}

unsigned char KeloPxiLoadTestInterface(unsigned char* p)
{
    return p ? *p : 0;
}

void KeloPxiUnloadTestInterface()
{
}
