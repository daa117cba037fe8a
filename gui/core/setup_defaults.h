// What the first-use setup gathers from the machine: the registry's list of
// files not to back up, turned into exclusion patterns repeated for every local
// user's profile; the local user accounts; and the drive letters of the
// volumes whose file system a backup covers (the ones an installation lives
// on, platform::IsInstallationFileSystem), optionally without those on USB
// disks.
//
// GUI thread only (the two volume answer caches are plain process-wide maps).
// Every failure writes one line to standard error and leaves a partial or
// empty result; nothing is shown and nothing throws.
#pragma once

#include <string>
#include <vector>

// Local account names in the order the user database lists them. A read
// error writes "Error while enumerating users: <errno>" and keeps the names
// read before it.
std::vector<std::u16string> EnumerateLocalUsers();

// The users' own folders the users' files choice backs up, relative to each
// home ("Dokumente"), for the local users of platform::ListLocalUserAccounts:
// documents, pictures, music, videos and desktop, in this order, each kind
// over the users in list order, each distinct name once. A user without
// ~/.config/user-dirs.dirs, or a kind the file does not name, gives the
// English name (Documents, Pictures, Music, Videos, Desktop); so do no users.
// A folder outside the user's home, the home itself, or one whose name cannot
// stand in a ";"-separated pattern list is left out with a line "Leaving out
// the folder <path> of <user>: ...".
std::vector<std::u16string> UserFolderNames();

// The entries of the registry key
// "SYSTEM\CurrentControlSet\Control\BackupRestore\FilesNotToBackup" (the
// folder <registry root>/SYSTEM/.../FilesNotToBackup, platform/registry.h):
// each string or expandable-string value is one entry, each non-empty string
// of a multi-string value one more, in value-name order; other types are
// skipped. A missing folder writes "No list of files not to back up: cannot
// open the folder <folder>".
std::vector<std::u16string> ReadFilesNotToBackup();

// The entries with their %NAME% references expanded; an entry whose expansion
// fails is left out ("Error expanding <entry>").
std::vector<std::u16string> ExpandEnvironmentPaths(const std::vector<std::u16string>& entries);

// The entries rewritten into the backend's pattern syntax (":" in front of a
// leading "\"; a trailing " /s" removed, else every "*" turned into ":"),
// followed by a copy of every entry under the caller's profile for each local
// user whose folder exists beside that profile.
std::vector<std::u16string> ExpandExcludesForAllUsers(std::vector<std::u16string> entries);

// The shortest path the volume ("\\?\Volume{...}\") is reachable at (its
// drive root "X:\" when it has a letter); "" when there is none or on failure.
std::u16string VolumeMountPath(const std::u16string& volumeName);

// Whether the disk behind "\\.\X:" is on a USB bus. Answers are cached for the
// process's life; a failed query answers false and is asked again next time.
bool IsUsbVolume(const std::u16string& devicePath);

// The drive letters of the volumes with a file system a backup covers
// (platform::IsInstallationFileSystem) joined by ";" ("C;D"), without those
// on USB when skipUsb. File-system answers are cached for the process's life:
// a later walk answers from memory and writes, for each volume it leaves out,
// "Leaving out the volume at <first mount point>: it is on a USB disk" or
// "...: its file system is <the mount table's type>" (never a drive letter:
// the letters are this program's own naming).
std::string get_all_volumes_list(bool skipUsb);

// "C;D" -> {"C:\", "D:\"}; empty fields are kept ("C;;D" gives ":\" between),
// a trailing ";" adds nothing, "" gives none.
std::vector<std::u16string> VolumeLettersToRoots(const std::string& letters);

// "C;D" -> the folders those volumes are mounted at, each its first mount
// point ({"/", "/data"}), in the order of the text: where this machine's
// paths start. A field that is no letter of a mounted volume gives none.
std::vector<std::u16string> VolumeLettersToFolders(const std::string& letters);

// Tests only: empties both volume answer caches, as at process start.
void ForgetVolumeAnswers();
