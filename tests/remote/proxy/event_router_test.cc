// Events of a connected proxy handed to a real script's procedures: what the
// handler's item answers by itself and what it fetches from the server, the
// events that are not delivered, and disconnecting.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/date.h"
#include "remote/proxy/event_router.h"
#include "remote/proxy/fake_link.h"
#include "remote/wire/value_json.h"
#include "vbscript/runner/wscript_object.h"
#include "vbscript/script.h"

namespace tavrix::remote::testing {
namespace {

using nlohmann::json;

// Converts a Variant to its wire JSON through ValueToJson; a failed conversion fails the test
// without stopping it, and whatever was written to j is returned.
json ValueText(const Variant& v) {
  json j;
  EXPECT_EQ(ValueToJson(v, &j), S_OK);
  return j;
}

// Builds an OnChangeItem notification for the object with `handle`, carrying one ITavrixItem
// snapshot. Only the name and value vary; the date, microsecond 250 and state 1 are fixed, and the
// first test expects the script to print them as 2023, 250 and 1.
json ItemEvent(int64_t handle, const std::string& name, const json& value) {
  return json{{"method", "OnChangeItem"},
              {"params",
               {{"handle", handle},
                {"controller", "Line1"},
                {"args", json::array({{{"interface", "ITavrixItem"},
                                        {"name", name},
                                        {"value", value},
                                        {"dateTime", ValueText(Variant::Date(45000.5))},
                                        {"microsecond", 250},
                                        {"state", 1}}})}}}};
}

// Holds a session whose controller is the proxy of handle 1, a VBScript engine whose WScript
// writes to out_, and handlers under two prefixes, ctl_ and more_, so one test can switch between
// them.
class EventRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the controller handle 1 on create and cookie 7 on advise. Invoking Item gives item
    // handle 50, and Description gives a string. Any other invoke gives Empty ({"$vt":0}), and any
    // other method gives true.
    auto fake = std::make_unique<FakeLink>([this](const Request& r, json* result, json*) {
      if (r.method == "create") {
        *result = json{{"$object", 1}, {"interface", "ITavrixController"}};
      } else if (r.method == "advise") {
        *result = json{{"cookie", 7}};
      } else if (r.method == "invoke" && r.params["member"] == "Item") {
        *result = json{{"$object", 50}, {"interface", "ITavrixItem"}};
      } else if (r.method == "invoke" && r.params["member"] == "Description") {
        *result = "the tank's temperature";
      } else {
        *result = r.method == "invoke" ? json{{"$vt", 0}} : json(true);
      }
      return S_OK;
    });
    // The session owns the FakeLink after the move, so link_ stays valid only while session_
    // lives.
    link_ = fake.get();
    session_ = Ref<RemoteSession>(new RemoteSession(std::move(fake), "/tmp/test.sock"));
    ExcepInfo excep;
    ASSERT_EQ(session_->Create("TavrixEngine", &controller_, &excep), S_OK);

    // Standard error goes to the same stream as output, so script errors show up in the text being
    // compared. The 1033 locale fixes number formatting, so 21.5 prints with a period.
    vbs::WScriptOptions options;
    options.out = &out_;
    options.err = &out_;
    options.lcid = 1033;
    engine_.SetLocale(1033);
    ASSERT_EQ(engine_.AddNamedObject("WScript", vbs::MakeWScript(std::move(options))), S_OK);
    // ctl_OnChangeItem reads only fields the event carries. more_OnChangeItem reads Description,
    // which the snapshot lacks, and assigns Value, so both of those must go to the server.
    ASSERT_EQ(engine_.Parse(
                  "Sub ctl_OnChangeItem(item)\n"
                  "  WScript.Echo item.Name, item, item.Value, item.Microsecond, item.State, "
                  "Year(item.DateTime)\n"
                  "End Sub\n"
                  "Sub ctl_OnChangeState(state)\n"
                  "  WScript.Echo \"state\", state\n"
                  "End Sub\n"
                  "Sub more_OnChangeItem(item)\n"
                  "  WScript.Echo item.Description\n"
                  "  item.Value = 42\n"
                  "End Sub\n"),
              S_OK);
  }

  // Waits long enough for every queued notification.
  void Wait() {
    // Records every procedure the router asks for, but calls only those the script defines. A
    // missing handler still counts as delivered and yields S_OK.
    const EventRouter::Deliver deliver = [this](const std::string& procedure,
                                                std::vector<Variant>& args) {
      delivered_.push_back(procedure);
      return engine_.HasProcedure(procedure) ? engine_.CallSub(procedure, args) : S_OK;
    };
    // On failure, the engine's last error is shown to explain a failing handler.
    ASSERT_EQ(router_.Wait(50, {}, deliver), S_OK) << engine_.lastError().description;
  }

  FakeLink* link_ = nullptr;
  Ref<RemoteSession> session_;
  Ref<IDispatch> controller_;
  std::ostringstream out_;
  vbs::ScriptEngine engine_;
  std::vector<std::string> notes_;
  // Declared after notes_, so notes_ is constructed before the router that appends to it through
  // this callback.
  EventRouter router_{[this](const std::string& note) { notes_.push_back(note); }};
  std::vector<std::string> delivered_;
};

TEST_F(EventRouterTest, TheHandlersItemAnswersFromTheEventAndAsksTheServerForTheRest) {
  ExcepInfo excep;
  // The first Connect sends exactly one advise, for handle 1.
  ASSERT_EQ(router_.Connect(controller_.get(), "ctl_", &excep), S_OK);
  EXPECT_EQ(link_->Params("advise"), (std::vector<json>{json{{"handle", 1}}}));
  // Cleared so the check below proves the snapshot answered without any request.
  link_->requests.clear();

  // The item event is delivered, and "dropped" becomes a note. The event for handle 99 is ignored
  // without a note. The event without a name becomes a note. The state event is delivered, and
  // OnMessage is asked for.
  link_->notifications = {
      ItemEvent(1, "Temp", 21.5),
      json{{"method", "dropped"}, {"params", {{"count", 3}}}},
      // Another object's event, and one the router cannot read.
      ItemEvent(99, "Other", 1),
      json{{"method", "OnChangeItem"}, {"params", {{"handle", 1}, {"args", json::array({{{"value", 1}}})}}}},
      json{{"method", "OnChangeState"}, {"params", {{"handle", 1}, {"controller", "Line1"}, {"args", {2}}}}},
      json{{"method", "OnMessage"}, {"params", {{"handle", 1}, {"controller", "Line1"},
                                                {"args", json::array({{{"interface", "ITavrixMessage"},
                                                                       {"dateTime", ValueText(Variant::Date(45000))},
                                                                       {"description", "d"}, {"destination", "x"},
                                                                       {"number", 4}, {"serialNumber", 9},
                                                                       {"source", "s"}, {"value", "v"}}})}}}},
  };
  Wait();
  // Each value comes from the snapshot: Name Temp, default value and Value 21.5, Microsecond 250,
  // State 1, year 2023.
  EXPECT_EQ(out_.str(), "Temp 21.5 21.5 250 1 2023\nstate 2\n");
  // ctl_OnMessage is asked for, and skipped: the script has none.
  EXPECT_EQ(delivered_, (std::vector<std::string>{"ctl_OnChangeItem", "ctl_OnChangeState",
                                                  "ctl_OnMessage"}));
  EXPECT_TRUE(link_->requests.empty()) << "the snapshot answered everything itself";
  // Two notes only: the event of another object adds none.
  ASSERT_EQ(notes_.size(), 2u);
  EXPECT_NE(notes_[0].find("dropped 3 events"), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[1].find("\"name\" is missing"), std::string::npos) << notes_[1];

  // Connecting again changes the prefix only; what the event does not carry
  // comes from the controller's Item(name), and so does a put.
  ASSERT_EQ(router_.Connect(controller_.get(), "more_", &excep), S_OK);
  EXPECT_TRUE(link_->Params("advise").empty());
  out_.str("");
  link_->notifications = {ItemEvent(1, "Temp", 21.5)};
  Wait();
  EXPECT_EQ(out_.str(), "the tank's temperature\n") << engine_.lastError().description;
  // Formats each invoke as "handle.member kind args". A member that is not a string, such as 0, is
  // dumped as a number.
  std::vector<std::string> calls;
  for (const json& p : link_->Params("invoke")) {
    const json& member = p["member"];
    calls.push_back(std::to_string(p["handle"].get<int64_t>()) + "." +
                    (member.is_string() ? member.get<std::string>() : member.dump()) + " " +
                    p["kind"].get<std::string>() + " " + p["args"].dump());
  }
  // The item is fetched once through Item("Temp"), giving handle 50. Description is then read from
  // it, and 42 travels as an Integer (VT_I2) in a put to member 0.
  EXPECT_EQ(calls, (std::vector<std::string>{"1.Item callget [\"Temp\"]",
                                             "50.Description callget []",
                                             "50.0 put [{\"$vt\":2,\"text\":\"42\"}]"}));

  // Disconnected: unadvised, and its events are no longer delivered.
  ASSERT_EQ(router_.Disconnect(controller_.get(), &excep), S_OK);
  EXPECT_EQ(link_->Params("unadvise"), (std::vector<json>{json{{"handle", 1}}}));
  // Cleared so any delivery after Disconnect would show.
  delivered_.clear();
  link_->notifications = {ItemEvent(1, "Temp", 1)};
  Wait();
  EXPECT_TRUE(delivered_.empty());
}

// A local object cannot be connected: Connect returns DISP_E_EXCEPTION with scode E_NOTIMPL and
// adds no connection. Disconnecting an object that was never connected still returns S_OK.
TEST_F(EventRouterTest, OnlyProxiesConnect) {
  ExcepInfo excep;
  const Ref<IDispatch> local = vbs::MakeWScript(vbs::WScriptOptions{});
  EXPECT_EQ(router_.Connect(local.get(), "x_", &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_NOTIMPL);
  EXPECT_EQ(router_.connections(), 0u);
  EXPECT_EQ(router_.Disconnect(local.get(), &excep), S_OK);
}

}  // namespace
}  // namespace tavrix::remote::testing
