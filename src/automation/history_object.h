// TavrixHistory: the history manager as clients see it (ITavrixHistory):
// its settings, and free SQL on its connection.
#pragma once

#include <string>

#include "automation/tavrix_lib.h"
#include "db/history_man.h"

namespace tavrix {

class TavrixHistoryObject final : public DispatchObject<TavrixHistoryObject, ITavrixHistory> {
 public:
  // `manager` must outlive the object (the process's manager does).
  static Ref<IDispatch> Create(CTavrixHistoryMan& manager);
  explicit TavrixHistoryObject(CTavrixHistoryMan& manager) : manager_(manager) {}

  HRESULT Execute(const std::string& command, Variant* out) override;
  HRESULT get_ConnectionString(int32_t index, std::string* out) override;
  HRESULT get_Enable(bool* out) override;
  HRESULT get_MaxRecord(int32_t index, int32_t* out) override;
  HRESULT get_TableName(int32_t index, std::string* out) override;

 private:
  ~TavrixHistoryObject() override = default;

  CTavrixHistoryMan& manager_;
};

}  // namespace tavrix
