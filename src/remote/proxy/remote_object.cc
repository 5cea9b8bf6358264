/*
 * Proxies forward IDispatch calls over their session, by member name or standard id, and give
 * their handle back when destroyed. For Each on the known collection interfaces is served here.
 * NewEnum reads the name list once, and a NameWalk enumerator over a shared copy of that list
 * fetches each element by name through the collection's own Invoke as it advances. Clones share
 * the list but keep their own position.
 */
#include "remote/proxy/remote_object.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/enumerator.h"
#include "platform/mutex.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "remote/proxy/invoke_mapping.h"

namespace tavrix::remote {
namespace {

// For Each over a collection the server cannot send whole: walks the names
// the collection listed when the loop began, fetching each element (`member`
// of the collection with the name) when the loop reaches it.
class NameWalk final : public Object<IEnumVARIANT> {
 public:
  NameWalk(Ref<RemoteObject> collection, std::string member,
           std::shared_ptr<const std::vector<std::string>> names, size_t position)
      : collection_(std::move(collection)),
        member_(std::move(member)),
        names_(std::move(names)),
        position_(position) {}

  // The lock covers only taking a position, never the server call, so each name is handed out once
  // and no request runs under the lock.
  HRESULT Next(uint32_t count, Variant* out, uint32_t* fetched) override {
    if (out == nullptr && count != 0) return E_POINTER;
    uint32_t done = 0;
    HRESULT hr = S_OK;
    for (; done < count; ++done) {
      size_t at;
      {
        MutexLock hold(&lock_);
        if (position_ >= names_->size()) break;
        at = position_++;
      }
      Variant name = Variant::Text((*names_)[at]);
      Variant element;
      // The element member goes through the session's name table, so Invoke sends it by name, as
      // Item(name) or Controller(name).
      hr = collection_->Invoke(collection_->session().IdOfName(member_),
                               DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::span<Variant>(&name, 1),
                               &element, nullptr, LOCALE_USER_DEFAULT);
      // A failed fetch stops the batch; its name is already used up, so the next call of Next goes
      // on with the name after it.
      if (hr.failed()) break;
      out[done] = std::move(element);
    }
    // Example: count 3 with two names left fills out[0] and out[1], empties out[2], sets *fetched
    // to 2 and returns S_FALSE.
    for (uint32_t i = done; i < count; ++i) out[i] = Variant();
    if (fetched != nullptr) *fetched = done;
    if (hr.failed()) return hr;
    return done == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(uint32_t count) override {
    MutexLock hold(&lock_);
    // position_ never passes the list's size, because Next and Skip both stop at it, so left
    // cannot wrap.
    const size_t left = names_->size() - position_;
    const size_t skipped = count < left ? count : left;
    position_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    MutexLock hold(&lock_);
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(Ref<IEnumVARIANT>* out) override {
    if (out == nullptr) return E_POINTER;
    size_t position;
    {
      MutexLock hold(&lock_);
      position = position_;
    }
    *out = Ref<IEnumVARIANT>(MakeRef<NameWalk>(collection_, member_, names_, position));
    return S_OK;
  }

 private:
  const Ref<RemoteObject> collection_;
  const std::string member_;
  const std::shared_ptr<const std::vector<std::string>> names_;
  Mutex lock_;  // guards position_
  size_t position_ GUARDED_BY(lock_);
};

// The collections of the type library: the property listing the names and
// the member that gives the element of a name.
struct NamedCollection {
  std::string_view interfaceName;
  std::string_view namesMember;
  std::string_view elementMember;
};
// NewEnum matches these interface names without case.
constexpr NamedCollection kNamedCollections[] = {
    {"ITavrixEngine", "ControllerNames", "Controller"},
    {"ITavrixController", "ItemNames", "Item"},
};

}  // namespace

RemoteObject::RemoteObject(Ref<RemoteSession> session, int64_t handle, std::string interfaceName)
    : session_(std::move(session)), handle_(handle), interface_(std::move(interfaceName)) {}

RemoteObject::~RemoteObject() { session_->ReleaseHandle(handle_); }

RemoteObject* RemoteObject::From(IUnknown* object) {
  return dynamic_cast<RemoteObject*>(object);
}

std::string_view RemoteObject::source() const {
  return interface_.empty() ? std::string_view("Tavrix") : std::string_view(interface_);
}

HRESULT RemoteObject::GetIDsOfNames(std::string_view name, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  // An empty name gets no id; any other name gets one, whether the object has that member or not.
  if (name.empty()) return DISP_E_UNKNOWNNAME;
  *id = session_->IdOfName(name);
  return S_OK;
}

HRESULT RemoteObject::Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                             ExcepInfo* excep, LCID) {
  // _NewEnum is answered here only as a get without arguments; other calls of that id go to the
  // server as the integer id.
  if (id == DISPID_NEWENUM && args.empty() && (flags & DISPATCH_PROPERTYGET) != 0) {
    return NewEnum(result, excep);
  }
  nlohmann::json member;
  std::string name;
  if (session_->NameOfId(id, &name)) {
    member = name;
  } else if (id <= DISPID_VALUE) {
    member = id;  // the standard ids mean the same on the server
  } else {
    // A positive id that this session's table did not give (for example 5) names nothing the
    // server could be asked for.
    return DISP_E_MEMBERNOTFOUND;
  }
  return session_->Invoke(handle_, member, flags, args, result, excep, source());
}

HRESULT RemoteObject::NewEnum(Variant* result, ExcepInfo* excep) {
  for (const NamedCollection& c : kNamedCollections) {
    if (!EqualsNoCase(interface_, c.interfaceName)) continue;
    Variant names;
    RETURN_IF_FAILED(session_->Invoke(handle_, std::string(c.namesMember), DISPATCH_PROPERTYGET, {},
                                      &names, excep, source()));
    auto list = std::make_shared<std::vector<std::string>>();
    // A names value that is no array gives an empty list, so the loop ends at once; elements that
    // are not text are skipped.
    if (names.IsArray()) {
      const SafeArray& a = names.array();
      for (size_t i = 0; i < a.size(); ++i) {
        const Variant name = a.At(i);
        if (name.IsText()) list->push_back(name.text());
      }
    }
    // The names are read even when result is null. The enumerator's reference to this proxy keeps
    // the collection alive while the loop runs.
    if (result != nullptr) {
      *result = Variant::Unknown(Ref<IUnknown>(static_cast<IUnknown*>(
          MakeRef<NameWalk>(Ref<RemoteObject>(this), std::string(c.elementMember), std::move(list), 0)
              .get())));
    }
    return S_OK;
  }
  // Reached for interfaces not in the table, an empty interface name among them.
  return DISP_E_NOTACOLLECTION;
}

}  // namespace tavrix::remote
