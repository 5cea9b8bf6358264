// String handles: atoms shared by all instances, counted per instance.
#include <algorithm>
#include <cstring>

#include "platform/dde/dde_ansi.h"
#include "platform/dde/dde_library.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// Code page 0 is accepted alongside CP_WINANSI. CreateString and QueryString both reject any other
// value with DMLERR_INVALIDPARAMETER.
bool KnownCodePage(uint32_t codePage) { return codePage == 0 || codePage == CP_WINANSI; }

// Gives a handle's numeric value as text for error messages.
std::string HandleText(HSZ hsz) { return std::to_string(static_cast<uintptr_t>(hsz)); }

}  // namespace

DdeLibrary::Atom* DdeLibrary::FindAtom(HSZ hsz) {
  auto it = atoms_.find(static_cast<uintptr_t>(hsz));
  return it == atoms_.end() ? nullptr : &it->second;
}

// atoms_.at throws for an unknown atom. Callers pass only an atom just found or just inserted.
void DdeLibrary::AddAtomRef(uintptr_t atom) { ++atoms_.at(atom).refs; }

// An unknown atom is ignored. When the shared count reaches zero, the atom and its folded-text
// entry in byText_ are both removed, so a later CreateString of the same text gets a new atom
// number.
void DdeLibrary::ReleaseAtomRef(uintptr_t atom) {
  auto it = atoms_.find(atom);
  if (it == atoms_.end()) return;
  if (--it->second.refs == 0) {
    byText_.erase(it->second.folded);
    atoms_.erase(it);
  }
}

// Checks run in order: instance, code page, zero byte, converted length, emptiness. Texts equal
// after FoldCase share one atom, so "Topic" and "TOPIC" give the same handle, which keeps the
// spelling created first while the atom lives. Each success adds one to the shared count and one
// to this instance's count.
HSZ DdeLibrary::CreateString(uint32_t instance, std::string_view text, uint32_t codePage) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  if (inst == nullptr) return HSZ{};
  if (!KnownCodePage(codePage)) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeCreateStringHandle: code page ")
                 .append(std::to_string(codePage))
                 .append(" is not CP_WINANSI (1004)"));
    return HSZ{};
  }
  if (text.find('\0') != std::string_view::npos) {
    SetError(instance, DMLERR_INVALIDPARAMETER, "DdeCreateStringHandle: the text holds a zero byte");
    return HSZ{};
  }
  std::string ansi = Utf8ToWinAnsi(text);
  // The limit counts WinAnsi bytes after conversion, not UTF-8 input bytes: "é" is two bytes of
  // input but one here.
  if (ansi.size() > kDdeMaxStringChars) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeCreateStringHandle: ")
                 .append(std::to_string(ansi.size()))
                 .append(" characters, more than the 255 a string handle holds"));
    return HSZ{};
  }
  // Empty text gives the zero handle with no error set and no count changed.
  if (ansi.empty()) return HSZ{};
  // The round-tripped text is folded, not the input, so inputs that convert to the same WinAnsi
  // bytes share one atom.
  std::string folded = FoldCase(WinAnsiToUtf8(ansi));
  uintptr_t atom = 0;
  if (auto it = byText_.find(folded); it != byText_.end()) {
    atom = it->second;
  } else {
    // A new atom takes the next number from nextAtom_. Its refs start at 0 and AddAtomRef below
    // brings them to 1.
    atom = nextAtom_++;
    byText_.emplace(folded, atom);
    atoms_.emplace(atom, Atom{std::move(ansi), std::move(folded), 0});
  }
  AddAtomRef(atom);
  // The per-instance count lets FreeString refuse a handle this instance never created or kept.
  ++inst->strings[atom];
  return static_cast<HSZ>(atom);
}

// Any existing atom can be kept, even one another instance created. This instance then holds one
// count of it.
bool DdeLibrary::KeepString(uint32_t instance, HSZ hsz) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  if (inst == nullptr) return false;
  if (FindAtom(hsz) == nullptr) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeKeepStringHandle: no string handle ").append(HandleText(hsz)));
    return false;
  }
  AddAtomRef(static_cast<uintptr_t>(hsz));
  ++inst->strings[static_cast<uintptr_t>(hsz)];
  return true;
}

// Both counts drop by one. The atom itself goes only when no instance holds it any more.
bool DdeLibrary::FreeString(uint32_t instance, HSZ hsz) {
  MutexLock hold(&lock_);
  Instance* inst = FindInstance(instance);
  if (inst == nullptr) return false;
  auto it = inst->strings.find(static_cast<uintptr_t>(hsz));
  if (it == inst->strings.end()) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeFreeStringHandle: the instance holds no string handle ")
                 .append(HandleText(hsz)));
    return false;
  }
  if (--it->second == 0) inst->strings.erase(it);
  ReleaseAtomRef(static_cast<uintptr_t>(hsz));
  return true;
}

uint32_t DdeLibrary::QueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t max,
                                 uint32_t codePage) {
  MutexLock hold(&lock_);
  // The buffer is emptied before any check, so every failure leaves an empty string.
  if (buffer != nullptr && max > 0) buffer[0] = '\0';
  if (FindInstance(instance) == nullptr) return 0;
  if (!KnownCodePage(codePage)) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeQueryString: code page ")
                 .append(std::to_string(codePage))
                 .append(" is not CP_WINANSI (1004)"));
    return 0;
  }
  // The zero handle gives 0 without setting an error.
  if (hsz == HSZ{}) return 0;
  const Atom* atom = FindAtom(hsz);
  if (atom == nullptr) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeQueryString: no string handle ").append(HandleText(hsz)));
    return 0;
  }
  const std::string text = WinAnsiToUtf8(atom->ansi);
  // A null buffer asks for the length in UTF-8 bytes, without the terminator.
  if (buffer == nullptr) return static_cast<uint32_t>(text.size());
  if (max == 0) return 0;
  // Whole characters only: back off from a cut inside a UTF-8 sequence.
  size_t n = std::min<size_t>(text.size(), max - 1);
  while (n < text.size() && n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  // Example: text "aé" (61 C3 A9) with max 3 gives n = 2. text[2] is a continuation byte, so n
  // becomes 1, and the result is "a" with a return of 1.
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Equal handles, including two zero handles, compare equal without taking the lock. Case
// differences compare equal because the folded texts are compared. The result is always -1, 0 or
// 1.
int DdeLibrary::CompareStrings(HSZ a, HSZ b) {
  if (a == b) return 0;
  MutexLock hold(&lock_);
  const Atom* atomA = FindAtom(a);
  const Atom* atomB = FindAtom(b);
  // An unknown handle sorts before a known one, and two different unknown handles compare equal.
  if (atomA == nullptr || atomB == nullptr) return atomA == nullptr ? (atomB == nullptr ? 0 : -1) : 1;
  const int order = atomA->folded.compare(atomB->folded);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace tavrix
