#include "controller/controller_zelt_command.h"

#include <memory>
#include <vector>

#include "item/item_owner.h"

namespace tavrix {

namespace {

// What a command needs of its item, copied under the items lock (an update
// replaces item settings under it).
struct ItemTarget {
  bool hasVariable = false;
  int32_t varClass = tvVarClassController;
  std::string objectName;
  std::string fileDelimiter;  // empty: one file
};

ItemTarget TargetOf(CTavrixController& controller, const CTavrixItem& item) {
  ItemTarget target;
  target.hasVariable = item.hasVariable();
  RecursiveMutexLock items(&controller.itemsLock());
  const ItemSettings& s = item.settings();
  target.varClass = s.m_lVarClass;
  target.objectName = s.m_bstrSysObjName;
  if (controller.IsVersionedProject() && s.m_bUseFileObjDelimiter) {
    target.fileDelimiter = s.m_strFileObjDelimiterForDump;
  }
  return target;
}

std::vector<std::string> SplitPath(const std::string& path, const std::string& delimiter) {
  if (delimiter.empty()) return {path};
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = path.find(delimiter, start);
    parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + delimiter.size();
  }
}

// The class object an item of class 1 to 4 names; E_INVALIDARG for another
// class.
HRESULT ClassObjectOf(IZeltController& zelt, const ItemTarget& target,
                      Ref<IZeltClassObject>* out) {
  Ref<IZeltClassObjects> objects;
  switch (target.varClass) {
    case tvVarClassTask:
      RETURN_IF_FAILED(zelt.get_Tasks(&objects));
      break;
    case tvVarClassRobot:
      RETURN_IF_FAILED(zelt.get_Robots(&objects));
      break;
    case tvVarClassExtension:
      RETURN_IF_FAILED(zelt.get_Extensions(&objects));
      break;
    case tvVarClassFile: {
      // A nested file: each part in the files of the one before.
      Ref<IZeltClassObject> file;
      RETURN_IF_FAILED(zelt.get_Files(&objects));
      for (const std::string& part : SplitPath(target.objectName, target.fileDelimiter)) {
        if (file) RETURN_IF_FAILED(file->get_Files(&objects));
        RETURN_IF_FAILED(objects->Item(Variant::Text(part), &file));
      }
      *out = std::move(file);
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
  return objects->Item(Variant::Text(target.objectName), out);
}

// Runs `call` holding the variable-sync lock when the controller syncs its
// variables, as its items' device calls do.
template <typename Call>
HRESULT WithVariableSync(CTavrixController& controller, Call call) {
  std::unique_ptr<ILockHold> sync;
  if (controller.settings()->m_bVariableSync) sync = controller.EnterVariableSync();
  return call();
}

// Whether the project's version is 1.2 or later (the trigger settings carry
// that fact as the version from which thresholds may name values).
bool SplitsItemCommands(CTavrixController& controller) {
  return controller.host().TriggerSettings().thresholdReferences;
}

}  // namespace

ZeltCommandTarget SplitZeltCommand(std::string_view command) {
  const size_t at = command.find('\\');
  if (at == std::string_view::npos) return {{}, command};
  return {command.substr(0, at), command.substr(at + 1)};
}

HRESULT PassThroughCommand(CTavrixController& controller, const Variant& parameter, Variant* out) {
  // The reference keeps the connection alive while the command runs, even
  // when the controller closes it meanwhile.
  Ref<IZeltController> zelt = controller.zeltController();
  if (!zelt) return E_FAIL;
  return WithVariableSync(controller,
                          [&] { return zelt->Execute(Variant::Null(), parameter, out); });
}

HRESULT ZeltCommand(CTavrixController& controller, const std::string& command,
                    const Variant& parameter, Variant* out) {
  Ref<IZeltController> zelt = controller.zeltController();
  if (!zelt) return E_FAIL;
  ZeltCommandTarget target{{}, command};
  if (SplitsItemCommands(controller)) target = SplitZeltCommand(command);
  const Variant text = Variant::Text(target.command);
  if (target.item.empty()) {
    return WithVariableSync(controller, [&] { return zelt->Execute(text, parameter, out); });
  }
  Ref<CTavrixItem> item = controller.FindItem(target.item);
  if (!item) return E_INVALIDARG;
  const ItemTarget itemTarget = TargetOf(controller, *item);
  if (!itemTarget.hasVariable) return E_INVALIDARG;
  return WithVariableSync(controller, [&]() -> HRESULT {
    if (itemTarget.varClass == tvVarClassController) return zelt->Execute(text, parameter, out);
    Ref<IZeltClassObject> object;
    RETURN_IF_FAILED(ClassObjectOf(*zelt, itemTarget, &object));
    return object->Execute(text, parameter, out);
  });
}

}  // namespace tavrix
