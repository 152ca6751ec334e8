/*
 * Holds three version texts as plain strings, without any logic.
 */
#pragma once

#include <string>

struct AppVersions {
    std::string appVersion;
    std::string apiVersion;
    std::string driverVersion;
};
