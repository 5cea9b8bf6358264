// Every test of this binary runs with the script objects installed, as a host
// that lets its scripts create objects has them.
#include <gtest/gtest.h>

#include "scriptobjects/script_objects.h"

namespace {

class InstallScriptObjectsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { tavrix::InstallScriptObjects(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new InstallScriptObjectsEnvironment);

}  // namespace
