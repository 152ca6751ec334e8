/*
 * Exercises the loader that opens a driver library and fills the global table of function pointers
 * in varno_api. Simulated libraries with different sets of entry points show how the revision is
 * derived, when loading fails and what is left in the table afterwards. The table and the library
 * handle are shared by the whole process and a second load is ignored while one is active, so each
 * load has to be undone before the next. Error output is captured and counted by line to see how
 * many attempts or lookups failed.
 */
#include "varnoapi_loader.h"
#include "varno_api_backend.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Counts line ends, so a last line without one is not included.
int lineCount(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Asks the dynamic linker which loaded file contains the address. Gives an empty string when it
// knows none, so a null name never reaches std::string.
std::string fileOf(void* symbol)
{
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

class Loader : public testing::Test {
protected:
    // Runs even when an assertion ends the test early. Without it the next test would get the
    // revision still stored here instead of a fresh load.
    void TearDown() override { KeLoPxiUnload(); }
};

// The flags tell which optional entry points must be non-null after loading the library at path.
struct VariantCase {
    const char* path;
    int revision;
    int errorLines;
    bool xmlLength;
    bool freeFrames;
    bool writeCanEx;
    // Expected for both KeLoReadCANEx and KeLoReadCANNg, which are present or absent together in
    // these libraries.
    bool readCanNg;
};

TEST_F(Loader, RevisionFollowsTheEntryPointsTheLibraryHas)
{
    // A missing optional entry lowers the revision but does not fail the load. The second library
    // lacks all the optional entries checked here and still reports a single line.
    const VariantCase cases[] = {
        {VARNO_SIM_LOCAL, 6, 0, true, true, true, true},
        {VARNO_SIM_REV1, 1, 1, false, false, false, false},
        {VARNO_SIM_REV5, 5, 1, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CaptureStderr();
        EXPECT_EQ(KeLoPxiLoadByName(c.path), c.revision);
        EXPECT_EQ(lineCount(GetCapturedStderr()), c.errorLines);
        EXPECT_EQ(varno_api::LoadedRevision, c.revision);
        EXPECT_NE(varno_api::hLib, nullptr);
        EXPECT_NE(varno_api::KeLoErrorConstantToString, nullptr);
        EXPECT_EQ(varno_api::KeLoGetParamXML_strLEN != nullptr, c.xmlLength);
        EXPECT_EQ(varno_api::KeLoFreeFramesCAN != nullptr, c.freeFrames);
        EXPECT_EQ(varno_api::KeLoReadCANEx != nullptr, c.readCanNg);
        EXPECT_EQ(varno_api::KeLoWriteCANEx != nullptr, c.writeCanEx);
        EXPECT_EQ(varno_api::KeLoReadCANNg != nullptr, c.readCanNg);
        // Needed inside the loop: otherwise the next row would get this row's revision back.
        KeLoPxiUnload();
    }
}

// A required entry is different from an optional one: its absence returns 0, names the entry in
// the error text and leaves no handle or pointer behind, so callers can rely on a null table after
// a failure.
TEST_F(Loader, MissingRequiredEntryFailsAndClearsEverything)
{
    CaptureStderr();
    EXPECT_EQ(KeLoPxiLoadByName(VARNO_SIM_NOCAN), 0);
    // Stored once because fetching the text also ends the capture.
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(lineCount(errors), 1) << errors;
    EXPECT_NE(errors.find("KeLoOpenCAN"), std::string::npos) << errors;
    EXPECT_EQ(varno_api::LoadedRevision, 0);
    EXPECT_EQ(varno_api::hLib, nullptr);
    EXPECT_EQ(varno_api::KeLoDriverInit, nullptr);
    EXPECT_EQ(varno_api::KeLoErrorConstantToString, nullptr);
}

TEST_F(Loader, LibraryThatExistsNowhereFailsAfterBothAttempts)
{
    CaptureStderr();
    EXPECT_EQ(KeLoPxiLoadByName("libklpxi_missing_x64.so"), 0);
    // One line for each of the two failed attempts.
    EXPECT_EQ(lineCount(GetCapturedStderr()), 2);
    EXPECT_EQ(varno_api::hLib, nullptr);
}

// The missing name proves that the second call does not even look at its argument: it returns 1,
// prints nothing and leaves the handle as it was.
TEST_F(Loader, SecondLoadReturnsStoredRevisionWithoutOpeningAnything)
{
    ASSERT_EQ(KeLoPxiLoadByName(VARNO_SIM_REV1), 1);
    void* handle = varno_api::hLib;
    CaptureStderr();
    EXPECT_EQ(KeLoPxiLoadByName("libklpxi_missing_x64.so"), 1);
    EXPECT_EQ(KeLoPxiLoadByName(VARNO_SIM_LOCAL), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(varno_api::hLib, handle);
}

TEST_F(Loader, UnloadWithNothingLoadedOnlyClearsTheTable)
{
    KeLoPxiUnload();
    EXPECT_EQ(varno_api::LoadedRevision, 0);
    EXPECT_EQ(varno_api::hLib, nullptr);
    EXPECT_EQ(varno_api::KeLoDriverDeInit, nullptr);
}

TEST_F(Loader, RepeatedLoadAndUnloadStaysClean)
{
    // Assertions stop the loop at the first bad round, so one failure is not repeated twenty
    // times.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(KeLoPxiLoadByName(VARNO_SIM_LOCAL), 6);
        int count = 0;
        // Calls through the table to show that the pointer belongs to the library loaded in this
        // round.
        ASSERT_EQ(varno_api::KeLoDriverInit(&count), 0);
        KeLoPxiUnload();
        ASSERT_EQ(varno_api::hLib, nullptr);
    }
}

// Has its own suite name because GoogleTest does not allow TEST and TEST_F in one suite. The byte
// has its top bit set, so it must come back as 165 and not as a negative number. Null gives 0.
TEST(LoaderTestInterface, ReturnsTheBytePointedTo)
{
    unsigned char byte = 0xA5;
    EXPECT_EQ(KeloPxiLoadTestInterface(&byte), 0xA5);
    EXPECT_EQ(KeloPxiLoadTestInterface(nullptr), 0);
}

// The simulated libraries are built next to this test program but are not on
// the library search path, so each backend finds its file only through the
// executable's own folder.
struct BackendCase {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The caller owns the
    // object it returns.
    VarnoApiBackend* (*make)();
    const char* fileName;
};

TEST_F(Loader, BackendsLoadTheirOwnFileFromTheProgramFolder)
{
    const BackendCase cases[] = {
        {"local", []() -> VarnoApiBackend* { return new VarnoBackend; }, "/libklpxi_api_x64.so"},
        {"network", []() -> VarnoApiBackend* { return new RivedozBackend; },
         "/libklpxi_netapi_x64.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VarnoApiBackend> backend(c.make());
        EXPECT_STREQ(backend->errConstToStr(0), "Api not loaded");
        CaptureStderr();
        EXPECT_EQ(backend->load(), 6);
        // The line comes from the failed attempt on the search path; the attempt in the program
        // folder then succeeds.
        EXPECT_EQ(lineCount(GetCapturedStderr()), 1);
        // Both backends fill the same table, so the address of a loaded function is what tells
        // which file was opened.
        const std::string file = fileOf(reinterpret_cast<void*>(varno_api::KeLoDriverInit));
        // The slash is kept in the substring, which is why the expected names begin with one.
        EXPECT_EQ(file.substr(file.rfind('/')), c.fileName);
        EXPECT_STRNE(backend->errConstToStr(230001), "");
        // Frees the shared table for the next backend, whose load would otherwise be skipped.
        backend->unload();
        EXPECT_EQ(varno_api::LoadedRevision, 0);
    }
}

} // namespace
