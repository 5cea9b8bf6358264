// TextStream: a text file opened for reading, writing or appending.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/convert.h"
#include "platform/dispatch.h"
#include "platform/text.h"
#include "scriptobjects/file_system.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix::fso {

namespace {

using vbs::ScriptError;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The text of a file's bytes: without a UTF-8 mark, or from UTF-16LE after
// its mark.
std::string DecodeText(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  if (bytes.starts_with("\xFF\xFE")) {
    std::u16string units;
    // Bytes are paired low byte first, so 0x41 0x00 gives unit 0x0041. A trailing odd byte is
    // dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return Utf16ToUtf8(units);
  }
  // Anything else is returned as it is, with no check that it is valid UTF-8.
  return bytes;
}

// A value as a stream writes it (True as "True"); Null is refused.
HRESULT TextOf(const Variant& value, std::string* out) {
  if (value.IsNull()) return ScriptError(vbs::kErrInvalidNull);
  Variant v;
  // VARIANT_ALPHABOOL is what makes True turn into the word rather than a number.
  RETURN_IF_FAILED(ChangeType(value, VT_BSTR, &v, VARIANT_ALPHABOOL));
  *out = v.text();
  return S_OK;
}

HRESULT ReadWholeFile(const std::string& path, std::string* out) {
  // The whole file is read into memory in 64 KiB chunks.
  FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return ErrnoError(errno, path);
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  // ferror tells a read error apart from reaching end of file.
  if (std::ferror(file.get())) return ErrnoError(errno, path);
  *out = DecodeText(std::move(bytes));
  return S_OK;
}

// Has two modes fixed at construction. A reading stream walks a decoded text held in memory with
// pos_, and a writing stream sends text to an open FILE. Both modes keep line and column counts.
class TextStream final : public DispatchObject<TextStream, IDispatch, vbs::IScriptTypeName> {
 public:
  // A stream for reading over `text`.
  explicit TextStream(std::string text) : file_(nullptr, std::fclose), text_(std::move(text)) {}
  // A stream for writing into `file`.
  explicit TextStream(FilePtr file) : file_(std::move(file)), writing_(true) {}

  static const DispatchTable<TextStream>& DispatchMembers() {
    using D = DispatchTable<TextStream>;
    static const D table("TextStream", {
        D::Get("Line", 10000, &TextStream::get_Line),
        D::Get("Column", 10001, &TextStream::get_Column),
        D::Get("AtEndOfStream", 10002, &TextStream::get_AtEndOfStream),
        D::Get("AtEndOfLine", 10003, &TextStream::get_AtEndOfLine),
        D::Method("Read", 10004, &TextStream::Read),
        D::Method("ReadLine", 10005, &TextStream::ReadLine),
        D::Method("ReadAll", 10006, &TextStream::ReadAll),
        D::Method("Write", 10007, &TextStream::Write),
        D::Method("WriteLine", 10008, &TextStream::WriteLine).Optional(1),
        D::Method("WriteBlankLines", 10009, &TextStream::WriteBlankLines),
        D::Method("Skip", 10010, &TextStream::Skip),
        D::Method("SkipLine", 10011, &TextStream::SkipLine),
        D::Method("Close", 10012, &TextStream::Close),
    });
    return table;
  }
  std::string TypeName() override { return "TextStream"; }

  // Line and Column work in either mode until the stream is closed.
  HRESULT get_Line(int32_t* out) {
    RETURN_IF_FAILED(Usable());
    *out = line_;
    return S_OK;
  }
  HRESULT get_Column(int32_t* out) {
    RETURN_IF_FAILED(Usable());
    *out = column_;
    return S_OK;
  }
  HRESULT get_AtEndOfStream(bool* out) {
    RETURN_IF_FAILED(Reading());
    *out = pos_ >= text_.size();
    return S_OK;
  }
  HRESULT get_AtEndOfLine(bool* out) {
    RETURN_IF_FAILED(Reading());
    *out = pos_ >= text_.size() || text_[pos_] == '\n' || text_.compare(pos_, 2, "\r\n") == 0;
    return S_OK;
  }
  // `count` characters (UTF-16 units, as the language counts them).
  HRESULT Read(int32_t count, std::string* out) {
    RETURN_IF_FAILED(Reading());
    if (count < 0) return ScriptError(vbs::kErrInvalidCall);
    // At the end, even a count of 0 is an error.
    if (pos_ >= text_.size()) return ScriptError(kErrPastEnd);
    *out = Utf16Left(std::string_view(text_).substr(pos_), static_cast<size_t>(count));
    if (out->empty() && count > 0) {
      // A character wider than `count` units still moves the stream on.
      out->assign(text_, pos_, DecodeUtf8(text_, pos_).size);
    }
    // The stream advances by bytes, and Advance counts lines and columns over exactly those bytes.
    Advance(out->size());
    return S_OK;
  }
  HRESULT ReadLine(std::string* out) {
    RETURN_IF_FAILED(Reading());
    if (pos_ >= text_.size()) return ScriptError(kErrPastEnd);
    // For "a\r\nb", the first call gives "a" and the second gives "b". A final line without a
    // newline keeps any trailing carriage return.
    const size_t end = text_.find('\n', pos_);
    const size_t stop = end == std::string::npos ? text_.size() : end;
    out->assign(text_, pos_, stop - pos_);
    if (!out->empty() && out->back() == '\r' && end != std::string::npos) out->pop_back();
    // The newline itself is consumed, so the next read starts on the next line.
    Advance(end == std::string::npos ? stop - pos_ : stop + 1 - pos_);
    return S_OK;
  }
  HRESULT ReadAll(std::string* out) {
    RETURN_IF_FAILED(Reading());
    if (pos_ >= text_.size()) return ScriptError(kErrPastEnd);
    out->assign(text_, pos_);
    Advance(out->size());
    return S_OK;
  }
  HRESULT Skip(int32_t count) {
    std::string skipped;
    // Shares Read's errors, including past end.
    return Read(count, &skipped);
  }
  HRESULT SkipLine() {
    std::string skipped;
    return ReadLine(&skipped);
  }
  HRESULT Write(const Variant& text) {
    std::string s;
    RETURN_IF_FAILED(TextOf(text, &s));
    return Put(s);
  }
  HRESULT WriteLine(const Variant& text) {
    std::string line;
    if (!text.IsMissing()) RETURN_IF_FAILED(TextOf(text, &line));
    // Lines end with "\n" alone. A missing argument writes just the newline.
    line += '\n';
    return Put(line);
  }
  HRESULT WriteBlankLines(int32_t count) {
    if (count < 0) return ScriptError(vbs::kErrInvalidCall);
    // A count of 0 writes nothing, because Put skips the write for empty text.
    return Put(std::string(static_cast<size_t>(count), '\n'));
  }
  // Closing twice is no error.
  HRESULT Close() {
    // The stream is marked closed before fclose, so it stays unusable even if fclose fails.
    // release stops file_ from closing the file a second time.
    closed_ = true;
    if (file_ && std::fclose(file_.release()) != 0) return ScriptError(kErrDeviceIo);
    return S_OK;
  }

 private:
  HRESULT Usable() const { return closed_ ? ScriptError(kErrBadFileMode) : S_OK; }
  HRESULT Reading() const {
    // Reading members need an open reading stream.
    return closed_ || writing_ ? ScriptError(kErrBadFileMode) : S_OK;
  }

  // Counts lines and columns over `text`.
  void Count(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      const Utf8Char c = DecodeUtf8(text, i);
      if (c.cp == '\n') {
        ++line_;
        column_ = 1;
      } else if (c.cp != '\r') {
        // Code points above 0xFFFF take two UTF-16 units, so U+1F600 moves the column by 2.
        column_ += c.cp > 0xFFFF ? 2 : 1;
      }
      i += c.size;
    }
  }
  void Advance(size_t bytes) {
    // Must run before pos_ moves, because it counts from the old position.
    Count(std::string_view(text_).substr(pos_, bytes));
    pos_ += bytes;
  }
  HRESULT Put(std::string_view text) {
    if (closed_ || !writing_) return ScriptError(kErrBadFileMode);
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
      return ErrnoError(errno, {});
    }
    // Counting happens only after a successful write.
    Count(text);
    return S_OK;
  }

  // Empty for reading streams, which never hold a file.
  FilePtr file_;       // writing: the open file
  std::string text_;   // reading: the whole text
  // Always at a code point boundary, because every read advances by whole characters.
  size_t pos_ = 0;     // reading: bytes of text_ already read
  bool writing_ = false;
  bool closed_ = false;
  int32_t line_ = 1;
  int32_t column_ = 1;
};

}  // namespace

HRESULT OpenTextStream(const std::string& path, int32_t mode, bool create, bool overwrite,
                       Ref<IDispatch>* out) {
  // Only the three known modes are accepted.
  if (mode != kForReading && mode != kForWriting && mode != kForAppending) {
    return ScriptError(vbs::kErrInvalidCall);
  }
  const EntryKind kind = KindOf(path);
  if (kind == EntryKind::kFolder) return ScriptError(kErrPermission);
  // This check applies to reading as well, so File.OpenAsTextStream passes overwrite true to open
  // existing files.
  if (kind == EntryKind::kFile && !overwrite) return ScriptError(kErrFileExists);
  if (kind == EntryKind::kMissing && !create) return ErrnoError(ENOENT, path);
  if (mode == kForReading) {
    std::string text;
    if (kind == EntryKind::kMissing) {
      // The new empty file is closed at once, and the stream reads an empty text.
      FilePtr made(std::fopen(path.c_str(), "wb"), std::fclose);
      if (!made) return ErrnoError(errno, path);
    } else {
      RETURN_IF_FAILED(ReadWholeFile(path, &text));
    }
    *out = MakeRef<TextStream>(std::move(text));
    return S_OK;
  }
  // "wb" truncates an existing file, while "ab" keeps its contents and writes at the end.
  FilePtr file(std::fopen(path.c_str(), mode == kForWriting ? "wb" : "ab"), std::fclose);
  if (!file) return ErrnoError(errno, path);
  *out = MakeRef<TextStream>(std::move(file));
  return S_OK;
}

}  // namespace tavrix::fso
