/*
 * Carries out the disk work behind the script objects: listing, creating, renaming, deleting,
 * copying and moving, with every OS error turned into a script error by ErrnoError. Copy, move and
 * delete take a source spec whose last component may hold wildcards. FindSources turns that spec
 * into a folder and a sorted list of matching names. FindTargets pairs each name with a
 * destination path, and CopyOne or MoveOne then handles each pair in order. The first failing pair
 * stops the loop, so entries handled before it stay copied, moved or deleted. KindOf uses stat,
 * which follows links, to decide whether an entry exists and what kind it is.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "scriptobjects/file_system.h"
#include "vbscript/errors.h"

namespace tavrix::fso {

namespace {

using vbs::ScriptError;

// The entries of a source spec: the folder and the names in it. A spec
// without wildcards names one entry, which must exist with `kind`.
struct Sources {
  // The parent folder of the spec, already absolute.
  std::string folder;
  // Matching names inside `folder`, in the order ListFolder sorted them.
  std::vector<std::string> names;
  // Set when the spec's last component held a wildcard; this makes FindTargets treat the
  // destination as a folder.
  bool wildcard = false;
};

// A missing folder is always Path not found. A missing file goes through ErrnoError, which picks
// Path not found when its parent is also gone.
HRESULT MissingError(EntryKind kind, const std::string& path) {
  return kind == EntryKind::kFolder ? ScriptError(kErrPathNotFound)
                                    : ErrnoError(ENOENT, path, false);
}

HRESULT FindSources(const std::string& spec, EntryKind kind, Sources* out) {
  const std::string path = Absolute(spec);
  out->folder = ParentOf(path);
  const std::string pattern = FileNameOf(path);
  if (!HasWildcard(pattern)) {
    // A folder where a file is wanted, or the reverse, counts as missing.
    if (KindOf(path) != kind) return MissingError(kind, path);
    out->names = {pattern};
    return S_OK;
  }
  out->wildcard = true;
  std::vector<std::string> names;
  RETURN_IF_FAILED(ListFolder(out->folder, kind, &names));
  for (std::string& name : names) {
    if (MatchesWildcard(pattern, name)) out->names.push_back(std::move(name));
  }
  // A pattern that matches nothing is an error, not an empty success.
  if (out->names.empty()) {
    return ScriptError(kind == EntryKind::kFolder ? kErrPathNotFound : kErrFileNotFound);
  }
  return S_OK;
}

// Where the files of `sources` go: into the folder `destination` when the
// source has wildcards or the destination ends with a separator (the folder
// must exist), else to the file `destination` (a folder there is refused
// with `folderError`).
HRESULT FindTargets(const Sources& sources, const std::string& destination, int folderError,
                    std::vector<std::string>* targets) {
  // Backslashes are converted first so that "dest\\" also counts as ending with a separator.
  const std::string text = Slashes(destination);
  const std::string path = Absolute(text);
  // For example, copying "*.log" to "/tmp/x" puts the files into the folder /tmp/x even without a
  // trailing slash.
  const bool intoFolder = sources.wildcard || (!text.empty() && text.back() == '/');
  if (intoFolder) {
    if (KindOf(path) != EntryKind::kFolder) return ScriptError(kErrPathNotFound);
    // Targets follow the order of sources.names, so index i pairs each source with its target.
    for (const std::string& name : sources.names) targets->push_back(BuildPath(path, name));
    return S_OK;
  }
  // Copy passes kErrPermission here and Move passes kErrFileExists.
  if (KindOf(path) == EntryKind::kFolder) return ScriptError(folderError);
  targets->push_back(path);
  return S_OK;
}

HRESULT CopyOne(const std::string& from, const std::string& to, bool overwrite) {
  const EntryKind there = KindOf(to);
  // A folder at the target is always refused; an existing file is refused only without
  // `overwrite`.
  if (there == EntryKind::kFolder) return ScriptError(kErrPermission);
  if (there == EntryKind::kFile && !overwrite) return ScriptError(kErrFileExists);
  std::error_code ec;
  // overwrite_existing is used because the checks above have already decided that replacing is
  // allowed.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? ErrnoError(ec.value(), to) : S_OK;
}

HRESULT MoveOne(const std::string& from, const std::string& to) {
  // A move never replaces anything: any entry at the target, file or folder, is refused.
  if (KindOf(to) != EntryKind::kMissing) return ScriptError(kErrFileExists);
  if (rename(from.c_str(), to.c_str()) == 0) return S_OK;
  // Only a cross-device failure falls through to the copy path; every other errno is reported.
  if (errno != EXDEV) return ErrnoError(errno, to);
  // Another file system: copy, then remove the source.
  RETURN_IF_FAILED(CopyOne(from, to, false));
  // If unlink fails, the copy at `to` stays and the error names the source.
  if (unlink(from.c_str()) != 0) return ErrnoError(errno, from);
  return S_OK;
}

}  // namespace

EntryKind KindOf(const std::string& path) {
  struct stat st;
  // An empty path, a dangling link and any stat failure, including a permission error, all count
  // as missing.
  if (path.empty() || stat(path.c_str(), &st) != 0) return EntryKind::kMissing;
  return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kFile;
}

HRESULT ErrnoError(int err, const std::string& path, bool folder) {
  switch (err) {
    // For a file, the parent decides the error. If /a/b is missing, opening /a/b/c.txt gives Path
    // not found. A relative name with no parent is treated as having one.
    case ENOENT: {
      if (folder) return ScriptError(kErrPathNotFound);
      const std::string parent = ParentOf(path);
      const bool parentThere = parent.empty() || KindOf(parent) == EntryKind::kFolder;
      return ScriptError(parentThere ? kErrFileNotFound : kErrPathNotFound);
    }
    case ENOTDIR:
    case ENAMETOOLONG:
      return ScriptError(kErrPathNotFound);
    case EEXIST:
    case ENOTEMPTY:
      return ScriptError(kErrFileExists);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return ScriptError(kErrPermission);
    case ENOSPC:
    case EDQUOT:
      return ScriptError(kErrDiskFull);
    // Any errno not listed becomes a device I/O error.
    default:
      return ScriptError(kErrDeviceIo);
  }
}

HRESULT ListFolder(const std::string& folder, EntryKind kind, std::vector<std::string>* names) {
  // Holding the handle with closedir closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return ErrnoError(errno, folder, true);
  // The output is cleared only after the open succeeds.
  names->clear();
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Links count as what they point to; a dangling one is left out.
    if (KindOf(BuildPath(folder, name)) == kind) names->push_back(name);
  }
  // Byte-wise order, so upper-case names sort before lower-case ones.
  std::sort(names->begin(), names->end());
  return S_OK;
}

HRESULT CreateFolder(const std::string& path) {
  // Any existing entry is refused. mkdir creates one level only, and 0777 is reduced by the
  // process umask.
  if (KindOf(path) != EntryKind::kMissing) return ScriptError(kErrFileExists);
  if (mkdir(path.c_str(), 0777) != 0) return ErrnoError(errno, path, true);
  return S_OK;
}

HRESULT Rename(const std::string& path, const std::string& name, std::string* renamed) {
  const std::string clean = Slashes(name);
  // The new name must be a single component after backslash conversion, so "a\\b" becomes "a/b"
  // and is an invalid call.
  if (clean.empty() || clean.find('/') != std::string::npos || clean == "." || clean == "..") {
    return ScriptError(vbs::kErrInvalidCall);
  }
  const std::string target = BuildPath(ParentOf(path), clean);
  // Renaming to the current name succeeds without touching the disk.
  if (target == path) return S_OK;
  // Checked first because rename(2) would otherwise silently replace an existing file.
  if (KindOf(target) != EntryKind::kMissing) return ScriptError(kErrFileExists);
  if (rename(path.c_str(), target.c_str()) != 0) return ErrnoError(errno, path);
  *renamed = target;
  return S_OK;
}

HRESULT DeleteFiles(const std::string& spec) {
  Sources sources;
  RETURN_IF_FAILED(FindSources(spec, EntryKind::kFile, &sources));
  // Stops at the first failure; files unlinked before it stay deleted.
  for (const std::string& name : sources.names) {
    const std::string path = BuildPath(sources.folder, name);
    if (unlink(path.c_str()) != 0) return ErrnoError(errno, path);
  }
  return S_OK;
}

HRESULT DeleteFolders(const std::string& spec) {
  Sources sources;
  RETURN_IF_FAILED(FindSources(spec, EntryKind::kFolder, &sources));
  for (const std::string& name : sources.names) {
    const std::string path = BuildPath(sources.folder, name);
    std::error_code ec;
    // remove_all deletes the folder's whole tree.
    std::filesystem::remove_all(path, ec);
    if (ec) return ErrnoError(ec.value(), path, true);
  }
  return S_OK;
}

HRESULT CopyFiles(const std::string& source, const std::string& destination, bool overwrite) {
  Sources sources;
  RETURN_IF_FAILED(FindSources(source, EntryKind::kFile, &sources));
  std::vector<std::string> targets;
  // A single source resolving to an existing folder is refused with kErrPermission.
  RETURN_IF_FAILED(FindTargets(sources, destination, kErrPermission, &targets));
  for (size_t i = 0; i < targets.size(); ++i) {
    RETURN_IF_FAILED(CopyOne(BuildPath(sources.folder, sources.names[i]), targets[i], overwrite));
  }
  return S_OK;
}

HRESULT MoveFiles(const std::string& source, const std::string& destination,
                  std::string* movedTo) {
  Sources sources;
  RETURN_IF_FAILED(FindSources(source, EntryKind::kFile, &sources));
  std::vector<std::string> targets;
  // A single source resolving to an existing folder is refused with kErrFileExists.
  RETURN_IF_FAILED(FindTargets(sources, destination, kErrFileExists, &targets));
  for (size_t i = 0; i < targets.size(); ++i) {
    RETURN_IF_FAILED(MoveOne(BuildPath(sources.folder, sources.names[i]), targets[i]));
  }
  // For a single file the last target is its only target; this is how File::Move learns its new
  // path.
  if (movedTo != nullptr && !targets.empty()) *movedTo = targets.back();
  return S_OK;
}

}  // namespace tavrix::fso
