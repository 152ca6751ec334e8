#pragma once

#include "zizeduzi_application_data.h"

#include <cstdint>
#include <string>

// Shared by the files that define the application object's members.
namespace application_parts {

// Reply of an XML item that failed: no usable document, a failed check or
// no file written.
constexpr std::int32_t kXmlStepFailed = 100010;

// The data model's folder of the key; empty when there is none.
std::string folder(const ZizedUziApplicationData* data, const std::string& key);

} // namespace application_parts
