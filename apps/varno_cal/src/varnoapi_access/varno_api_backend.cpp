/*
 * Both backends forward to the one process-wide loader and differ only in the library name they
 * pass. While a library is loaded, load() on either returns that library's revision without
 * opening another, and unload() on either closes it.
 */
#include "varno_api_backend.h"

#include "varnoapi_loader.h"

namespace {

const char* driverErrorText(int status)
{
    if (!varno_api::KeLoErrorConstantToString)
        return "Api not loaded";
    const char* text = varno_api::KeLoErrorConstantToString(status);
    return text ? text : "";
}

} // namespace

int VarnoBackend::load()
{
    return KeLoPxiLoadByName(varno_api::local::KELO_VARNO_DLL_NAME);
}

void VarnoBackend::unload()
{
    KeLoPxiUnload();
}

const char* VarnoBackend::errConstToStr(int status)
{
    return driverErrorText(status);
}

int RivedozBackend::load()
{
    return KeLoPxiLoadByName(varno_api::network::KELO_VARNO_DLL_NAME);
}

void RivedozBackend::unload()
{
    KeLoPxiUnload();
}

const char* RivedozBackend::errConstToStr(int status)
{
    return driverErrorText(status);
}
