// Instances, their last error and their service names.
#include <utility>

#include "platform/dde/dde_library.h"

namespace tavrix {

// As a function-local static, the pointer is set up once even if threads race. Because the object
// is never deleted, the tables stay valid through static destruction.
DdeLibrary& DdeLibrary::Get() {
  static DdeLibrary* library = new DdeLibrary();  // lives to the end of the process
  return *library;
}

DdeLibrary::Instance* DdeLibrary::FindInstance(uint32_t instance) {
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : &it->second;
}

// An unknown instance drops the error silently.
void DdeLibrary::SetError(uint32_t instance, uint32_t code, std::string text) {
  if (Instance* inst = FindInstance(instance)) {
    inst->lastError = code;
    inst->lastErrorText = std::move(text);
  }
}

uint32_t DdeLibrary::Initialize(uint32_t* instance, DdeCallback callback, uint32_t flags) {
  if (instance == nullptr || !callback) return DMLERR_INVALIDPARAMETER;
  MutexLock hold(&lock_);
  // A nonzero *instance re-initializes an existing instance: its callback, flags and filter are
  // replaced, while its strings, services, data and conversations stay. Callers already holding
  // the old callback pointer keep it alive until they finish.
  if (*instance != 0) {
    Instance* inst = FindInstance(*instance);
    if (inst == nullptr) return DMLERR_INVALIDPARAMETER;
    inst->callback = std::make_shared<const DdeCallback>(std::move(callback));
    inst->flags = flags;
    inst->filter = (flags & APPCMD_FILTERINITS) != 0;
    return DMLERR_NO_ERROR;
  }
  Instance inst;
  inst.callback = std::make_shared<const DdeCallback>(std::move(callback));
  inst.flags = flags;
  inst.filter = (flags & APPCMD_FILTERINITS) != 0;
  *instance = nextInstance_++;
  instances_.emplace(*instance, std::move(inst));
  return DMLERR_NO_ERROR;
}

bool DdeLibrary::Uninitialize(uint32_t instance) {
  std::vector<Farewell> farewells;
  {
    MutexLock hold(&lock_);
    Instance* inst = FindInstance(instance);
    if (inst == nullptr) return false;
    // Ids are collected first because EndConversation erases from the map being walked.
    std::vector<uint64_t> ending;
    for (const auto& [id, conv] : conversations_) {
      if (conv.client == instance || conv.server == instance) ending.push_back(id);
    }
    for (const uint64_t id : ending) {
      const Conversation& conv = conversations_.at(id);
      // Only the other side is told; when the instance is the client, only the server hears. A
      // conversation with itself tells no one.
      EndConversation(id, conv.client != instance, conv.server != instance, &farewells);
    }
    for (const uintptr_t service : inst->services) ReleaseAtomRef(service);
    // Each reference the instance still holds on an atom is given back, as many times as its
    // count.
    for (const auto& [atom, count] : inst->strings) {
      for (uint32_t i = 0; i < count; ++i) ReleaseAtomRef(atom);
    }
    // Blocks owned by this instance go with it; library-owned blocks (owner 0) stay.
    for (auto it = data_.begin(); it != data_.end();) {
      it = it->second.owner == instance ? data_.erase(it) : std::next(it);
    }
    instances_.erase(instance);
  }
  for (const Farewell& farewell : farewells) Tell(farewell);
  return true;
}

uint32_t DdeLibrary::GetLastError(uint32_t instance) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  if (inst == nullptr) return DMLERR_DLL_NOT_INITIALIZED;
  // Reading the code resets it to no error; the text stays.
  return std::exchange(inst->lastError, DMLERR_NO_ERROR);
}

std::string DdeLibrary::GetLastErrorText(uint32_t instance) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  return inst == nullptr ? std::string("instance ").append(std::to_string(instance)).append(" is not running")
                         : inst->lastErrorText;
}

bool DdeLibrary::NameService(uint32_t instance, HSZ hsz, uint32_t flags) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  if (inst == nullptr) return false;
  // The filter flags take effect even when combined with register or unregister.
  if ((flags & DNS_FILTERON) != 0) inst->filter = true;
  if ((flags & DNS_FILTEROFF) != 0) inst->filter = false;
  const auto atom = static_cast<uintptr_t>(hsz);
  if ((flags & DNS_REGISTER) != 0) {
    if (FindAtom(hsz) == nullptr) {
      SetError(instance, DMLERR_INVALIDPARAMETER, std::string("DdeNameService: no string handle ")
                                                      .append(std::to_string(atom))
                                                      .append(" to register"));
      return false;
    }
    // Registering the same name twice adds no second reference.
    if (inst->services.insert(atom).second) AddAtomRef(atom);
  } else if ((flags & DNS_UNREGISTER) != 0) {
    // A null handle unregisters every service name of the instance.
    if (hsz == HSZ{}) {
      for (const uintptr_t service : inst->services) ReleaseAtomRef(service);
      inst->services.clear();
    } else if (inst->services.erase(atom) != 0) {
      ReleaseAtomRef(atom);
    } else {
      SetError(instance, DMLERR_INVALIDPARAMETER,
               std::string("DdeNameService: string handle ")
                   .append(std::to_string(atom))
                   .append(" is not a service name of this instance"));
      return false;
    }
  }
  return true;
}

}  // namespace tavrix
