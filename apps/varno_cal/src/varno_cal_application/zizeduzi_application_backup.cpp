#include "zizeduzi_application.h"

#include "process_services.h"
#include "uni_filesystem.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "xml_helpers.h"
#include "zizeduzi_application_parts.h"

#include <pugixml.hpp>

using application_parts::folder;
using application_parts::kXmlStepFailed;

namespace {

// The driver's documents name the backup file; they must not choose its
// folder.
std::string fileNamePart(std::string text)
{
    for (char& c : text) {
        if (c == '/') {
            c = '_';
        }
    }
    for (auto dots = text.find(".."); dots != std::string::npos; dots = text.find("..", dots)) {
        text[dots] = '_';
    }
    return text;
}

} // namespace

std::int32_t ZizedUziApplication::retrieveXMLFile(const std::string& target,
                                                  const std::string& kind, const std::string& value)
{
    const std::string backupFolder = folder(appData, "DefaultE2PromBackup");
    if (value.empty() && backupFolder.empty()) {
        return kXmlStepFailed;
    }
    std::string text;
    const int status = varnoAccess->getParamStruct_Str(target, kind, text);
    if (status != 0) {
        return status;
    }
    pugi::xml_document document;
    if (!document.load_string(text.c_str())) {
        CAL_LOG_INFO("Backup of " << kind << " of " << target << ": no XML document");
        return kXmlStepFailed;
    }

    std::string path = value;
    if (value.empty()) {
        const pugi::xml_node root = document.document_element();
        const std::string name = root ? root.attribute("Name").value() : "NoName";
        const pugi::xpath_node serialNode = root.select_node("BoardInfo/SerialNumber");
        const std::string serial = serialNode ? xpugi::getTextFromNode(serialNode) : "NoSerial";
        path = backupFolder + "/" + kind + "_" + fileNamePart(name) + "_" + fileNamePart(serial) +
               ".xml";
    }

    // A default name lies in the server's own folder, where a planted link
    // must not redirect the backup. A path the station gives is written as
    // given, except through a link at its end or over anything but a
    // regular file: a FIFO would block the worker, a device or the serial
    // line itself would take the document. The file is replaced whole, so a
    // failed write (a full disk) leaves an earlier backup as it was, and a
    // file the server has mapped (the driver library) is never cut short
    // under it.
    std::string reason = "the backup folder is not a folder of its own (a symbolic link?)";
    if ((!value.empty() || IsOwnFolder(backupFolder)) &&
        uni::FileSystem::replaceWhole(path, text + '\n', reason)) {
        if (!reason.empty())
            CAL_LOG_INFO("Backup of " << kind << ": " << path << ": " << reason);
        return 0;
    }
    CAL_LOG_INFO("Backup of " << kind << ": cannot create " << path << ": " << reason);
    return kXmlStepFailed;
}
