#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

class TDatabaseConnection;

// The files of occurrences on disk, below the occurrence path (which ends in "/"):
//   <temporary name>/          files sent through the browser while an insertion form is open
//   FTPRoot/<temporary name>-<file name>   files the client plug-in uploaded for that form
//   <occurrence number>/       the stored occurrence's files under their own names
// Everything moves with rename, so the three must lie on one volume.

// A file that was stored under another name because its own was taken in the occurrence's folder.
struct TRenamedFile {
    std::string Name;
    std::string StoredAs;
};

// What became of a form's files when they were moved to their occurrence.
struct TAttachedFiles {
    // Names (the client's own, without the temporary name) of files that could not be moved and stay where
    // they were uploaded.
    TStringArray NotAttached;
    std::vector<TRenamedFile> Renamed;
};

// A name the insertion form may use for its folder: a single path part without "-" (the FTP uploads
// separate it from the file name with the first "-").
bool IsValidTemporaryName(std::string_view name);

std::string OccurrenceFolder(const std::string& occurrencePath, int32_t code);

// Moves the form's folder to the occurrence's folder and the FTP uploads of that temporary name into it.
// Nothing is overwritten: when the occurrence's folder exists already, the files are added to it, and a name
// already there gets a number ("clip (1).avi"). A file that cannot be moved is logged, stays where it is and
// is named in NotAttached. The occurrence's folder exists afterwards, also for a form without files.
TAttachedFiles AttachOccurrenceFiles(const std::string& occurrencePath, const std::string& temporaryName,
                                     int32_t code);

// The names of the files in the occurrence's folder, sorted; empty when the folder does not exist.
TStringArray ListOccurrenceFiles(const std::string& occurrencePath, int32_t code);

// The path of a regular file of the occurrence's folder named `name`; empty when the name is not a plain
// file name of that folder ("..", a path with "/" or "\", an empty or NUL-holding name), or when no such
// regular file is there now (a link or folder of that name is not a file of the occurrence).
std::string OccurrenceFilePath(const std::string& occurrencePath, int32_t code, std::string_view name);

// Deletes a form's folder and its FTP uploads (the name before the first "-" equal to it ignoring case),
// unless an occurrence was stored from that form: then its files are moved to the occurrence instead.
// When the database cannot say, nothing is deleted. Never throws.
void RemoveFormUploads(TDatabaseConnection& connection, const std::string& occurrencePath,
                       const std::string& temporaryName);

// What the start-up sweep did.
struct TUploadSweep {
    int Attached = 0;  // forms whose files went to their stored occurrence
    int Removed = 0;   // orphan folders and uploads deleted
};

// Run at start-up once the database answers: the files of forms whose occurrence was stored but whose files
// were not moved (the server stopped in between) go to their occurrence; folders of forms and uploads that
// belong to no occurrence and were last changed more than maxAge ago are deleted. Every action is logged.
// When the database cannot answer, nothing is deleted.
TUploadSweep SweepOccurrenceUploads(TDatabaseConnection& connection, const std::string& occurrencePath,
                                    std::chrono::seconds maxAge);

// Run when the server stops: deletes the FTP uploads of forms never saved (their sessions end with the
// server), keeps those of stored occurrences for the next start's sweep, and removes FTPRoot when empty.
void RemoveUnsavedUploads(TDatabaseConnection& connection, const std::string& occurrencePath);
