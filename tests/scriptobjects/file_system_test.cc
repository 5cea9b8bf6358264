// Scripting.FileSystemObject through scripts: the name functions, files and
// folders on a small fixture folder, text streams, copy, move and delete,
// and the errors scripts meet.
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "scriptobjects/temp_folder.h"
#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

// Every script starts (on its first line) with fso and d, the fixture folder.
constexpr const char* kPrefix =
    "Set fso = CreateObject(\"Scripting.FileSystemObject\") : d = Env.Dir : ";

// Replaces every occurrence of from in text with to, working on a copy because text is taken by
// value. For example, Replace("$D/a.txt|$D", "$D", "/tmp/x") gives "/tmp/x/a.txt|/tmp/x".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The next search starts at at + to.size(), just past the inserted text. Starting at at instead
  // would find from again whenever to contains it, and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fixture: a.txt (two lines), b.log (empty), sub/c.txt.
void MakeFixture(const TempFolder& tmp) {
  // a.txt is 11 bytes ("alpha\n" is 6 and "beta\n" is 5), b.log is 0, and sub/c.txt is 5. These
  // are the sizes the tables expect, and fo.Size is 16, the sum including the subfolder.
  tmp.Write("a.txt", "alpha\nbeta\n");
  tmp.Write("b.log", "");
  tmp.MakeFolder("sub");
  tmp.Write("sub/c.txt", "gamma");
}

// Runs each row in a fresh fixture; "$D" in the expected output stands for
// the fixture folder.
void RunFileTable(std::span<const Case> cases) {
  // Each row builds its own TempFolder and fixture, so a row that copies, moves or deletes cannot
  // change what the next row finds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    MakeFixture(tmp);
    // kPrefix ends in " : ", so it shares the script's first line, and error line numbers count
    // from the script's own first line.
    const Outcome o = RunScript(std::string(kPrefix) + c.script, "Env", tmp.env());
    // The folder's path is known only at run time, so expected outputs write it as "$D", and
    // Replace puts tmp.path() in before the comparison.
    EXPECT_EQ(o.output, Replace(c.output, "$D", tmp.path())) << Describe(o);
    EXPECT_EQ(o.error, c.error) << Describe(o);
    // A script that ends without an error has no error line, so the line is compared only when an
    // error is expected.
    if (c.error != 0) {
      EXPECT_EQ(o.line, c.line) << Describe(o);
    }
  }
}

TEST(FileSystemTest, NameFunctionsLookOnlyAtTheText) {
  // "/../.." resolves to "/", because dots cannot climb above the root.
  // GetParentFolderName("a//b/") drops the trailing separator and the doubled one, giving "a".
  static const Case kCases[] = {
      {"BuildPath adds one separator",
       "WScript.Echo fso.BuildPath(\"/a\", \"b\"), fso.BuildPath(\"/a/\", \"b\"), "
       "fso.BuildPath(\"\\a\\\", \"\\b\"), fso.BuildPath(\"\", \"b\")\n",
       "/a/b /a/b /a/b b\n"},
      {"GetFileName ignores trailing separators",
       "WScript.Echo fso.GetFileName(\"\\x\\y\\z.txt\"), fso.GetFileName(\"/x/y/\"), "
       "\"[\" & fso.GetFileName(\"/\") & \"]\"\n",
       "z.txt y []\n"},
      {"GetBaseName and GetExtensionName split at the last dot",
       "For Each p In Array(\"a/b.tar.gz\", \"noext\", \".profile\", \"dir.d/file\")\n"
       "  WScript.Echo \"[\" & fso.GetBaseName(p) & \"|\" & fso.GetExtensionName(p) & \"]\"\n"
       "Next\n",
       "[b.tar|gz]\n[noext|]\n[|profile]\n[file|]\n"},
      {"GetParentFolderName",
       "WScript.Echo fso.GetParentFolderName(\"\\a\\b\\c\"), fso.GetParentFolderName(\"/a\"), "
       "\"[\" & fso.GetParentFolderName(\"a\") & \"]\", "
       "\"[\" & fso.GetParentFolderName(\"/\") & \"]\", fso.GetParentFolderName(\"a//b/\")\n",
       "/a/b / [] [] a\n"},
      {"GetAbsolutePathName of an absolute path resolves dots",
       "WScript.Echo fso.GetAbsolutePathName(\"\\x\\.\\y\\..\\z\\\"), "
       "fso.GetAbsolutePathName(\"/../..\")\n",
       "/x/z /\n"},
  };
  RunFileTable(kCases);
}

// Relative paths resolve against the process's working directory, so this test reads it with
// getcwd and builds its expectations outside a table.
TEST(FileSystemTest, RelativePathsAndTempNames) {
  char cwd[PATH_MAX];
  // Without the working directory the expected paths cannot be built, so the test stops here.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const Outcome o = RunScript(
      "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
      "WScript.Echo fso.GetAbsolutePathName(\"x\\y\\..\\z\")\n"
      "WScript.Echo fso.GetAbsolutePathName(\"\")\n"
      "WScript.Echo fso.GetTempName()\n");
  ASSERT_EQ(o.error, 0) << Describe(o);
  // At the root, joining "/" with "/x/z" would give "//x/z". base is empty there, so the expected
  // value is "/x/z".
  const std::string base = std::string(cwd) == "/" ? "" : cwd;
  std::vector<std::string> lines;
  std::istringstream in(o.output);
  // Each WScript.Echo ends its output with a newline, so the three Echo lines give three entries
  // here.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << o.output;
  EXPECT_EQ(lines[0], base + "/x/z");
  // An empty path resolves to the working directory itself.
  EXPECT_EQ(lines[1], std::string(cwd));
  // "rad" and five hexadecimal digits, then ".tmp".
  const std::string& temp = lines[2];
  // Checks only the shape of the name: 12 characters, "rad" at index 0, ".tmp" from index 8, and
  // indexes 3 to 7 all uppercase hexadecimal. The first character outside 0-9A-F must be at 8, the
  // dot. A name such as "radB3F0A.tmp" passes.
  EXPECT_TRUE(temp.size() == 12 && temp.rfind("rad", 0) == 0 && temp.substr(8) == ".tmp" &&
              temp.find_first_not_of("0123456789ABCDEF", 3) == 8)
      << temp;
}

// A path through sub\.. still names a.txt. The default member makes WScript.Echo f print the path.
// DateLastModified is compared with Now within 120 seconds, since the fixture was just written.
// Error rows give 53 for a missing file or a folder where a file is wanted, 76 for a missing
// folder, and 58 for a name already taken.
TEST(FileSystemTest, FilesAndFolders) {
  static const Case kCases[] = {
      {"exists, either separator",
       "WScript.Echo fso.FileExists(d & \"/a.txt\"), fso.FileExists(d & \"\\sub\"), "
       "fso.FolderExists(d & \"\\sub\"), fso.FolderExists(d & \"/a.txt\"), "
       "fso.FileExists(d & \"/none\")\n",
       "True False True False False\n"},
      {"a file's members; its default member is Path",
       "Set f = fso.GetFile(d & \"\\sub\\..\\a.txt\")\n"
       "WScript.Echo TypeName(f), f.Name, f.Size, f.ParentFolder.Name = fso.GetFileName(d)\n"
       "WScript.Echo f\n"
       "WScript.Echo Abs(DateDiff(\"s\", f.DateLastModified, Now)) < 120\n",
       "File a.txt 11 True\n$D/a.txt\nTrue\n"},
      {"a folder's files and subfolders, by name and in order",
       "Set fo = fso.GetFolder(d)\n"
       "WScript.Echo TypeName(fo), fo.Files.Count, fo.SubFolders.Count, fo.IsRootFolder\n"
       "For Each f In fo.Files : WScript.Echo f.Name, f.Size : Next\n"
       "WScript.Echo fo.SubFolders(\"sub\").Files(\"c.txt\").Size, fo.Size\n"
       "WScript.Echo fo.SubFolders(\"sub\").ParentFolder = fo\n",
       "Folder 2 1 False\na.txt 11\nb.log 0\n5 16\nTrue\n"},
      {"the root folder has no parent",
       "Set r = fso.GetFolder(\"\\\")\n"
       "WScript.Echo r.Path, r.IsRootFolder, r.ParentFolder Is Nothing\n",
       "/ True True\n"},
      {"GetFile of something missing, or of a folder",
       "On Error Resume Next\nfso.GetFile d & \"/none\"\nWScript.Echo Err.Number, Err.Description\n"
       "Err.Clear\nfso.GetFile d & \"/sub\"\nWScript.Echo Err.Number\n",
       "53 File not found\n53\n"},
      {"GetFolder of something missing", "Set x = fso.GetFolder(d & \"/none\")\n", "", 76, 1},
      {"a missing item of Files", "x = fso.GetFolder(d).Files(\"none.txt\").Size\n", "", 53, 1},
      {"a missing item of SubFolders", "x = fso.GetFolder(d).SubFolders(\"none\").Name\n", "", 76,
       1},
      {"CreateFolder, and SubFolders.Add",
       "Set n = fso.CreateFolder(d & \"\\new\")\nWScript.Echo n.Name, fso.FolderExists(n.Path)\n"
       "WScript.Echo n.SubFolders.Add(\"deeper\").Path\n",
       "new True\n$D/new/deeper\n"},
      {"CreateFolder of an existing name", "x = 1\nfso.CreateFolder d & \"/a.txt\"\n", "", 58, 2},
      {"CreateFolder in a missing folder", "fso.CreateFolder d & \"/none/new\"\n", "", 76, 1},
  };
  RunFileTable(kCases);
}

TEST(FileSystemTest, TextStreams) {
  // Mode 1 reads, 2 replaces the text, 8 appends, and 3 is error 5. Appending "gamma" and a
  // newline makes a.txt 11 + 6 = 17 bytes. In the CR LF case Len(s) is 5 because the line end is
  // not part of s. A stream used against its mode, or after Close, gives 54, while a second Close
  // does not.
  static const Case kCases[] = {
      {"reading lines, characters and the rest",
       "Set t = fso.OpenTextFile(d & \"/a.txt\")\n"
       "WScript.Echo TypeName(t), t.ReadLine, t.Line, t.Column\n"
       "WScript.Echo t.Read(2), t.Column, t.AtEndOfLine\n"
       "WScript.Echo \"[\" & t.ReadAll & \"]\", t.AtEndOfStream, t.Line\n"
       "t.ReadLine\n",
       "TextStream alpha 2 1\nbe 3 False\n[ta\n] True 3\n", 62, 5},
      {"Skip, SkipLine and AtEndOfLine",
       "Set t = fso.OpenTextFile(d & \"/a.txt\", 1)\nt.Skip 5\nWScript.Echo t.AtEndOfLine\n"
       "t.SkipLine\nWScript.Echo t.ReadLine, t.AtEndOfStream\nt.SkipLine\n",
       "True\nbeta True\n", 62, 6},
      {"ReadAll of an empty file", "Set t = fso.OpenTextFile(d & \"/b.log\")\nx = t.ReadAll\n",
       "", 62, 2},
      {"writing, then reading back",
       "Set t = fso.CreateTextFile(d & \"/new.txt\")\n"
       "t.Write \"a\" : t.WriteLine 1.5 : t.WriteLine : t.WriteBlankLines 2 : t.Write True\n"
       "WScript.Echo t.Line, t.Column\nt.Close\n"
       "WScript.Echo Replace(fso.OpenTextFile(d & \"/new.txt\").ReadAll, vbLf, \"|\")\n",
       "5 5\na1.5||||True\n"},
      {"appending, and creating on open",
       "Set t = fso.OpenTextFile(d & \"/a.txt\", 8)\nt.WriteLine \"gamma\"\nt.Close\n"
       "Set t = fso.OpenTextFile(d & \"/made.txt\", 8, True)\nt.Write \"x\"\nt.Close\n"
       "WScript.Echo fso.GetFile(d & \"/a.txt\").Size, fso.GetFile(d & \"/made.txt\").Size\n",
       "17 1\n"},
      {"writing replaces the text",
       "Set t = fso.OpenTextFile(d & \"/a.txt\", 2)\nt.Write \"z\"\nt.Close\n"
       "WScript.Echo fso.OpenTextFile(d & \"/a.txt\").ReadAll\n",
       "z\n"},
      {"lines ended by CR LF, characters beyond ASCII",
       "Set t = fso.CreateTextFile(d & \"/w.txt\", True, True)\n"
       "t.Write \"Grüße\" & vbCrLf & \"€\"\nt.Close\n"
       "Set t = fso.OpenTextFile(d & \"/w.txt\")\n"
       "s = t.ReadLine\nWScript.Echo s, Len(s), t.Read(1), t.AtEndOfStream\n",
       "Grüße 5 € True\n"},
      {"reading a stream opened for writing",
       "Set t = fso.CreateTextFile(d & \"/n.txt\")\nx = t.ReadLine\n", "", 54, 2},
      {"writing a stream opened for reading",
       "Set t = fso.OpenTextFile(d & \"/a.txt\")\nt.Write \"x\"\n", "", 54, 2},
      {"a closed stream",
       "Set t = fso.OpenTextFile(d & \"/a.txt\")\nt.Close\nt.Close\nx = t.ReadLine\n", "", 54, 4},
      {"opening a missing file", "x = 1\nSet t = fso.OpenTextFile(d & \"/none.txt\")\n", "", 53,
       2},
      {"opening for writing does not create without being told",
       "Set t = fso.OpenTextFile(d & \"/none.txt\", 2)\n", "", 53, 1},
      {"creating in a missing folder",
       "Set t = fso.OpenTextFile(d & \"/none/x.txt\", 2, True)\n", "", 76, 1},
      {"an unknown mode", "Set t = fso.OpenTextFile(d & \"/a.txt\", 3)\n", "", 5, 1},
      {"CreateTextFile overwrites unless told not to",
       "fso.CreateTextFile(d & \"/a.txt\").Close\nWScript.Echo fso.GetFile(d & \"/a.txt\").Size\n"
       "Set t = fso.CreateTextFile(d & \"/b.log\", False)\n",
       "0\n", 58, 3},
      {"a folder is not a text file",
       "On Error Resume Next\nSet t = fso.OpenTextFile(d & \"/sub\")\n"
       "WScript.Echo Err.Number, Err.Description\n",
       "70 Permission denied\n"},
      {"a file's own stream",
       "Set t = fso.GetFile(d & \"/sub/c.txt\").OpenAsTextStream\nWScript.Echo t.ReadAll\n",
       "gamma\n"},
  };
  RunFileTable(kCases);
}

// Both files start with a byte order mark, UTF-8 in one and UTF-16 little-endian in the other, and
// ReadLine returns the text with no trace of the mark.
TEST(FileSystemTest, ByteOrderMarks) {
  TempFolder tmp;
  tmp.Write("utf8.txt", "\xEF\xBB\xBFone\n");
  // The length 8 is given because the literal holds zero bytes, and a plain C string would end at
  // the first of them.
  tmp.Write("utf16.txt", std::string("\xFF\xFEo\0k\0\n\0", 8));
  const Outcome o = RunScript(std::string(kPrefix) +
                                  "WScript.Echo fso.OpenTextFile(d & \"/utf8.txt\").ReadLine, "
                                  "fso.OpenTextFile(d & \"/utf16.txt\").ReadLine\n",
                              "Env", tmp.env());
  EXPECT_EQ(o.output, "one ok\n") << Describe(o);
}

TEST(FileSystemTest, CopyMoveAndDelete) {
  static const Case kCases[] = {
      {"CopyFile to a new name, then not over an existing file",
       "fso.CopyFile d & \"\\a.txt\", d & \"\\copy.txt\"\n"
       "WScript.Echo fso.GetFile(d & \"/copy.txt\").Size, fso.FileExists(d & \"/a.txt\")\n"
       "fso.CopyFile d & \"/a.txt\", d & \"/b.log\", False\n",
       "11 True\n", 58, 3},
      {"CopyFile over an existing file by default",
       "fso.CopyFile d & \"/a.txt\", d & \"/b.log\"\n"
       "WScript.Echo fso.GetFile(d & \"/b.log\").Size\n",
       "11\n"},
      {"CopyFile with wildcards into a folder",
       "fso.CopyFile d & \"/*.txt\", d & \"/sub\"\n"
       "For Each f In fso.GetFolder(d & \"/sub\").Files : WScript.Echo f.Name : Next\n",
       "a.txt\nc.txt\n"},
      {"CopyFile into a folder named with a trailing separator",
       "fso.CopyFile d & \"/b.log\", d & \"/sub\\\"\n"
       "WScript.Echo fso.FileExists(d & \"/sub/b.log\")\n",
       "True\n"},
      {"CopyFile onto a folder name", "fso.CopyFile d & \"/a.txt\", d & \"/sub\"\n", "", 70, 1},
      {"CopyFile of a missing file", "fso.CopyFile d & \"/none\", d & \"/x\"\n", "", 53, 1},
      {"CopyFile of a pattern nothing matches", "fso.CopyFile d & \"/*.none\", d & \"/sub/\"\n", "",
       53, 1},
      {"CopyFile into a missing folder", "fso.CopyFile d & \"/a.txt\", d & \"/none/x\"\n", "", 76,
       1},
      {"MoveFile renames; not onto an existing name",
       "fso.MoveFile d & \"/a.txt\", d & \"/moved.txt\"\n"
       "WScript.Echo fso.FileExists(d & \"/a.txt\"), fso.FileExists(d & \"/moved.txt\")\n"
       "fso.MoveFile d & \"/moved.txt\", d & \"/b.log\"\n",
       "False True\n", 58, 3},
      {"MoveFile with wildcards",
       "fso.MoveFile d & \"/?.*\", d & \"/sub/\"\nWScript.Echo fso.GetFolder(d).Files.Count, "
       "fso.GetFolder(d & \"/sub\").Files.Count\n",
       "0 3\n"},
      {"MoveFile of a missing file", "fso.MoveFile d & \"/none\", d & \"/x\"\n", "", 53, 1},
      {"DeleteFile with a pattern leaves other files and subfolders",
       "fso.DeleteFile d & \"/*.txt\"\nWScript.Echo fso.FileExists(d & \"/a.txt\"), "
       "fso.FileExists(d & \"/b.log\"), fso.FileExists(d & \"/sub/c.txt\")\n",
       "False True True\n"},
      {"DeleteFile of a missing file", "fso.DeleteFile d & \"/none\"\n", "", 53, 1},
      {"DeleteFile of a folder", "fso.DeleteFile d & \"/sub\"\n", "", 53, 1},
      {"DeleteFolder removes what is inside",
       "fso.DeleteFolder d & \"\\sub\"\nWScript.Echo fso.FolderExists(d & \"/sub\")\n", "False\n"},
      {"DeleteFolder of a missing folder", "fso.DeleteFolder d & \"/none\"\n", "", 76, 1},
      {"a File object copies, moves (and follows) and deletes itself",
       "Set f = fso.GetFile(d & \"/a.txt\")\nf.Copy d & \"/a2.txt\"\nf.Move d & \"/sub/\"\n"
       "WScript.Echo f.Path, fso.FileExists(d & \"/a.txt\"), fso.FileExists(d & \"/a2.txt\")\n"
       "f.Delete\nWScript.Echo fso.FileExists(d & \"/sub/a.txt\")\nx = f.Size\n",
       "$D/sub/a.txt False True\nFalse\n", 53, 7},
      {"renaming through Name",
       "Set f = fso.GetFile(d & \"/a.txt\")\nf.Name = \"r.txt\"\n"
       "Set s = fso.GetFolder(d & \"/sub\")\ns.Name = \"sub2\"\n"
       "WScript.Echo f.Path, fso.FileExists(d & \"/a.txt\"), s.Files.Count\n"
       "f.Name = \"b.log\"\n",
       "$D/r.txt False 1\n", 58, 6},
      {"a Folder object deletes itself",
       "Set s = fso.GetFolder(d & \"/sub\")\ns.Delete\n"
       "WScript.Echo fso.FolderExists(d & \"/sub\")\n",
       "False\n"},
  };
  RunFileTable(kCases);
}

}  // namespace
}  // namespace tavrix::vbs::testing
