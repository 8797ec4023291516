#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Deletes every entry directly inside folder that is not a directory (files, links, sockets...), then tries
// to remove the folder itself, which fails silently while it still holds subfolders. Not recursive; never
// throws. The folder name should end with "/"; one is added when it does not, and an empty name does
// nothing, so a bare name can never reach the files beside the folder or in the root.
void DeleteFolder(const std::string& folder);

// Size of the first regular file matching path, or -1 when none does. "*" and "?" in path are wildcards
// (matched in name order); every other character, brackets included, is literal.
int64_t GetFileSize(const std::string& path);

// The bytes of folder + "COMPANY_LOGO.JPG": the JPEG file as stored, or with asBitmap the image decoded and
// written as a 24-bit Windows bitmap (BMP) file. Empty when the file is missing or not a readable JPEG.
std::string LoadCompanyLogo(const std::string& folder, bool asBitmap);

// Writes data as folder/name so that the file is either absent or complete, also after a crash: the bytes go
// to a hidden temporary file in the same folder, are synced to the disk, and the file is renamed into place
// (the folder is synced too). Mode 0600. Throws std::system_error and leaves no temporary file on failure.
void WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view data);

// A file name from a browser, the start request or the plug-in, made safe to store in an insertion form's
// folder: only the part after the last "/", "\" or ":", without control characters, surrounding blanks or
// trailing dots, and no longer than a file system takes; ".", ".." and the device names of other systems ("CON", "lpt1.txt") get
// a "_" in front. Empty when nothing usable is left.
std::string SafeUploadName(std::string_view name);
