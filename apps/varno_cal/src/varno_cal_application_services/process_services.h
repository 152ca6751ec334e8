#pragma once

#include <ctime>
#include <map>
#include <string>

// Fills the five application folders under $HOME and creates the four
// directories that are missing. Always 0.
int SetupFolders(std::map<std::string, std::string>& folders);

// "VARNO_CAL_Log__%02i%02i%i_%02ih%02im%02is.txt" of the given local time.
std::string LogFileName(const std::tm& localTime);

// Opens a new time-stamped log file in the folder; false when the folder is
// empty or the file sink could not be added.
bool CreateLogging(const std::string& folder);
bool CloseLogging();

// Replaces the file by one holding exactly the text, without a line end
// (see uni::FileSystem::replaceWhole); never through a link planted in the
// program's folders.
bool signalIPCFile(const std::string& status, const std::string& path);

int GetBaseFolderPath(std::string& path);

// Nobody can close a modal box on the offscreen and minimal platforms; a
// box would block the program for good. Needs a QGuiApplication.
bool withoutDisplay();

// True when the folder is a directory and neither it nor a folder between
// $HOME and it is a symbolic link: the program's own files must not be
// written through a link planted there.
bool IsOwnFolder(const std::string& folder);
