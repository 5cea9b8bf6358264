// A temporary folder for the tests of the file, shell and database objects,
// and the named object "Env" through which a script learns where it is.
//
//   TempFolder tmp;                      // $TMPDIR/tavrix-so-XXXXXX, removed at the end
//   tmp.Write("a.txt", "alpha\n");
//   RunScript("WScript.Echo Env.Dir", "Env", tmp.env());
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dispatch.h"
#include "platform/ref.h"

namespace tavrix::vbs::testing {

class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/tavrix-so-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    env_ = MakeRef<Env>(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The object scripts reach as "Env": Env.Dir is the folder's path.
  Ref<IDispatch> env() const { return env_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }
  void MakeFolder(const std::string& name) const {
    std::filesystem::create_directories(*this / name);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(*this / name); }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  class Env final : public DispatchObject<Env, IDispatch> {
   public:
    explicit Env(std::string dir) : dir_(std::move(dir)) {}
    static const DispatchTable<Env>& DispatchMembers() {
      using D = DispatchTable<Env>;
      static const D table("Env", {D::Get("Dir", 1, &Env::get_Dir)});
      return table;
    }
    HRESULT get_Dir(std::string* out) {
      *out = dir_;
      return S_OK;
    }

   private:
    std::string dir_;
  };

  std::string path_;
  Ref<IDispatch> env_;
};

}  // namespace tavrix::vbs::testing
