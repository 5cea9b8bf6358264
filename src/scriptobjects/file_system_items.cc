// File and Folder objects and the Files and SubFolders collections.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/date.h"
#include "platform/dispatch.h"
#include "platform/enumerator.h"
#include "scriptobjects/file_system.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix::fso {

namespace {

using vbs::ScriptError;

// A size as the objects give it: a Long while it fits, else a Double.
Variant SizeValue(uint64_t bytes) {
  // Values up to 2,147,483,647 fit a Long. A 3,000,000,000-byte file goes past that and comes back
  // as a Double.
  if (bytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return Variant::I4(static_cast<int32_t>(bytes));
  }
  return Variant::R8(static_cast<double>(bytes));
}

// The local time of a modification time.
Variant LocalDate(const struct timespec& t) {
  // Seconds times a million plus nanoseconds over 1000 give microseconds, dropping anything finer.
  // For example, tv_sec 10 and tv_nsec 2,500,000 give 10,002,500.
  const double utc =
      DateFromUnixMicros(static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000);
  double local = utc;
  // If the local conversion fails, the UTC value is returned, so the getter still yields a date
  // rather than an error.
  if (UtcToLocal(utc, &local).failed()) local = utc;
  return Variant::Date(local);
}

// Stats `path` and also checks its kind. A directory where a file is wanted gives File not found,
// and a file where a folder is wanted gives Path not found.
HRESULT Stat(const std::string& path, bool folder, struct stat* st) {
  // stat failures go through ErrnoError with the folder flag, so a missing folder always reads as
  // Path not found.
  if (stat(path.c_str(), st) != 0) return ErrnoError(errno, path, folder);
  if (S_ISDIR(st->st_mode) != folder) {
    return ScriptError(folder ? kErrPathNotFound : kErrFileNotFound);
  }
  return S_OK;
}

// What a File and a Folder share: the path they stand for, its name, and a
// rename in place.
class PathEntry {
 public:
  // Only the path is stored. Name, size and dates are worked out again on every call, so nothing
  // goes stale.
  explicit PathEntry(std::string path) : path_(std::move(path)) {}

  HRESULT get_Path(std::string* out) {
    *out = path_;
    return S_OK;
  }
  // Gives the last component after trailing separators are trimmed; for "/" this is empty.
  HRESULT get_Name(std::string* out) {
    *out = FileNameOf(path_);
    return S_OK;
  }

 protected:
  // The entry is re-stated first, so one that vanished or changed kind reports not found before
  // any rename is tried. Rename writes the new path into path_ only on success.
  HRESULT RenameTo(const std::string& name, bool folder) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, folder, &st));
    // The root has no parent folder to rename within, so it is refused.
    if (folder && path_ == "/") return ScriptError(kErrPermission);
    return Rename(path_, name, &path_);
  }

  // Changed by rename and Move, so later members act on the entry's new place.
  std::string path_;
};

class File final : public DispatchObject<File, IDispatch, vbs::IScriptTypeName>, public PathEntry {
 public:
  explicit File(std::string path) : PathEntry(std::move(path)) {}

  // Built once as a function-local static. Path takes DISPID_VALUE, so a File used as a plain
  // value gives its path. Copy's overwrite defaults to True when omitted, and OpenAsTextStream
  // defaults to reading with format 0.
  static const DispatchTable<File>& DispatchMembers() {
    using D = DispatchTable<File>;
    static const D table("File", {
        D::Get("Path", DISPID_VALUE, &File::get_Path),
        D::Property("Name", 1000, &File::get_Name, &File::put_Name),
        D::Get("ParentFolder", 1005, &File::get_ParentFolder),
        D::Get("DateLastModified", 1008, &File::get_DateLastModified),
        D::Get("Size", 1010, &File::get_Size),
        D::Method("Delete", 1200, &File::Delete).Optional(1),
        D::Method("Copy", 1202, &File::Copy).Defaults({Variant::Bool(true)}),
        D::Method("Move", 1204, &File::Move),
        D::Method("OpenAsTextStream", 1100, &File::OpenAsTextStream)
            .Defaults({Variant::I4(kForReading), Variant::I4(0)}),
    });
    return table;
  }
  std::string TypeName() override { return "File"; }

  HRESULT put_Name(const std::string& name) { return RenameTo(name, false); }
  // No existence check: the Folder is built from the path text alone.
  HRESULT get_ParentFolder(Ref<IDispatch>* out) {
    *out = MakeFolder(ParentOf(path_));
    return S_OK;
  }
  HRESULT get_DateLastModified(Variant* out) {
    struct stat st;
    // Passing false means a directory now at this path reports File not found.
    RETURN_IF_FAILED(Stat(path_, false, &st));
    *out = LocalDate(st.st_mtim);
    return S_OK;
  }
  HRESULT get_Size(Variant* out) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, false, &st));
    *out = SizeValue(static_cast<uint64_t>(st.st_size));
    return S_OK;
  }
  // `force` (read-only files too) changes nothing: Linux lets whoever may
  // write the folder remove any file in it.
  HRESULT Delete(bool /*force*/) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, false, &st));
    // The path goes to DeleteFiles as a source spec and must still name an existing file.
    return DeleteFiles(path_);
  }
  HRESULT Copy(const std::string& destination, bool overwrite) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, false, &st));
    // A destination ending in a separator means into that folder; otherwise it is the target
    // file's path.
    return CopyFiles(path_, destination, overwrite);
  }
  HRESULT Move(const std::string& destination) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, false, &st));
    // MoveFiles writes the final target into path_, so the object follows the file to its new
    // place.
    return MoveFiles(path_, destination, &path_);
  }
  HRESULT OpenAsTextStream(int32_t mode, int32_t /*format*/, Ref<IDispatch>* out) {
    // Passing create false means a missing file gives a not-found error. Passing overwrite true
    // lets an existing file open, because OpenTextStream refuses existing files when overwrite is
    // false. The format argument is ignored.
    return OpenTextStream(path_, mode, false, true, out);
  }
};

// Files or SubFolders of one folder, as the folder held them when the
// collection was made; SubFolders.Add creates a folder and adds it.
class Collection final : public DispatchObject<Collection, IDispatch, vbs::IScriptTypeName> {
 public:
  // `names` is a snapshot, so later changes on disk are not seen except through Add.
  Collection(std::string folder, EntryKind kind, std::vector<std::string> names)
      : folder_(std::move(folder)), kind_(kind), names_(std::move(names)) {}

  // Item takes DISPID_VALUE, so the collection can be indexed directly by name, and _NewEnum
  // supports For Each.
  static const DispatchTable<Collection>& DispatchMembers() {
    using D = DispatchTable<Collection>;
    static const D table("Collection", {
        D::Get("Item", DISPID_VALUE, &Collection::get_Item),
        D::Get("Count", 1, &Collection::get_Count),
        D::Method("Add", 2, &Collection::Add),
        D::Get("_NewEnum", DISPID_NEWENUM, &Collection::get__NewEnum),
    });
    return table;
  }
  std::string TypeName() override { return kind_ == EntryKind::kFile ? "Files" : "Folders"; }

  // Exact, case-sensitive linear search. Each hit returns a new object built from folder_ and the
  // name.
  HRESULT get_Item(const std::string& name, Ref<IDispatch>* out) {
    for (const std::string& n : names_) {
      if (n == name) {
        *out = Make(n);
        return S_OK;
      }
    }
    return ScriptError(kind_ == EntryKind::kFile ? kErrFileNotFound : kErrPathNotFound);
  }
  HRESULT get_Count(int32_t* out) {
    *out = static_cast<int32_t>(names_.size());
    return S_OK;
  }
  HRESULT Add(const std::string& name, Ref<IDispatch>* out) {
    // On a Files collection, Add behaves as though the member does not exist.
    if (kind_ != EntryKind::kFolder) return DISP_E_MEMBERNOTFOUND;
    // Backslashes in the name become slashes before the name is joined to the collection's folder.
    const std::string path = BuildPath(folder_, Slashes(name));
    // CreateFolder refuses with File exists if anything already sits at the path, and it does not
    // create parents.
    RETURN_IF_FAILED(CreateFolder(path));
    // The new name is appended after the sorted names taken from the listing.
    names_.push_back(FileNameOf(path));
    *out = Make(names_.back());
    return S_OK;
  }
  // The enumerator is filled up front, with one new object for each name in the snapshot.
  HRESULT get__NewEnum(Variant* out) {
    std::vector<Variant> items;
    for (const std::string& n : names_) items.push_back(Variant::Dispatch(Make(n)));
    *out = NewEnumVariant(std::move(items));
    return S_OK;
  }

 private:
  // The objects made here do not check that the entry still exists; errors surface when a member
  // touches the disk.
  Ref<IDispatch> Make(const std::string& name) const {
    std::string path = BuildPath(folder_, name);
    return kind_ == EntryKind::kFile ? MakeFile(std::move(path)) : MakeFolder(std::move(path));
  }

  const std::string folder_;
  const EntryKind kind_;
  std::vector<std::string> names_;
};

class Folder final : public DispatchObject<Folder, IDispatch, vbs::IScriptTypeName>,
                     public PathEntry {
 public:
  explicit Folder(std::string path) : PathEntry(std::move(path)) {}

  static const DispatchTable<Folder>& DispatchMembers() {
    using D = DispatchTable<Folder>;
    static const D table("Folder", {
        D::Get("Path", DISPID_VALUE, &Folder::get_Path),
        D::Property("Name", 1000, &Folder::get_Name, &Folder::put_Name),
        D::Get("ParentFolder", 1005, &Folder::get_ParentFolder),
        D::Get("DateLastModified", 1008, &Folder::get_DateLastModified),
        D::Get("Size", 1010, &Folder::get_Size),
        D::Get("IsRootFolder", 10000, &Folder::get_IsRootFolder),
        D::Get("SubFolders", 10002, &Folder::get_SubFolders),
        D::Get("Files", 10003, &Folder::get_Files),
        D::Method("CreateTextFile", 10004, &Folder::CreateTextFile)
            .Defaults({Variant::Bool(true), Variant::Bool(false)}),
        D::Method("Delete", 1200, &Folder::Delete).Optional(1),
    });
    return table;
  }
  std::string TypeName() override { return "Folder"; }

  HRESULT put_Name(const std::string& name) { return RenameTo(name, true); }
  // Nothing for the root folder.
  HRESULT get_ParentFolder(Ref<IDispatch>* out) {
    // ParentOf returns empty for "/", so the root leaves `out` untouched.
    const std::string parent = ParentOf(path_);
    if (!parent.empty()) *out = MakeFolder(parent);
    return S_OK;
  }
  HRESULT get_IsRootFolder(bool* out) {
    *out = path_ == "/";
    return S_OK;
  }
  HRESULT get_DateLastModified(Variant* out) {
    struct stat st;
    // Passing true means a file now at this path reports Path not found.
    RETURN_IF_FAILED(Stat(path_, true, &st));
    *out = LocalDate(st.st_mtim);
    return S_OK;
  }
  // The bytes of every file below the folder.
  HRESULT get_Size(Variant* out) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, true, &st));
    // An error while opening or advancing the walk ends the loop through `ec`. An error on one
    // entry only skips that entry via sizeError.
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code sizeError;
      // is_regular_file follows links, so a link to a file adds the target's size.
      if (it->is_regular_file(sizeError)) {
        const uintmax_t size = it->file_size(sizeError);
        if (!sizeError) total += size;
      }
    }
    // A walk error discards the partial total and becomes a script error.
    if (ec) return ErrnoError(ec.value(), path_, true);
    *out = SizeValue(total);
    return S_OK;
  }
  // Each call lists the folder again, giving a fresh snapshot.
  HRESULT get_SubFolders(Ref<IDispatch>* out) { return List(EntryKind::kFolder, out); }
  HRESULT get_Files(Ref<IDispatch>* out) { return List(EntryKind::kFile, out); }
  HRESULT CreateTextFile(const std::string& name, bool overwrite, bool /*unicode*/,
                         Ref<IDispatch>* out) {
    // Always opens for writing with create true. With overwrite false an existing file gives File
    // exists. The unicode flag is ignored.
    return OpenTextStream(BuildPath(path_, Slashes(name)), kForWriting, true, overwrite, out);
  }
  HRESULT Delete(bool /*force*/) {
    struct stat st;
    RETURN_IF_FAILED(Stat(path_, true, &st));
    // DeleteFolders removes the folder together with everything below it.
    return DeleteFolders(path_);
  }

 private:
  HRESULT List(EntryKind kind, Ref<IDispatch>* out) {
    std::vector<std::string> names;
    // ListFolder returns only entries of `kind`, sorted by name.
    RETURN_IF_FAILED(ListFolder(path_, kind, &names));
    *out = MakeRef<Collection>(path_, kind, std::move(names));
    return S_OK;
  }
};

}  // namespace

// Both only wrap a path; nothing on disk is checked here.
Ref<IDispatch> MakeFile(std::string path) { return MakeRef<File>(std::move(path)); }
Ref<IDispatch> MakeFolder(std::string path) { return MakeRef<Folder>(std::move(path)); }

}  // namespace tavrix::fso
