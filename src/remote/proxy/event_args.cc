/*
 * Turns the params of an event notification into the event's argument list. OnChangeItem and
 * OnMessage get one object that wraps the notification's fields; any other event gets each element
 * of "args" decoded by the controller's session. Fields reads typed members and writes a reason
 * naming the key into the caller's why. ItemSnapshot answers five properties from the notification
 * and forwards everything else to the server's item, which it fetches once from the controller by
 * name; MessageSnapshot serves only the fields it was given, through a dispatch table.
 */
#include "remote/proxy/event_args.h"

#include <array>
#include <utility>

#include "platform/dispatch.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

// Reads the member `key` of an event argument.
class Fields {
 public:
  // Holds references only: the object and the reason string must outlive it.
  Fields(const json& object, std::string* why) : object_(object), why_(why) {}

  bool Text(const char* key, std::string* out) {
    const json* j = Find(key);
    if (j == nullptr) return false;
    // A present member of the wrong type fails too, with a reason such as "name" must be a text.
    if (!j->is_string()) return Fail(key, "must be a text");
    *out = j->get<std::string>();
    return true;
  }
  bool Int(const char* key, int32_t* out) {
    const json* j = Find(key);
    if (j == nullptr) return false;
    if (!j->is_number_integer()) return Fail(key, "must be an integer");
    *out = j->get<int32_t>();
    return true;
  }
  bool Value(const char* key, Variant* out) {
    const json* j = Find(key);
    if (j == nullptr) return false;
    std::string why;
    // The decoder's reason is appended, giving "value" is no value: followed by that reason.
    if (ValueFromJson(*j, out, &why).failed()) return Fail(key, "is no value: " + why);
    return true;
  }

 private:
  const json* Find(const char* key) {
    const auto it = object_.find(key);
    if (it == object_.end()) {
      // Find sets the reason itself, so its callers only return false.
      Fail(key, "is missing");
      return nullptr;
    }
    return &*it;
  }
  bool Fail(const char* key, const std::string& what) {
    *why_ = std::string("\"") + key + "\" " + what;
    return false;
  }

  const json& object_;
  std::string* why_;
};

// An item as an OnChangeItem notification describes it.
class ItemSnapshot final : public Object<IDispatch> {
 public:
  struct Data {
    std::string name;
    Variant value, dateTime;
    int32_t microsecond = 0, state = 0;
  };

  ItemSnapshot(Data data, Ref<RemoteObject> controller)
      : data_(std::move(data)), controller_(std::move(controller)) {}

  // Local names match without case and win over the controller's names; any other id is passed on
  // unchanged by Invoke to the item.
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    for (const Local& m : kLocal) {
      if (EqualsNoCase(name, m.name)) {
        *id = m.id;
        return S_OK;
      }
    }
    return controller_->GetIDsOfNames(name, id);
  }

  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override {
    const Local* local = nullptr;
    for (const Local& m : kLocal) {
      if (m.id == id) local = &m;
    }
    // Only a property get without arguments is answered from the snapshot; a put, or a call with
    // arguments, goes to the server's item.
    if (local != nullptr && (flags & DISPATCH_PROPERTYGET) != 0 && args.empty()) {
      if (result != nullptr) *result = Read(id);
      return S_OK;
    }
    Ref<IDispatch> item;
    RETURN_IF_FAILED(Item(&item, excep));
    DISPID remoteId = id;
    // The id handed out for a local name came from kLocal, so the item is asked for its own id for
    // that name; the default member's id is passed on as it is.
    if (local != nullptr && id != DISPID_VALUE) {
      RETURN_IF_FAILED(item->GetIDsOfNames(local->name, &remoteId));
    }
    return item->Invoke(remoteId, flags, args, result, excep, lcid);
  }

 private:
  struct Local {
    std::string_view name;
    DISPID id;  // the type library's
  };
  static constexpr std::array<Local, 5> kLocal{{
      {"Value", 0}, {"DateTime", 3}, {"Microsecond", 6}, {"State", 7}, {"Name", 15}}};

  Variant Read(DISPID id) const {
    switch (id) {
      case 0: return data_.value;
      case 3: return data_.dateTime;
      case 6: return Variant::I4(data_.microsecond);
      case 7: return Variant::I4(data_.state);
      // Read is only reached with an id from kLocal, so the default case stands for Name.
      default: return Variant::Text(data_.name);
    }
  }

  // The item on the server, fetched on first use.
  HRESULT Item(Ref<IDispatch>* out, ExcepInfo* excep) {
    {
      // The lock is dropped before the remote calls so that they do not run under it; two threads
      // may then both fetch the item, and the first one stored is kept.
      MutexLock hold(&lock_);
      if (item_) {
        *out = item_;
        return S_OK;
      }
    }
    DISPID itemId;
    RETURN_IF_FAILED(controller_->GetIDsOfNames("Item", &itemId));
    Variant name = Variant::Text(data_.name);
    Variant found;
    // Item is invoked with the item's name as its one argument, as a method or a property get.
    RETURN_IF_FAILED(controller_->Invoke(itemId, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                         std::span<Variant>(&name, 1), &found, excep,
                                         LOCALE_USER_DEFAULT));
    // A result without a dispatch interface counts as unexpected, and nothing is stored.
    if (found.dispatch() == nullptr) return E_UNEXPECTED;
    MutexLock hold(&lock_);
    if (!item_) item_ = Ref<IDispatch>(found.dispatch());
    *out = item_;
    return S_OK;
  }

  const Data data_;
  const Ref<RemoteObject> controller_;
  Mutex lock_;  // guards item_
  Ref<IDispatch> item_ GUARDED_BY(lock_);
};

// A message as an OnMessage notification describes it.
class MessageSnapshot final : public DispatchObject<MessageSnapshot, IDispatch> {
 public:
  struct Data {
    Variant dateTime, value;
    std::string description, destination, source;
    int32_t number = 0, serialNumber = 0;
  };
  explicit MessageSnapshot(Data data) : data_(std::move(data)) {}

  static const DispatchTable<MessageSnapshot>& DispatchMembers() {
    using D = DispatchTable<MessageSnapshot>;
    static const D table("ITavrixMessage", {
        D::Get("DateTime", 1, &MessageSnapshot::DateTime),
        D::Get("Description", 2, &MessageSnapshot::Description),
        D::Get("Destination", 3, &MessageSnapshot::Destination),
        D::Get("Number", 4, &MessageSnapshot::Number),
        D::Get("SerialNumber", 5, &MessageSnapshot::SerialNumber),
        D::Get("Source", 6, &MessageSnapshot::Source),
        D::Get("Value", 7, &MessageSnapshot::Value),
    });
    return table;
  }

  HRESULT DateTime(Variant* out) { *out = data_.dateTime; return S_OK; }
  HRESULT Description(std::string* out) { *out = data_.description; return S_OK; }
  HRESULT Destination(std::string* out) { *out = data_.destination; return S_OK; }
  HRESULT Number(int32_t* out) { *out = data_.number; return S_OK; }
  HRESULT SerialNumber(int32_t* out) { *out = data_.serialNumber; return S_OK; }
  HRESULT Source(std::string* out) { *out = data_.source; return S_OK; }
  HRESULT Value(Variant* out) { *out = data_.value; return S_OK; }

 private:
  const Data data_;
};

}  // namespace

HRESULT EventArgs(const std::string& name, const json& params, const Ref<RemoteObject>& controller,
                  std::vector<Variant>* out, std::string* why) {
  // find is only called when params is an object; otherwise args is end() and the check below
  // fails.
  const auto args = params.is_object() ? params.find("args") : params.end();
  if (!params.is_object() || args == params.end() || !args->is_array()) {
    *why = "the event has no \"args\" array";
    return E_INVALIDARG;
  }
  std::vector<Variant> values;
  if (EqualsNoCase(name, "OnChangeItem") || EqualsNoCase(name, "OnMessage")) {
    if (args->size() != 1 || !(*args)[0].is_object()) {
      *why = name + " takes one object argument";
      return E_INVALIDARG;
    }
    Fields f((*args)[0], why);
    if (EqualsNoCase(name, "OnChangeItem")) {
      ItemSnapshot::Data d;
      // The && chain stops at the first failing field, so why names only that one, prefixed with
      // the event name, e.g. OnChangeItem: "state" is missing.
      if (!f.Text("name", &d.name) || !f.Value("value", &d.value) ||
          !f.Value("dateTime", &d.dateTime) || !f.Int("microsecond", &d.microsecond) ||
          !f.Int("state", &d.state)) {
        *why = name + ": " + *why;
        return E_INVALIDARG;
      }
      values.push_back(Variant::Dispatch(MakeRef<ItemSnapshot>(std::move(d), controller)));
    } else {
      MessageSnapshot::Data d;
      if (!f.Value("dateTime", &d.dateTime) || !f.Text("description", &d.description) ||
          !f.Text("destination", &d.destination) || !f.Int("number", &d.number) ||
          !f.Int("serialNumber", &d.serialNumber) || !f.Text("source", &d.source) ||
          !f.Value("value", &d.value)) {
        *why = name + ": " + *why;
        return E_INVALIDARG;
      }
      values.push_back(Variant::Dispatch(MakeRef<MessageSnapshot>(std::move(d))));
    }
  } else {
    // Arguments keep their order; the first one that fails to decode ends the loop with its
    // HRESULT.
    for (const json& a : *args) {
      Variant v;
      const HRESULT hr = controller->session().DecodeValue(a, &v, why);
      if (hr.failed()) {
        *why = name + ": " + *why;
        return hr;
      }
      values.push_back(std::move(v));
    }
  }
  *out = std::move(values);
  return S_OK;
}

}  // namespace tavrix::remote
