// Scripting.FileSystemObject: files, folders and text files for scripts.
//
//   Set fso = CreateObject("Scripting.FileSystemObject")
//   Set ts = fso.OpenTextFile(fso.BuildPath(dir, "log.txt"), 8, True)   ' append, create
//   ts.WriteLine "started"
//   ts.Close
//   For Each f In fso.GetFolder(dir).Files
//     If fso.GetExtensionName(f.Name) = "tmp" Then f.Delete
//   Next
//
// Paths: a script may write "\" or "/"; every "\" is taken as "/", and every
// path the objects give back uses "/". A relative path is taken from the
// process's current folder; File.Path and Folder.Path are absolute. The name
// functions (BuildPath, GetFileName, GetBaseName, GetExtensionName,
// GetParentFolderName, GetAbsolutePathName) only look at the text and never
// touch the disk; trailing separators are ignored, and the extension is what
// follows the last "." of the last part (".profile" has the base name "" and
// the extension "profile").
//
// Wildcards ("*", "?") are taken in the last part of DeleteFile, DeleteFolder,
// CopyFile and MoveFile sources; names match with letter case, as Linux
// compares them, and "*.*" matches every name.
//
// Text files are UTF-8 (a UTF-8 byte order mark is skipped, a file with a
// UTF-16LE mark is read as UTF-16); the format and unicode arguments are
// accepted and change nothing. WriteLine ends lines with "\n"; ReadLine takes
// "\n" and "\r\n" as line ends. A stream reads the whole file when it is
// opened, so a reader sees the file as it was then.
//
// Errors are the script errors these objects are known by: 53 "File not
// found", 54 "Bad file mode" (reading a stream opened for writing, or the
// other way round, or any use after Close), 58 "File already exists", 61
// "Disk full", 62 "Input past end of file", 70 "Permission denied", 76 "Path
// not found", 5 for a bad argument (an unknown I/O mode), 57 "Device I/O
// error" for any other failure of the system.
//
// Files:
//   file_system.cc        the FileSystemObject and RegisterFileSystem
//   file_system_path.cc   the name functions and wildcards (no disk access)
//   file_system_ops.cc    errors, copy, move, delete, folder listings
//   file_system_items.cc  File, Folder and their collections
//   file_system_stream.cc TextStream
//
// Each object is used by one thread at a time, as any script object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"

namespace tavrix::fso {

inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrBadFileMode = 54;
inline constexpr int kErrDeviceIo = 57;
inline constexpr int kErrFileExists = 58;
inline constexpr int kErrDiskFull = 61;
inline constexpr int kErrPastEnd = 62;
inline constexpr int kErrPermission = 70;
inline constexpr int kErrPathNotFound = 76;

// I/O modes of OpenTextFile and OpenAsTextStream.
inline constexpr int32_t kForReading = 1;
inline constexpr int32_t kForWriting = 2;
inline constexpr int32_t kForAppending = 8;

// --- Names (file_system_path.cc): text only, no disk access.

// The path with every "\" turned into "/".
std::string Slashes(std::string_view path);
// Without trailing "/" (a lone "/" stays).
std::string TrimSeparators(std::string_view path);
std::string BuildPath(std::string_view path, std::string_view name);
std::string FileNameOf(std::string_view path);
std::string BaseNameOf(std::string_view path);
std::string ExtensionOf(std::string_view path);
std::string ParentOf(std::string_view path);
// `path` made absolute against `current` (an absolute folder), with "." and
// ".." resolved by text; "" gives `current`.
std::string AbsoluteOf(std::string_view path, std::string_view current);
// AbsoluteOf against the process's current folder.
std::string Absolute(std::string_view path);
bool HasWildcard(std::string_view name);
bool MatchesWildcard(std::string_view pattern, std::string_view name);
// "rad" and five hexadecimal digits, ".tmp": a name no script should rely on.
std::string TempName();

// --- The disk (file_system_ops.cc). Every failure is a script error.

enum class EntryKind : uint8_t { kMissing, kFile, kFolder };
EntryKind KindOf(const std::string& path);

// The script error of a failed system call on `path`: ENOENT is 76 when the
// parent folder is missing or `folder` is set, else 53.
HRESULT ErrnoError(int err, const std::string& path, bool folder = false);

// The entries of `folder` whose kind is `kind`, sorted by name; a failure of
// the listing as ErrnoError.
HRESULT ListFolder(const std::string& folder, EntryKind kind, std::vector<std::string>* names);

HRESULT CreateFolder(const std::string& path);
// Gives the file or folder `path` the name `name` in the same folder; *renamed
// receives the new path. 58 when the name is taken, 5 for a name with a
// separator or an empty one.
HRESULT Rename(const std::string& path, const std::string& name, std::string* renamed);
HRESULT DeleteFiles(const std::string& spec);
HRESULT DeleteFolders(const std::string& spec);
HRESULT CopyFiles(const std::string& source, const std::string& destination, bool overwrite);
// Moves the files of `source`; *movedTo (when given) receives the path the
// last one went to.
HRESULT MoveFiles(const std::string& source, const std::string& destination,
                  std::string* movedTo = nullptr);

// --- Objects (file_system_items.cc, file_system_stream.cc). `path` is absolute.

Ref<IDispatch> MakeFile(std::string path);
Ref<IDispatch> MakeFolder(std::string path);

// A text stream on `path`: kForReading, kForWriting or kForAppending (5 for
// any other mode). A missing file is created when `create` is set, else 53
// (76 when its folder is missing). `overwrite` false refuses an existing file
// with 58 (CreateTextFile).
HRESULT OpenTextStream(const std::string& path, int32_t mode, bool create, bool overwrite,
                       Ref<IDispatch>* out);

}  // namespace tavrix::fso
