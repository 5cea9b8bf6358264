#include "scriptobjects/dictionary.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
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

size_t Mix(size_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

size_t HashKey(const KeyView& k) {
  size_t h = static_cast<size_t>(k.kind);
  switch (k.kind) {
    case KeyKind::kNumber: h ^= std::hash<double>()(k.number); break;
    case KeyKind::kText: h ^= std::hash<std::string_view>()(k.text); break;
    case KeyKind::kObject: h ^= reinterpret_cast<uintptr_t>(k.object); break;
    default: break;
  }
  return Mix(h);
}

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
    const size_t slot = Find(k);
    if (slot != kNone) {
      *out = entries_[slots_[slot]].item;
      return S_OK;
    }
    // Reading a missing key adds it, as scripts written for this object expect.
    Insert(k, key.Deref(), Variant());
    *out = Variant();
    return S_OK;
  }

  HRESULT PutItem(const Variant& key, const Variant& item) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    const size_t slot = Find(k);
    if (slot != kNone) {
      entries_[slots_[slot]].item = item.Deref();
    } else {
      Insert(k, key.Deref(), item.Deref());
    }
    return S_OK;
  }

  HRESULT Add(const Variant& key, const Variant& item) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    if (Find(k) != kNone) return ScriptError(vbs::kErrKeyExists);
    Insert(k, key.Deref(), item.Deref());
    return S_OK;
  }

  HRESULT Count(int32_t* out) {
    *out = static_cast<int32_t>(count_);
    return S_OK;
  }

  HRESULT Exists(const Variant& key, bool* out) {
    Lookup k;
    RETURN_IF_FAILED(MakeKey(key, &k));
    *out = Find(k) != kNone;
    return S_OK;
  }

  HRESULT Items(Variant* out) {
    std::vector<Variant> values;
    values.reserve(count_);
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
    const size_t slot = Find(k);
    if (slot == kNone) return ScriptError(vbs::kErrElementNotFound);
    Entry& e = entries_[slots_[slot]];
    // Released at the end: an item's own clean-up may call back into this object.
    const Variant oldKey = std::move(e.key);
    const Variant oldItem = std::move(e.item);
    e.live = false;
    e.folded.clear();
    slots_[slot] = kGone;
    --count_;
    ++dead_;
    if (dead_ > 16 && dead_ > count_) Compact();
    return S_OK;
  }

  HRESULT RemoveAll() {
    // Moved out first: an item's own clean-up may call back into this object.
    std::vector<Entry> old;
    old.swap(entries_);
    slots_.clear();
    used_ = 0;
    count_ = 0;
    dead_ = 0;
    return S_OK;
  }

  HRESULT GetCompareMode(int32_t* out) {
    *out = compareMode_;
    return S_OK;
  }

  HRESULT PutCompareMode(int32_t mode) {
    if (mode < 0 || count_ != 0) return ScriptError(vbs::kErrInvalidCall);
    compareMode_ = mode;
    return S_OK;
  }

  HRESULT PutKey(const Variant& key, const Variant& newKey) {
    Lookup from;
    RETURN_IF_FAILED(MakeKey(key, &from));
    Lookup to;
    RETURN_IF_FAILED(MakeKey(newKey, &to));
    const size_t slot = Find(from);
    if (slot == kNone) return ScriptError(vbs::kErrElementNotFound);
    if (Find(to) != kNone) return ScriptError(vbs::kErrKeyExists);
    const uint32_t position = slots_[slot];
    slots_[slot] = kGone;
    Entry& e = entries_[position];
    e.key = newKey.Deref();
    SetKey(e, to);
    // The slot given up stays taken (kGone): keep a free slot to end probes.
    if (2 * (used_ + 1) > slots_.size()) {
      Rehash();  // places every live entry, this one included
    } else {
      Place(position);
    }
    return S_OK;
  }

  HRESULT NewEnum(Variant* out) {
    *out = NewEnumVariant(LiveKeys());
    return S_OK;
  }

 private:
  // A slot of slots_ holds the position of an entry in entries_, or one of these.
  static constexpr uint32_t kFree = UINT32_MAX;      // never used: ends a probe
  static constexpr uint32_t kGone = UINT32_MAX - 1;  // its entry was removed
  static constexpr size_t kNone = SIZE_MAX;

  struct Entry {
    Variant key;  // as the script gave it
    Variant item;
    size_t hash = 0;  // HashKey of the key as compared
    KeyKind kind = KeyKind::kEmpty;
    bool live = true;
    double number = 0;
    const void* object = nullptr;
    std::string folded;  // a text key folded, under text comparison only
  };

  // A key made ready for lookup; `folded` backs the view's text under text
  // comparison.
  struct Lookup {
    KeyView view;
    std::string folded;
    size_t hash = 0;
  };

  bool TextCompare() const { return compareMode_ != 0; }

  HRESULT MakeKey(const Variant& key, Lookup* out) const {
    RETURN_IF_FAILED(MakeKeyView(key, out));
    out->hash = HashKey(out->view);
    return S_OK;
  }

  HRESULT MakeKeyView(const Variant& key, Lookup* out) const {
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

  bool Matches(const Entry& e, const Lookup& k) const {
    if (e.hash != k.hash || e.kind != k.view.kind) return false;
    switch (e.kind) {
      case KeyKind::kNumber: return e.number == k.view.number;
      case KeyKind::kText: return (TextCompare() ? e.folded : e.key.text()) == k.view.text;
      case KeyKind::kObject: return e.object == k.view.object;
      default: return true;
    }
  }

  // The slot holding `k`, or kNone.
  size_t Find(const Lookup& k) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = k.hash & mask;; i = (i + 1) & mask) {
      const uint32_t s = slots_[i];
      if (s == kFree) return kNone;
      if (s != kGone && Matches(entries_[s], k)) return i;
    }
  }

  void SetKey(Entry& e, Lookup& k) {
    e.hash = k.hash;
    e.kind = k.view.kind;
    e.number = k.view.number;
    e.object = k.view.object;
    e.folded = (e.kind == KeyKind::kText && TextCompare()) ? std::move(k.folded) : std::string();
  }

  // Puts entry `position` into the first free slot of its probe; the table
  // has room.
  void Place(uint32_t position) {
    const size_t mask = slots_.size() - 1;
    size_t i = entries_[position].hash & mask;
    while (slots_[i] != kFree && slots_[i] != kGone) i = (i + 1) & mask;
    if (slots_[i] == kFree) ++used_;
    slots_[i] = position;
  }

  void Insert(Lookup& k, const Variant& key, const Variant& item) {
    // At most half the slots in use (removed ones included) keeps probes short.
    if (2 * (used_ + 1) > slots_.size()) Rehash();
    Entry e;
    e.key = key;
    e.item = item;
    SetKey(e, k);
    entries_.push_back(std::move(e));
    Place(static_cast<uint32_t>(entries_.size() - 1));
    ++count_;
  }

  // Slots for the live entries with room to grow; removed ones leave no trace.
  void Rehash() {
    size_t size = 16;
    while (size < 4 * (count_ + 1)) size *= 2;
    slots_.assign(size, kFree);
    used_ = 0;
    for (size_t p = 0; p < entries_.size(); ++p) {
      if (entries_[p].live) Place(static_cast<uint32_t>(p));
    }
  }

  std::vector<Variant> LiveKeys() const {
    std::vector<Variant> keys;
    keys.reserve(count_);
    for (const Entry& e : entries_) {
      if (e.live) keys.push_back(e.key);
    }
    return keys;
  }

  // Drops the removed entries and places the rest again.
  void Compact() {
    std::vector<Entry> live;
    live.reserve(count_);
    for (Entry& e : entries_) {
      if (e.live) live.push_back(std::move(e));
    }
    entries_.swap(live);
    dead_ = 0;
    Rehash();
  }

  int32_t compareMode_ = 0;
  std::vector<Entry> entries_;  // insertion order; removed ones stay until Compact
  std::vector<uint32_t> slots_;  // open addressing over entries_; size a power of two
  size_t used_ = 0;              // slots not kFree
  size_t count_ = 0;             // live entries
  size_t dead_ = 0;              // removed entries still in entries_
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
