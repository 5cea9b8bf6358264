/*
 * Gives scripts a Scripting.FileSystemObject whose members are bound by name and DISPID through a
 * dispatch table, each one a thin wrapper over the free functions of the fso namespace. Most
 * members resolve the script's path with Absolute first and then hand it to the name, disk or
 * object functions, turning their result into the script's return value. The class keeps no
 * fields, so every call stands alone and no call order is required.
 */
#include "scriptobjects/file_system.h"

#include <string>

#include "platform/dispatch.h"
#include "scriptobjects/registrations.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix {

namespace fso {
namespace {

class FileSystemObject final
    : public DispatchObject<FileSystemObject, IDispatch, vbs::IScriptTypeName> {
 public:
  // The table is built once and shared by every instance, and the DISPIDs are fixed numbers that
  // scripts may bind to. The Defaults lists fill the trailing arguments a script leaves out:
  // OpenTextFile(path) reads (kForReading) with create false and format 0, and CopyFile and
  // CreateTextFile overwrite unless told not to.
  static const DispatchTable<FileSystemObject>& DispatchMembers() {
    using D = DispatchTable<FileSystemObject>;
    static const D table("FileSystemObject", {
        D::Method("BuildPath", 10000, &FileSystemObject::BuildPath),
        D::Method("GetParentFolderName", 10004, &FileSystemObject::GetParentFolderName),
        D::Method("GetFileName", 10005, &FileSystemObject::GetFileName),
        D::Method("GetBaseName", 10006, &FileSystemObject::GetBaseName),
        D::Method("GetExtensionName", 10007, &FileSystemObject::GetExtensionName),
        D::Method("GetAbsolutePathName", 10008, &FileSystemObject::GetAbsolutePathName),
        D::Method("GetTempName", 10009, &FileSystemObject::GetTempName),
        D::Method("FileExists", 10011, &FileSystemObject::FileExists),
        D::Method("FolderExists", 10012, &FileSystemObject::FolderExists),
        D::Method("GetFile", 10014, &FileSystemObject::GetFile),
        D::Method("GetFolder", 10015, &FileSystemObject::GetFolder),
        D::Method("DeleteFile", 10018, &FileSystemObject::DeleteFile).Optional(1),
        D::Method("DeleteFolder", 10019, &FileSystemObject::DeleteFolder).Optional(1),
        D::Method("MoveFile", 10020, &FileSystemObject::MoveFile),
        D::Method("CopyFile", 10022, &FileSystemObject::CopyFile)
            .Defaults({Variant::Bool(true)}),
        D::Method("CreateFolder", 10024, &FileSystemObject::CreateFolder),
        D::Method("CreateTextFile", 10025, &FileSystemObject::CreateTextFile)
            .Defaults({Variant::Bool(true), Variant::Bool(false)}),
        D::Method("OpenTextFile", 10026, &FileSystemObject::OpenTextFile)
            .Defaults({Variant::I4(kForReading), Variant::Bool(false), Variant::I4(0)}),
    });
    return table;
  }
  std::string TypeName() override { return "FileSystemObject"; }

  HRESULT BuildPath(const std::string& path, const std::string& name, std::string* out) {
    *out = fso::BuildPath(path, name);
    return S_OK;
  }
  HRESULT GetParentFolderName(const std::string& path, std::string* out) {
    *out = ParentOf(path);
    return S_OK;
  }
  HRESULT GetFileName(const std::string& path, std::string* out) {
    *out = FileNameOf(path);
    return S_OK;
  }
  HRESULT GetBaseName(const std::string& path, std::string* out) {
    *out = BaseNameOf(path);
    return S_OK;
  }
  HRESULT GetExtensionName(const std::string& path, std::string* out) {
    *out = ExtensionOf(path);
    return S_OK;
  }
  HRESULT GetAbsolutePathName(const std::string& path, std::string* out) {
    *out = Absolute(path);
    return S_OK;
  }
  HRESULT GetTempName(std::string* out) {
    *out = TempName();
    return S_OK;
  }
  // A folder at the path gives False here, just as a missing entry does, since only kFile counts.
  HRESULT FileExists(const std::string& path, bool* out) {
    *out = KindOf(Absolute(path)) == EntryKind::kFile;
    return S_OK;
  }
  HRESULT FolderExists(const std::string& path, bool* out) {
    *out = KindOf(Absolute(path)) == EntryKind::kFolder;
    return S_OK;
  }
  HRESULT GetFile(const std::string& path, Ref<IDispatch>* out) {
    const std::string full = Absolute(path);
    // The kind is checked before any object is made, so a folder's path gives 53, not a File
    // object.
    if (KindOf(full) != EntryKind::kFile) return vbs::ScriptError(kErrFileNotFound);
    *out = MakeFile(full);
    return S_OK;
  }
  HRESULT GetFolder(const std::string& path, Ref<IDispatch>* out) {
    const std::string full = Absolute(path);
    // A file's path gives 76 here, the same as a missing folder.
    if (KindOf(full) != EntryKind::kFolder) return vbs::ScriptError(kErrPathNotFound);
    *out = MakeFolder(full);
    return S_OK;
  }
  // The force flag is accepted and ignored: deletion follows DeleteFiles and DeleteFolders as they
  // are.
  HRESULT DeleteFile(const std::string& spec, bool /*force*/) { return DeleteFiles(spec); }
  HRESULT DeleteFolder(const std::string& spec, bool /*force*/) { return DeleteFolders(spec); }
  HRESULT MoveFile(const std::string& source, const std::string& destination) {
    return MoveFiles(source, destination);
  }
  HRESULT CopyFile(const std::string& source, const std::string& destination, bool overwrite) {
    return CopyFiles(source, destination, overwrite);
  }
  HRESULT CreateFolder(const std::string& path, Ref<IDispatch>* out) {
    const std::string full = Absolute(path);
    // The Folder object is made only after the folder exists, and a failure returns
    // fso::CreateFolder's script error unchanged.
    RETURN_IF_FAILED(fso::CreateFolder(full));
    *out = MakeFolder(full);
    return S_OK;
  }
  HRESULT CreateTextFile(const std::string& path, bool overwrite, bool /*unicode*/,
                         Ref<IDispatch>* out) {
    // Always opens for writing and creates a missing file; overwrite false refuses an existing one
    // with 58, and unicode changes nothing.
    return OpenTextStream(Absolute(path), kForWriting, true, overwrite, out);
  }
  HRESULT OpenTextFile(const std::string& path, int32_t mode, bool create, int32_t /*format*/,
                       Ref<IDispatch>* out) {
    // Overwrite is passed as true so that an existing file is never refused here; an unknown mode
    // gives 5 from OpenTextStream, and format is ignored.
    return OpenTextStream(Absolute(path), mode, create, true, out);
  }
};

}  // namespace
}  // namespace fso

void RegisterFileSystem(ClassRegistry& registry) {
  // Each creation makes a fresh object, and since it has no state, all instances behave alike.
  registry.Register("Scripting.FileSystemObject", [](Ref<IDispatch>* out) {
    *out = MakeRef<fso::FileSystemObject>();
    return S_OK;
  });
}

}  // namespace tavrix
