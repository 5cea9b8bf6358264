#include "scriptobjects/dictionary.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/convert.h"
#include "platform/dispatch.h"
#include "platform/enumerator.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "scriptobjects/registrations.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix {
namespace {

using vbs::ScriptError;

// What identifies a key: its kind and the value that kind compares by.
enum class KeyKind : uint8_t { kEmpty, kNull, kNumber, kText, kObject };

// A key as looked up: the text is a view of the caller's key (or of its
// folded form under text comparison).
struct KeyView {
  KeyKind kind = KeyKind::kEmpty;
  double number = 0;
  std::string_view text;
  const void* object = nullptr;
};

// A key as the table holds it.
struct StoredKey {
  KeyKind kind = KeyKind::kEmpty;
  double number = 0;
  std::string text;
  const void* object = nullptr;

  explicit StoredKey(const KeyView& v)
      : kind(v.kind), number(v.number), text(v.text), object(v.object) {}
  KeyView view() const { return KeyView{kind, number, text, object}; }
};

struct KeyHash {
  using is_transparent = void;
  size_t operator()(const KeyView& k) const {
    size_t h = static_cast<size_t>(k.kind) * 0x9E3779B97F4A7C15ull;
    switch (k.kind) {
      case KeyKind::kNumber: return h ^ std::hash<double>()(k.number);
      case KeyKind::kText: return h ^ std::hash<std::string_view>()(k.text);
      case KeyKind::kObject: return h ^ std::hash<const void*>()(k.object);
      default: return h;
    }
  }
  size_t operator()(const StoredKey& k) const { return (*this)(k.view()); }
};

struct KeyEqual {
  using is_transparent = void;
  bool operator()(const KeyView& a, const KeyView& b) const {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case KeyKind::kNumber: return a.number == b.number;
      case KeyKind::kText: return a.text == b.text;
      case KeyKind::kObject: return a.object == b.object;
      default: return true;
    }
  }
  bool operator()(const StoredKey& a, const KeyView& b) const { return (*this)(a.view(), b); }
  bool operator()(const KeyView& a, const StoredKey& b) const { return (*this)(a, b.view()); }
  bool operator()(const StoredKey& a, const StoredKey& b) const {
    return (*this)(a.view(), b.view());
  }
};

// DISPIDs as the dictionary's type library numbers them.
enum : DISPID {
  kIdAdd = 1,
  kIdCount = 2,
  kIdExists = 3,
  kIdItems = 4,
  kIdKeys = 5,
  kIdRemove = 6,
  kIdRemoveAll = 7,
  kIdCompareMode = 9,
  kIdKey = 10,
};

class Dictionary final : public DispatchObject<Dictionary, IDispatch, vbs::IScriptTypeName> {
 public:
  std::string TypeName() override { return "Dictionary"; }

  static const DispatchTable<Dictionary>& DispatchMembers() {
    using D = DispatchTable<Dictionary>;
    static const D table("Scripting.Dictionary", {
        D::Property("Item", DISPID_VALUE, &Dictionary::GetItem, &Dictionary::PutItem),
        D::Method("Add", kIdAdd, &Dictionary::Add),
        D::Get("Count", kIdCount, &Dictionary::Count),
        D::Method("Exists", kIdExists, &Dictionary::Exists),
        D::Method("Items", kIdItems, &Dictionary::Items),
        D::Method("Keys", kIdKeys, &Dictionary::Keys),
        D::Method("Remove", kIdRemove, &Dictionary::Remove),
        D::Method("RemoveAll", kIdRemoveAll, &Dictionary::RemoveAll),
        D::Property("CompareMode", kIdCompareMode, &Dictionary::GetCompareMode,
                    &Dictionary::PutCompareMode),
        D::Put("Key", kIdKey, &Dictionary::PutKey),
        D::Get("_NewEnum", DISPID_NEWENUM, &Dictionary::NewEnum),
    });
    return table;
  }

  HRESULT GetItem(const Variant& key, Variant* out) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    const auto it = index_.find(k.view);
    if (it != index_.end()) {
      *out = entries_[it->second].item;
      return S_OK;
    }
    // Reading a missing key adds it, as scripts written for this object expect.
    Insert(k.view, key.Deref(), Variant());
    *out = Variant();
    return S_OK;
  }

  HRESULT PutItem(const Variant& key, const Variant& item) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    const auto it = index_.find(k.view);
    if (it != index_.end()) {
      entries_[it->second].item = item.Deref();
    } else {
      Insert(k.view, key.Deref(), item.Deref());
    }
    return S_OK;
  }

  HRESULT Add(const Variant& key, const Variant& item) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    if (index_.find(k.view) != index_.end()) return ScriptError(vbs::kErrKeyExists);
    Insert(k.view, key.Deref(), item.Deref());
    return S_OK;
  }

  HRESULT Count(int32_t* out) {
    *out = static_cast<int32_t>(index_.size());
    return S_OK;
  }

  HRESULT Exists(const Variant& key, bool* out) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    *out = index_.find(k.view) != index_.end();
    return S_OK;
  }

  HRESULT Items(Variant* out) {
    std::vector<Variant> values;
    values.reserve(index_.size());
    for (const Entry& e : entries_) {
      if (e.live) values.push_back(e.item);
    }
    *out = VariantArrayOf(values);
    return S_OK;
  }

  HRESULT Keys(Variant* out) {
    *out = VariantArrayOf(LiveKeys());
    return S_OK;
  }

  HRESULT Remove(const Variant& key) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    const auto it = index_.find(k.view);
    if (it == index_.end()) return ScriptError(vbs::kErrElementNotFound);
    Entry& e = entries_[it->second];
    // Released at the end: an item's own clean-up may call back into this object.
    const Variant oldKey = std::move(e.key);
    const Variant oldItem = std::move(e.item);
    e.live = false;
    index_.erase(it);
    ++dead_;
    if (dead_ > 16 && dead_ > index_.size()) Compact();
    return S_OK;
  }

  HRESULT RemoveAll() {
    // Moved out first: an item's own clean-up may call back into this object.
    std::vector<Entry> old;
    old.swap(entries_);
    index_.clear();
    dead_ = 0;
    return S_OK;
  }

  HRESULT GetCompareMode(int32_t* out) {
    *out = compareMode_;
    return S_OK;
  }

  HRESULT PutCompareMode(int32_t mode) {
    if (mode < 0 || !index_.empty()) return ScriptError(vbs::kErrInvalidCall);
    compareMode_ = mode;
    return S_OK;
  }

  HRESULT PutKey(const Variant& key, const Variant& newKey) {
    Lookup from;
    RETURN_IF_FAILED(MakeKey(key, &from));
    Lookup to;
    RETURN_IF_FAILED(MakeKey(newKey, &to));
    const auto it = index_.find(from.view);
    if (it == index_.end()) return ScriptError(vbs::kErrElementNotFound);
    if (index_.find(to.view) != index_.end()) return ScriptError(vbs::kErrKeyExists);
    const uint32_t position = it->second;
    index_.erase(it);
    index_.emplace(StoredKey(to.view), position);
    entries_[position].key = newKey.Deref();
    return S_OK;
  }

  HRESULT NewEnum(Variant* out) {
    *out = NewEnumVariant(LiveKeys());
    return S_OK;
  }

 private:
  struct Entry {
    Variant key;  // as the script gave it
    Variant item;
    bool live = true;
  };

  // A key made ready for lookup; `folded` backs the view's text under text
  // comparison.
  struct Lookup {
    KeyView view;
    std::string folded;
  };

  bool TextCompare() const { return compareMode_ != 0; }

  HRESULT MakeKey(const Variant& key, Lookup* out) const {
    const Variant& v = key.Deref();
    KeyView& k = out->view;
    switch (v.vt()) {
      case VT_EMPTY:
        k.kind = KeyKind::kEmpty;
        return S_OK;
      case VT_NULL:
        k.kind = KeyKind::kNull;
        return S_OK;
      case VT_BSTR:
        k.kind = KeyKind::kText;
        if (TextCompare()) {
          out->folded = FoldCase(v.text());
          k.text = out->folded;
        } else {
          k.text = v.text();
        }
        return S_OK;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        k.kind = KeyKind::kObject;
        k.object = v.unknown();
        return S_OK;
      case VT_BOOL:
        k.kind = KeyKind::kNumber;
        k.number = v.isTrue() ? -1.0 : 0.0;
        return S_OK;
      default:
        break;
    }
    if (v.IsArray()) return ScriptError(vbs::kErrInvalidCall);
    Variant number;
    if (ChangeType(v, VT_R8, &number).failed()) return ScriptError(vbs::kErrInvalidCall);
    k.kind = KeyKind::kNumber;
    k.number = number.r8() == 0 ? 0.0 : number.r8();  // -0 and 0 are one key
    return S_OK;
  }

  void Insert(const KeyView& k, const Variant& key, const Variant& item) {
    index_.emplace(StoredKey(k), static_cast<uint32_t>(entries_.size()));
    entries_.push_back(Entry{key, item, true});
  }

  std::vector<Variant> LiveKeys() const {
    std::vector<Variant> keys;
    keys.reserve(index_.size());
    for (const Entry& e : entries_) {
      if (e.live) keys.push_back(e.key);
    }
    return keys;
  }

  // Drops the removed entries and renumbers the rest.
  void Compact() {
    std::vector<Entry> live;
    live.reserve(index_.size());
    for (Entry& e : entries_) {
      if (!e.live) continue;
      Lookup k;
      (void)MakeKey(e.key, &k);  // it was a valid key when it was added
      index_.find(k.view)->second = static_cast<uint32_t>(live.size());
      live.push_back(std::move(e));
    }
    entries_.swap(live);
    dead_ = 0;
  }

  int32_t compareMode_ = 0;
  std::vector<Entry> entries_;  // insertion order; removed ones stay until Compact
  std::unordered_map<StoredKey, uint32_t, KeyHash, KeyEqual> index_;  // key -> entries_ position
  size_t dead_ = 0;  // removed entries still in entries_
};

}  // namespace

Ref<IDispatch> MakeDictionary() { return Ref<IDispatch>(MakeRef<Dictionary>()); }

void RegisterDictionary(ClassRegistry& registry) {
  registry.Register("Scripting.Dictionary", [](Ref<IDispatch>* out) {
    *out = MakeDictionary();
    return S_OK;
  });
}

}  // namespace tavrix
