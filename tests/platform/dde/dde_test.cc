/*
 * Exercises a DDE library through its C-style calls. A FakeServer instance registers a service
 * with a table of topics and items and answers from its callback. Client instances connect,
 * transact and record what reaches their own callbacks. Both helpers log every callback into a
 * vector of Seen records, and the tests read those logs and DdeGetLastError to check which calls
 * reached a server, what it answered and which error the client saw. Each helper's destructor
 * uninitializes its instance, which also ends that instance's conversations, handles and advise
 * loops; several tests reset a unique_ptr mid-test to use this.
 */
#include "platform/dde/dde.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace tavrix {
namespace {

// The UTF-8 text of a string handle, as an instance reads it.
std::string Text(uint32_t instance, HSZ hsz) {
  // Reads the handle back as UTF-8 into a fixed buffer; DdeQueryString stops at the buffer size
  // and at whole characters, so longer text comes back cut short.
  char buffer[300];
  DdeQueryString(instance, hsz, buffer, sizeof buffer, CP_WINANSI);
  return buffer;
}

std::string DataText(HDDEDATA data) {
  // A null buffer with size 0 asks only for the handle's full size, as DataHandlesHoldAtMost64KiB
  // checks; the second call then copies that many bytes from offset 0.
  const uint32_t size = DdeGetData(data, nullptr, 0, 0);
  std::string bytes(size, '\0');
  DdeGetData(data, reinterpret_cast<uint8_t*>(bytes.data()), size, 0);
  // Values are sent with their terminating NUL (value.size() + 1 bytes), so one trailing NUL is
  // dropped: the 5 bytes of "21.5" and its NUL come back as "21.5".
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// One callback as a helper saw it, with the handles already turned into text.
struct Seen {
  uint32_t type;
  HCONV conv;
  std::string topic;
  std::string item;
  std::string data;
  // Keeps the raw second handle so a test can compare atoms; only FakeServer fills it, and the
  // Client log leaves it default.
  HSZ hsz2{};
};

// A server with a table of topics and items holding text values: it accepts
// the topics it has, answers requests and advise requests with the value,
// takes pokes of known items, and counts advise loops per item as the DDE
// server does. It frees poke data itself, as that server does.
class FakeServer {
 public:
  // Starts a standard server with APPCMD_FILTERINITS, so connects reach Callback only for service
  // names it has registered, then registers "Tavrix". The lambda captures this, so the object must
  // stay where it is while its instance lives.
  FakeServer() {
    EXPECT_EQ(DdeInitialize(
                  &instance,
                  [this](uint32_t type, uint32_t format, HCONV conv, HSZ hsz1, HSZ hsz2,
                         HDDEDATA data, uintptr_t, uintptr_t) {
                    return Callback(type, format, conv, hsz1, hsz2, data);
                  },
                  APPCLASS_STANDARD | APPCMD_FILTERINITS),
              DMLERR_NO_ERROR);
    service = DdeCreateStringHandle(instance, "Tavrix", CP_WINANSI);
    EXPECT_TRUE(DdeNameService(instance, service, DNS_REGISTER));
  }
  ~FakeServer() {
    // Ending the instance also ends its conversations; TheServerEndingTellsItsClients relies on
    // this to make clients receive XTYP_DISCONNECT.
    if (instance != 0) DdeUninitialize(instance);
  }

  uint32_t instance = 0;
  HSZ service{};
  using Items = std::map<std::string, std::string, NoCaseLess>;
  // NoCaseLess makes topic and item lookups ignore case, matching the case-blind atoms, so a
  // client asking for "temp" finds "Temp".
  std::map<std::string, Items, NoCaseLess> topics{
      {"PLC1", {{"Temp", "21.5"}, {"Setpoint", "40"}}},
      {"PLC2", {{"Level", "3"}}},
  };
  std::map<std::string, int, NoCaseLess> advises;  // item -> advise loops the server counts
  // Every callback in arrival order; tests read front() and back() to find the connect and the
  // latest transaction.
  std::vector<Seen> seen;

  // How many logged callbacks had this transaction type, e.g. 1 for XTYP_CONNECT after one
  // accepted connect.
  int Count(uint32_t type) const {
    int n = 0;
    for (const Seen& s : seen) n += s.type == type ? 1 : 0;
    return n;
  }

 private:
  HDDEDATA Callback(uint32_t type, uint32_t format, HCONV conv, HSZ hsz1, HSZ hsz2,
                    HDDEDATA data) {
    // Every callback is logged before it is answered, refused ones included, so counts also
    // include connects for unknown topics.
    const std::string topic = Text(instance, hsz1);
    const std::string item = Text(instance, hsz2);
    seen.push_back(
        Seen{type, conv, topic, item, data == HDDEDATA{} ? "" : DataText(data), hsz2});
    // t is end() for an unknown topic; known also needs the item, and it guards each use of
    // t->second below.
    auto t = topics.find(topic);
    const bool known = t != topics.end() && t->second.count(item) != 0;
    switch (type) {
      case XTYP_CONNECT:
        // Accepting depends on the topic alone; the library follows an accepted connect with
        // XTYP_CONNECT_CONFIRM, which the first test counts.
        return DdeAnswer(t != topics.end() ? 1 : 0);
      case XTYP_REQUEST:
      case XTYP_ADVREQ: {
        // A null data handle is a refusal, which the client sees as a null result with
        // DMLERR_NOTPROCESSED. The same code answers a request and the post-advise fetch of a
        // loop's current value.
        if (!known || format != CF_TEXT) return HDDEDATA{};
        const std::string& value = t->second[item];
        // The +1 carries the terminating NUL; DataText on the receiving side strips it.
        return DdeCreateDataHandle(instance, reinterpret_cast<const uint8_t*>(value.c_str()),
                                   static_cast<uint32_t>(value.size() + 1), 0, hsz2, CF_TEXT, 0);
      }
      case XTYP_POKE:
        if (!known || format != CF_TEXT) return HDDEDATA{};
        // The stored value comes from the poke data, so a later request returns what was poked,
        // e.g. "42" after the poke of Setpoint.
        t->second[item] = DataText(data);
        DdeFreeDataHandle(data);
        return DdeAnswer(DDE_FACK);
      case XTYP_ADVSTART:
        if (!known || format != CF_TEXT) return HDDEDATA{};
        // The map ignores case, so "Temp" counts the same whatever spelling the item atom kept. A
        // repeat start on the same conversation leaves the count at 1.
        ++advises[item];
        return DdeAnswer(1);
      case XTYP_ADVSTOP:
        // Unlike the other cases this does not check known: a stop reaches the callback only for a
        // started loop, as the stop-without-loop case shows by never reaching the server.
        --advises[item];
        return DdeAnswer(1);
      case XTYP_CONNECT_CONFIRM:
      case XTYP_DISCONNECT:
        return DdeAnswer(1);
      default:
        return HDDEDATA{};
    }
  }
};

// A client instance that records what reaches its callback.
class Client {
 public:
  // A client-only instance that cannot accept connects; its callback answers DDE_FACK to
  // everything, so advise data is always taken.
  Client() {
    EXPECT_EQ(DdeInitialize(
                  &instance,
                  [this](uint32_t type, uint32_t, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                         uintptr_t, uintptr_t) {
                    // hsz2 is left default, so Seen::hsz2 means something only in a FakeServer
                    // log.
                    seen.push_back(Seen{type, conv, Text(instance, hsz1), Text(instance, hsz2),
                                        data == HDDEDATA{} ? "" : DataText(data)});
                    return DdeAnswer(DDE_FACK);
                  },
                  APPCMD_CLIENTONLY),
              DMLERR_NO_ERROR);
  }
  ~Client() {
    if (instance != 0) DdeUninitialize(instance);
  }

  // Each call takes a fresh reference to the case-blind atom for text, so equal text in any case
  // gives the same handle value.
  HSZ Hsz(const std::string& text) { return DdeCreateStringHandle(instance, text, CP_WINANSI); }
  HCONV Connect(const std::string& service, const std::string& topic) {
    return DdeConnect(instance, Hsz(service), Hsz(topic));
  }
  // Sends value with its NUL, so an empty value is one byte, always as CF_TEXT with a 1000
  // timeout; result, when given, receives the server's answer flags such as DDE_FACK.
  HDDEDATA Do(HCONV conv, const std::string& item, uint32_t type, const std::string& value = "",
              uint32_t* result = nullptr) {
    return DdeClientTransaction(reinterpret_cast<const uint8_t*>(value.c_str()),
                                static_cast<uint32_t>(value.size() + 1), conv, Hsz(item), CF_TEXT,
                                type, 1000, result);
  }
  std::string Request(HCONV conv, const std::string& item) {
    const HDDEDATA data = Do(conv, item, XTYP_REQUEST);
    if (data == HDDEDATA{}) return "<none>";
    std::string text = DataText(data);
    // A request's data belongs to the client, so it is freed here and the free must succeed.
    EXPECT_TRUE(DdeFreeDataHandle(data));
    return text;
  }
  std::vector<std::string> AdviseData() const {
    std::vector<std::string> out;
    for (const Seen& s : seen) {
      // Formats each delivery as topic!item=value, e.g. "PLC1!Temp=22.0"; a no-data loop leaves
      // nothing after the '='.
      if (s.type == XTYP_ADVDATA) out.push_back(s.topic + "!" + s.item + "=" + s.data);
    }
    return out;
  }

  uint32_t instance = 0;
  std::vector<Seen> seen;
};

TEST(DdeTest, ConnectsOnlyToRegisteredServicesAndAcceptedTopics) {
  struct Case {
    const char* service;
    const char* topic;
    bool accepted;
    bool serverAsked;
  };
  const Case cases[] = {
      {"Tavrix", "PLC1", true, true},
      {"TAVRIX", "plc1", true, true},  // the service without regard to case
      {"Tavrix", "NoSuchPlc", false, true},
      {"Other", "PLC1", false, false},  // the filter: an unregistered name never reaches it
  };
  // A fresh server and client for each case keep Count() from mixing cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + "|" + c.topic);
    FakeServer server;
    Client client;
    const HCONV conv = client.Connect(c.service, c.topic);
    EXPECT_EQ(conv != HCONV{}, c.accepted);
    // The unknown topic reaches the callback and is refused there; the unregistered service is
    // stopped by the filter before the callback.
    EXPECT_EQ(server.Count(XTYP_CONNECT), c.serverAsked ? 1 : 0);
    EXPECT_EQ(server.Count(XTYP_CONNECT_CONFIRM), c.accepted ? 1 : 0);
    if (c.accepted) {
      // One atom for the text, whatever instance made it and however spelt.
      EXPECT_EQ(server.seen.front().hsz2, server.service);
      // The confirmation carries the server's own side of the conversation.
      EXPECT_NE(server.seen.back().conv, HCONV{});
      EXPECT_NE(server.seen.back().conv, conv);
    } else {
      // A refused connect leaves a null handle and this error, with a message naming the topic
      // asked for.
      EXPECT_EQ(DdeGetLastError(client.instance), DMLERR_NO_CONV_ESTABLISHED);
      EXPECT_NE(DdeGetLastErrorText(client.instance).find(c.topic), std::string::npos);
    }
  }
}

TEST(DdeTest, TurningTheFilterOffLetsConnectsForAnyServiceThrough) {
  FakeServer server;
  Client client;
  // A null name with DNS_UNREGISTER drops every registered name, so with the filter still on even
  // "Tavrix" no longer connects.
  ASSERT_TRUE(DdeNameService(server.instance, HSZ{}, DNS_UNREGISTER));
  EXPECT_EQ(client.Connect("Tavrix", "PLC1"), HCONV{});
  // With the filter off the callback sees every connect and accepts by topic alone, so any service
  // name gets through.
  ASSERT_TRUE(DdeNameService(server.instance, HSZ{}, DNS_FILTEROFF));
  EXPECT_NE(client.Connect("Whatever", "PLC1"), HCONV{});
}

TEST(DdeTest, RequestAndPokeAnswerAsTheLibraryDoes) {
  FakeServer server;
  Client client;
  const HCONV conv = client.Connect("Tavrix", "PLC1");
  ASSERT_NE(conv, HCONV{});

  // The item atom is spelt "temp", but the case-blind table still finds "Temp".
  EXPECT_EQ(client.Request(conv, "temp"), "21.5");
  EXPECT_EQ(server.seen.back().topic, "PLC1");  // the server's spelling of the atom
  EXPECT_EQ(server.seen.back().item, "temp");   // the client's: it made that atom first

  EXPECT_EQ(client.Request(conv, "NoSuchItem"), "<none>");
  EXPECT_EQ(DdeGetLastError(client.instance), DMLERR_NOTPROCESSED);

  // A value that no answer uses, so the check below proves result was written.
  uint32_t result = 0xFFFF;
  // A successful poke returns a non-null handle and fills result with the server's DDE_FACK.
  EXPECT_NE(client.Do(conv, "Setpoint", XTYP_POKE, "42", &result), HDDEDATA{});
  EXPECT_EQ(result, DDE_FACK);
  EXPECT_EQ(server.seen.back().data, "42");
  EXPECT_EQ(client.Request(conv, "Setpoint"), "42");

  result = 0xFFFF;
  // An unknown item is refused: null return, result set to 0 and DMLERR_NOTPROCESSED.
  EXPECT_EQ(client.Do(conv, "NoSuchItem", XTYP_POKE, "1", &result), HDDEDATA{});
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(DdeGetLastError(client.instance), DMLERR_NOTPROCESSED);

  // A poke of a data handle the client made: the library takes it over.
  const HDDEDATA data = DdeCreateDataHandle(
      client.instance, reinterpret_cast<const uint8_t*>("7"), 2, 0, HSZ{}, CF_TEXT, 0);
  // This overload passes the handle itself instead of a byte pointer and size.
  EXPECT_NE(DdeClientTransaction(data, conv, client.Hsz("Setpoint"), CF_TEXT, XTYP_POKE, 1000,
                                 &result),
            HDDEDATA{});
  EXPECT_EQ(client.Request(conv, "Setpoint"), "7");
  // The client's own free of the handle now fails.
  EXPECT_FALSE(DdeFreeDataHandle(data));
}

// The server's answer to a poke or execute, and its filter flags, decide
// what the client's call returns.
TEST(DdeTest, PokeAndExecuteAnswersBecomeResultsAndErrors) {
  struct Case {
    const char* what;
    uint32_t type;
    uintptr_t answer;
    uint32_t serverFlags;
    bool ok;
    uint32_t error;
    bool asked;
  };
  const Case cases[] = {
      {"poke taken", XTYP_POKE, DDE_FACK, 0, true, DMLERR_NO_ERROR, true},
      {"poke busy", XTYP_POKE, DDE_FBUSY, 0, false, DMLERR_BUSY, true},
      {"poke refused", XTYP_POKE, 0, 0, false, DMLERR_NOTPROCESSED, true},
      {"pokes filtered", XTYP_POKE, DDE_FACK, CBF_FAIL_POKES, false, DMLERR_NOTPROCESSED, false},
      {"execute taken", XTYP_EXECUTE, DDE_FACK, 0, true, DMLERR_NO_ERROR, true},
      {"executes filtered", XTYP_EXECUTE, DDE_FACK, CBF_FAIL_EXECUTES, false,
       DMLERR_NOTPROCESSED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    std::string got;
    // Any connect is accepted; only the case's transaction type is counted and answered, and other
    // types get a null handle.
    const auto callback = [&](uint32_t type, uint32_t, HCONV, HSZ, HSZ, HDDEDATA data,
                              uintptr_t, uintptr_t) {
      if (type == XTYP_CONNECT) return DdeAnswer(1);
      if (type != c.type) return HDDEDATA{};
      ++asked;
      got = DataText(data);
      return DdeAnswer(c.answer);
    };
    uint32_t server = 0;
    // Flags 0 leave out APPCMD_FILTERINITS, so the connect to "Any" reaches the callback without
    // any registered name.
    ASSERT_EQ(DdeInitialize(&server, callback, 0), DMLERR_NO_ERROR);
    Client client;
    const HCONV conv = client.Connect("Any", "Topic");
    ASSERT_NE(conv, HCONV{});
    // Starting the running instance again changes its flags.
    ASSERT_EQ(DdeInitialize(&server, callback, c.serverFlags), DMLERR_NO_ERROR);
    uint32_t result = 0xFFFF;
    // DDE_FACK gives a non-null handle, DDE_FBUSY gives DMLERR_BUSY, 0 gives DMLERR_NOTPROCESSED.
    // With a CBF_FAIL_ flag the library refuses before the callback, so asked stays 0.
    const HDDEDATA done = client.Do(conv, "Item", c.type, "go", &result);
    EXPECT_EQ(done != HDDEDATA{}, c.ok);
    EXPECT_EQ(DdeGetLastError(client.instance), c.error);
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(got, "go");
      // The raw answer comes back in result whether or not the call succeeded, e.g. DDE_FBUSY for
      // the busy poke.
      EXPECT_EQ(result, c.answer);
    }
    EXPECT_TRUE(DdeUninitialize(server));
  }
}

TEST(DdeTest, BadTransactionsAreRefusedWithAReason) {
  FakeServer server;
  Client client;
  const HCONV conv = client.Connect("Tavrix", "PLC1");
  ASSERT_NE(conv, HCONV{});
  // So far the log holds the connect and its confirmation. The count lets the end check show that
  // no bad call reached the server, and the last entry carries the server's side of the
  // conversation.
  const size_t asked = server.seen.size();
  struct Case {
    const char* what;
    HSZ item;
    uint32_t format;
    uint32_t type;
    uint32_t timeout;
    uint32_t error;
  };
  const HSZ temp = client.Hsz("Temp");
  const Case cases[] = {
      {"no item", HSZ{}, CF_TEXT, XTYP_REQUEST, 1000, DMLERR_INVALIDPARAMETER},
      {"no format", temp, 0, XTYP_REQUEST, 1000, DMLERR_INVALIDPARAMETER},
      {"asynchronous", temp, CF_TEXT, XTYP_REQUEST, TIMEOUT_ASYNC, DMLERR_INVALIDPARAMETER},
      {"server-only type", temp, CF_TEXT, XTYP_ADVREQ, 1000, DMLERR_INVALIDPARAMETER},
      {"stop without loop", temp, CF_TEXT, XTYP_ADVSTOP, 1000, DMLERR_NOTPROCESSED},
  };
  // Each case has one bad parameter: a null item, a zero format, an asynchronous timeout, a type
  // only servers receive, or a stop for a loop never started. Each must return null and leave a
  // nonempty error text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DdeClientTransaction(nullptr, 0, conv, c.item, c.format, c.type, c.timeout,
                                   nullptr),
              HDDEDATA{});
    EXPECT_EQ(DdeGetLastError(client.instance), c.error);
    EXPECT_FALSE(DdeGetLastErrorText(client.instance).empty());
  }
  EXPECT_EQ(server.seen.size(), asked);  // none of them reached the server

  // One byte over the limit is refused before anything is sent.
  std::string big(kDdeMaxDataBytes + 1, 'x');
  EXPECT_EQ(DdeClientTransaction(reinterpret_cast<const uint8_t*>(big.data()),
                                 static_cast<uint32_t>(big.size()), conv, temp, CF_TEXT,
                                 XTYP_POKE, 1000, nullptr),
            HDDEDATA{});
  EXPECT_EQ(DdeGetLastError(client.instance), DMLERR_INVALIDPARAMETER);

  // The server's side of a conversation, and one that has ended.
  const HCONV serverSide = server.seen[asked - 1].conv;
  // The server's handle is not a conversation the client can transact on.
  EXPECT_EQ(DdeClientTransaction(nullptr, 0, serverSide, temp, CF_TEXT, XTYP_REQUEST, 1000,
                                 nullptr),
            HDDEDATA{});
  ASSERT_TRUE(DdeDisconnect(conv));
  // A second disconnect of the same handle fails.
  EXPECT_FALSE(DdeDisconnect(conv));
  EXPECT_EQ(client.Request(conv, "Temp"), "<none>");
}

TEST(DdeTest, PostAdviseDeliversTheValueUntilTheLoopStops) {
  FakeServer server;
  Client client;
  const HCONV conv = client.Connect("Tavrix", "PLC1");
  ASSERT_NE(conv, HCONV{});
  // The server makes its own handles for post-advise; atoms are shared, so these match the
  // client's topic and item.
  const HSZ topic = DdeCreateStringHandle(server.instance, "PLC1", CP_WINANSI);
  const HSZ temp = DdeCreateStringHandle(server.instance, "Temp", CP_WINANSI);

  // Starting a loop on an unknown item is refused by the server callback.
  EXPECT_EQ(client.Do(conv, "NoSuchItem", XTYP_ADVSTART), HDDEDATA{});
  EXPECT_NE(client.Do(conv, "Temp", XTYP_ADVSTART), HDDEDATA{});
  EXPECT_NE(client.Do(conv, "TEMP", XTYP_ADVSTART), HDDEDATA{});  // the same loop again
  // The second start did not reach the server, whose count stays at 1 for the one loop.
  EXPECT_EQ(server.advises["Temp"], 1);

  server.topics["PLC1"]["Temp"] = "22.0";
  // Post-advise makes the library fetch the new value with XTYP_ADVREQ and deliver it to the loop
  // as XTYP_ADVDATA.
  ASSERT_TRUE(DdePostAdvise(server.instance, topic, temp));
  EXPECT_EQ(client.AdviseData(), (std::vector<std::string>{"PLC1!Temp=22.0"}));
  // The delivery names the client's own conversation handle.
  EXPECT_EQ(client.seen.back().conv, conv);

  // Another item of the topic has no loop: nothing to deliver.
  ASSERT_TRUE(DdePostAdvise(server.instance, topic,
                            DdeCreateStringHandle(server.instance, "Setpoint", CP_WINANSI)));
  EXPECT_EQ(client.AdviseData().size(), 1u);

  // One stop ends the loop even though it was started twice.
  EXPECT_NE(client.Do(conv, "Temp", XTYP_ADVSTOP), HDDEDATA{});
  EXPECT_EQ(server.advises["Temp"], 0);
  server.topics["PLC1"]["Temp"] = "23.0";
  ASSERT_TRUE(DdePostAdvise(server.instance, topic, temp));
  EXPECT_EQ(client.AdviseData().size(), 1u);
  // Only the first post-advise asked the server for a value: the Setpoint post found no loop, and
  // the last one came after the stop.
  EXPECT_EQ(server.Count(XTYP_ADVREQ), 1);
}

TEST(DdeTest, NoDataLoopsAreToldOfChangesWithoutAValue) {
  FakeServer server;
  Client client;
  const HCONV conv = client.Connect("Tavrix", "PLC1");
  // XTYPF_NODATA is or-ed into the start type to ask for notice without the value.
  ASSERT_NE(client.Do(conv, "Temp", XTYP_ADVSTART | XTYPF_NODATA), HDDEDATA{});
  // Null topic and item handles post to loops whatever their topic and item.
  ASSERT_TRUE(DdePostAdvise(server.instance, HSZ{}, HSZ{}));
  // The client gets XTYP_ADVDATA with no data, hence nothing after '=', and the server is never
  // asked XTYP_ADVREQ.
  EXPECT_EQ(client.AdviseData(), (std::vector<std::string>{"PLC1!Temp="}));
  EXPECT_EQ(server.Count(XTYP_ADVREQ), 0);
}

// A conversation that ends without advise stop ends its loops: the server is
// told of the disconnect only, and post-advise no longer reaches that client,
// while another client's loop on the same item goes on.
TEST(DdeTest, EndingAConversationEndsItsAdviseLoops) {
  // Runs once ending the conversation with DdeDisconnect and once by destroying the leaving
  // client, which uninitializes its instance.
  for (const bool byUninitialize : {false, true}) {
    SCOPED_TRACE(byUninitialize ? "DdeUninitialize" : "DdeDisconnect");
    FakeServer server;
    Client staying;
    auto leaving = std::make_unique<Client>();
    const HCONV stayingConv = staying.Connect("Tavrix", "PLC1");
    const HCONV leavingConv = leaving->Connect("Tavrix", "PLC1");
    ASSERT_NE(staying.Do(stayingConv, "Temp", XTYP_ADVSTART), HDDEDATA{});
    ASSERT_NE(leaving->Do(leavingConv, "Temp", XTYP_ADVSTART), HDDEDATA{});
    // The latest server log entry is the leaving client's XTYP_ADVSTART, which carries the server
    // side of that conversation.
    const HCONV leavingServerSide = server.seen.back().conv;

    if (byUninitialize) {
      leaving.reset();
    } else {
      ASSERT_TRUE(DdeDisconnect(leavingConv));
    }
    EXPECT_EQ(server.Count(XTYP_ADVSTOP), 0);
    ASSERT_EQ(server.Count(XTYP_DISCONNECT), 1);
    EXPECT_EQ(server.seen.back().conv, leavingServerSide);

    ASSERT_TRUE(DdePostAdvise(server.instance, HSZ{}, HSZ{}));
    // Exactly one fetch, for the staying client's loop; the ended loop is neither fetched nor
    // delivered.
    EXPECT_EQ(server.Count(XTYP_ADVREQ), 1);
    EXPECT_EQ(staying.AdviseData().size(), 1u);
    // In the uninitialize run leaving is null, so its log can only be checked in the disconnect
    // run.
    if (leaving) {
      EXPECT_TRUE(leaving->AdviseData().empty());
    }
  }
}

// Callbacks run without the library's lock, so they may call it again: a
// client that disconnects on its first advise data gets no second one.
TEST(DdeTest, ACallbackMayEndItsConversation) {
  FakeServer server;
  uint32_t client = 0;
  int advised = 0;
  // Set after DdeConnect returns; the callback reads it through the reference capture, so it holds
  // the handle by the time advise data arrives.
  HCONV conv{};
  ASSERT_EQ(DdeInitialize(
                &client,
                [&](uint32_t type, uint32_t, HCONV, HSZ, HSZ, HDDEDATA, uintptr_t, uintptr_t) {
                  // Only the first delivery disconnects; a second delivery would raise advised to
                  // 2.
                  if (type == XTYP_ADVDATA && ++advised == 1) {
                    EXPECT_TRUE(DdeDisconnect(conv));
                  }
                  return DdeAnswer(DDE_FACK);
                },
                APPCMD_CLIENTONLY),
            DMLERR_NO_ERROR);
  conv = DdeConnect(client, DdeCreateStringHandle(client, "Tavrix", CP_WINANSI),
                    DdeCreateStringHandle(client, "PLC1", CP_WINANSI));
  ASSERT_NE(conv, HCONV{});
  // Two loops on one conversation, so one post-advise would deliver twice if the disconnect did
  // not cut the second off.
  for (const char* item : {"Temp", "Setpoint"}) {
    ASSERT_NE(DdeClientTransaction(nullptr, 0, conv, DdeCreateStringHandle(client, item, 0),
                                   CF_TEXT, XTYP_ADVSTART, 1000, nullptr),
              HDDEDATA{});
  }
  ASSERT_TRUE(DdePostAdvise(server.instance, HSZ{}, HSZ{}));
  EXPECT_EQ(advised, 1);
  // The disconnect made inside the callback reached the server as one XTYP_DISCONNECT.
  EXPECT_EQ(server.Count(XTYP_DISCONNECT), 1);
  EXPECT_TRUE(DdeUninitialize(client));
}

TEST(DdeTest, TheServerEndingTellsItsClients) {
  auto server = std::make_unique<FakeServer>();
  Client client;
  // PLC2 is the second topic in the table, so it connects as well as PLC1.
  const HCONV conv = client.Connect("Tavrix", "PLC2");
  ASSERT_NE(conv, HCONV{});
  // Destroying the server uninitializes it, which sends the client XTYP_DISCONNECT for its
  // conversation.
  server.reset();
  ASSERT_FALSE(client.seen.empty());
  EXPECT_EQ(client.seen.back().type, XTYP_DISCONNECT);
  EXPECT_EQ(client.seen.back().conv, conv);
  // Afterwards the client's handle no longer works.
  EXPECT_EQ(client.Request(conv, "Level"), "<none>");
}

TEST(DdeTest, StringHandlesRoundTripInWindows1252) {
  Client a;
  Client b;
  struct Case {
    const char* text;
    const char* readBack;
  };
  const Case cases[] = {
      {"Temp\xC3\xA9rature", "Temp\xC3\xA9rature"},  // é
      {"Preis \xE2\x82\xAC", "Preis \xE2\x82\xAC"},  // €
      {"\xE6\xB8\xA9\xE5\xBA\xA6", "??"},           // not in the page
  };
  // Each case is created through a and read through both a and b; text the Windows-1252 page
  // cannot hold reads back as question marks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HSZ hsz = a.Hsz(c.text);
    ASSERT_NE(hsz, HSZ{});
    EXPECT_EQ(Text(a.instance, hsz), c.readBack);
    EXPECT_EQ(Text(b.instance, hsz), c.readBack);  // atoms are shared by instances
  }

  // The same text without regard to case is the same handle; the first
  // spelling stays.
  const HSZ lower = a.Hsz("caf\xC3\xA9");
  EXPECT_EQ(b.Hsz("CAF\xC3\x89"), lower);
  EXPECT_EQ(Text(b.instance, lower), "caf\xC3\xA9");
  EXPECT_EQ(DdeCmpStringHandles(lower, b.Hsz("Caf\xC3\xA9")), 0);
  // Comparison ignores case and orders alphabetically: apple before BANANA gives -1, the reverse
  // gives 1, and equal text gives 0.
  EXPECT_EQ(DdeCmpStringHandles(a.Hsz("apple"), a.Hsz("BANANA")), -1);
  EXPECT_EQ(DdeCmpStringHandles(a.Hsz("BANANA"), a.Hsz("apple")), 1);
  // A null handle orders before any text.
  EXPECT_EQ(DdeCmpStringHandles(HSZ{}, lower), -1);

  // Empty text gives a null handle without counting as an error.
  EXPECT_EQ(a.Hsz(""), HSZ{});
  EXPECT_EQ(DdeGetLastError(a.instance), DMLERR_NO_ERROR);
  // 255 bytes is the longest text accepted; the 256-byte case below is refused.
  EXPECT_NE(a.Hsz(std::string(255, 'n')), HSZ{});
  struct Bad {
    std::string text;
    uint32_t codePage;
  };
  // Refused inputs: one byte too long, an embedded NUL (built with length 3 so the NUL stays), and
  // code page 65001.
  const Bad bad[] = {{std::string(256, 'n'), CP_WINANSI},
                     {std::string("a\0b", 3), CP_WINANSI},
                     {"ok", 65001}};
  for (const Bad& c : bad) {
    EXPECT_EQ(DdeCreateStringHandle(a.instance, c.text, c.codePage), HSZ{});
    EXPECT_EQ(DdeGetLastError(a.instance), DMLERR_INVALIDPARAMETER);
  }
}

TEST(DdeTest, QueryStringKeepsToTheBufferAndWholeCharacters) {
  Client client;
  const HSZ hsz = client.Hsz("ab\xC3\xA9\xE2\x82\xAC");  // "abé€": 7 bytes in UTF-8
  struct Case {
    uint32_t max;
    const char* text;
  };
  // With max bytes of buffer, at most max - 1 text bytes fit beside the NUL and a character is
  // never split. Max 7 leaves 6, too few for the trailing 3-byte character, so 4 remain. Max 4
  // leaves 3, which would split the 2-byte one, so only "ab". Max 1 holds just the NUL.
  const Case cases[] = {{100, "ab\xC3\xA9\xE2\x82\xAC"}, {8, "ab\xC3\xA9\xE2\x82\xAC"},
                        {7, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"}, {4, "ab"}, {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    char buffer[128];
    // The 'Z' fill shows where writing stopped.
    std::memset(buffer, 'Z', sizeof buffer);
    const uint32_t n = DdeQueryString(client.instance, hsz, buffer, c.max, CP_WINANSI);
    EXPECT_EQ(std::string(buffer), c.text);
    // The return value counts text bytes without the NUL.
    EXPECT_EQ(n, std::string(c.text).size());
    EXPECT_EQ(buffer[c.max], 'Z');  // nothing written past max
  }
  // A null buffer asks for the full length, 7; a null handle gives 0.
  EXPECT_EQ(DdeQueryString(client.instance, hsz, nullptr, 0, CP_WINANSI), 7u);
  EXPECT_EQ(DdeQueryString(client.instance, HSZ{}, nullptr, 0, CP_WINANSI), 0u);
}

TEST(DdeTest, StringHandlesAreCountedPerInstance) {
  Client a;
  auto b = std::make_unique<Client>();
  const HSZ hsz = a.Hsz("Counted");
  ASSERT_EQ(a.Hsz("counted"), hsz);
  // b takes its own reference to the atom a made; references are counted per instance.
  ASSERT_TRUE(DdeKeepStringHandle(b->instance, hsz));
  // a holds two references, from its two Hsz calls, so two frees succeed and the third fails.
  EXPECT_TRUE(DdeFreeStringHandle(a.instance, hsz));
  EXPECT_TRUE(DdeFreeStringHandle(a.instance, hsz));
  EXPECT_FALSE(DdeFreeStringHandle(a.instance, hsz));  // a holds no more
  EXPECT_EQ(DdeGetLastError(a.instance), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(Text(a.instance, hsz), "Counted");  // b still holds it

  b.reset();  // the last reference goes with b's instance
  // With no reference left the handle is gone: queries return 0 and report an invalid parameter.
  EXPECT_EQ(DdeQueryString(a.instance, hsz, nullptr, 0, CP_WINANSI), 0u);
  EXPECT_EQ(DdeGetLastError(a.instance), DMLERR_INVALIDPARAMETER);
  EXPECT_NE(a.Hsz("Counted"), hsz);  // handles are not reused
}

TEST(DdeTest, DataHandlesHoldAtMost64KiB) {
  Client client;
  std::vector<uint8_t> bytes(kDdeMaxDataBytes + 1, 0x5A);
  // Distinct first bytes show where a copy began.
  bytes[0] = 1;
  bytes[1] = 2;
  EXPECT_EQ(DdeCreateDataHandle(client.instance, bytes.data(), kDdeMaxDataBytes + 1, 0, HSZ{},
                                CF_TEXT, 0),
            HDDEDATA{});
  EXPECT_EQ(DdeGetLastError(client.instance), DMLERR_INVALIDPARAMETER);
  // The error text carries the refused size, kDdeMaxDataBytes + 1.
  EXPECT_NE(DdeGetLastErrorText(client.instance).find("65537"), std::string::npos);

  // Offset 1 skips bytes[0], so the handle holds bytes[1] onward, exactly kDdeMaxDataBytes bytes.
  const HDDEDATA full = DdeCreateDataHandle(client.instance, bytes.data(), kDdeMaxDataBytes, 1,
                                            HSZ{}, CF_TEXT, 0);
  ASSERT_NE(full, HDDEDATA{});
  EXPECT_EQ(DdeGetData(full, nullptr, 0, 0), kDdeMaxDataBytes);
  uint8_t two[2] = {};
  EXPECT_EQ(DdeGetData(full, two, 2, 0), 2u);
  EXPECT_EQ(two[0], 2);  // copied from the offset
  // Reading at the last byte's offset yields 1 byte though 2 were asked; reading at the end yields
  // none.
  EXPECT_EQ(DdeGetData(full, two, 2, kDdeMaxDataBytes - 1), 1u);
  EXPECT_EQ(DdeGetData(full, two, 2, kDdeMaxDataBytes), 0u);

  uint32_t size = 0;
  // DdeAccessData gives the bytes in place with their size; DdeUnaccessData then ends that access.
  const uint8_t* in = DdeAccessData(full, &size);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(size, kDdeMaxDataBytes);
  EXPECT_EQ(in[0], 2);
  EXPECT_TRUE(DdeUnaccessData(full));

  EXPECT_TRUE(DdeFreeDataHandle(full));
  // A freed handle refuses a second free, reads and access.
  EXPECT_FALSE(DdeFreeDataHandle(full));
  EXPECT_EQ(DdeGetData(full, nullptr, 0, 0), 0u);
  EXPECT_EQ(DdeAccessData(full, &size), nullptr);
}

TEST(DdeTest, UninitializeFreesWhatTheInstanceOwned) {
  auto client = std::make_unique<Client>();
  const uint32_t instance = client->instance;
  // A null source with a size gives a 10-byte handle; even HDATA_APPOWNED does not keep it past
  // its instance.
  const HDDEDATA data = DdeCreateDataHandle(instance, nullptr, 10, 0, HSZ{}, CF_TEXT,
                                            HDATA_APPOWNED);
  ASSERT_EQ(DdeGetData(data, nullptr, 0, 0), 10u);
  client->Hsz("OnlyMine");
  client.reset();
  EXPECT_EQ(DdeGetData(data, nullptr, 0, 0), 0u);
  // The instance is gone: a second uninitialize fails and new handles are refused. DdeInitialize
  // refuses its number too, unlike a live instance, whose flags that call changes.
  EXPECT_FALSE(DdeUninitialize(instance));
  EXPECT_EQ(DdeCreateStringHandle(instance, "x", CP_WINANSI), HSZ{});
  uint32_t again = instance;
  EXPECT_EQ(DdeInitialize(&again, [](auto...) { return HDDEDATA{}; }, 0),
            DMLERR_INVALIDPARAMETER);
}

// DdePostAdvise comes from the main thread while clients transact on others.
TEST(DdeTest, PostAdviseRunsBesideTransactionsOfOtherThreads) {
  FakeServer server;
  server.topics["PLC1"]["Temp"] = "1";
  std::atomic<int> delivered{0};
  uint32_t clientInstance = 0;
  ASSERT_EQ(DdeInitialize(
                &clientInstance,
                [&](uint32_t type, uint32_t, HCONV, HSZ, HSZ, HDDEDATA, uintptr_t, uintptr_t) {
                  // Counts deliveries only; every other callback type is acknowledged and ignored.
                  if (type == XTYP_ADVDATA) ++delivered;
                  return DdeAnswer(DDE_FACK);
                },
                APPCMD_CLIENTONLY),
            DMLERR_NO_ERROR);
  const HSZ service = DdeCreateStringHandle(clientInstance, "Tavrix", CP_WINANSI);
  const HSZ topic = DdeCreateStringHandle(clientInstance, "PLC1", CP_WINANSI);
  const HSZ item = DdeCreateStringHandle(clientInstance, "Temp", CP_WINANSI);
  const HCONV conv = DdeConnect(clientInstance, service, topic);
  ASSERT_NE(conv, HCONV{});
  ASSERT_NE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTART, 1000, nullptr),
            HDDEDATA{});
  // The fake server's tables are not thread-safe, so the other thread only
  // creates and frees handles and connects and disconnects through a second
  // service that nobody serves.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      // Seven names are cycled, so handles for the same text are created and freed again and
      // again.
      const HSZ hsz = DdeCreateStringHandle(clientInstance, "Other" + std::to_string(i % 7),
                                            CP_WINANSI);
      EXPECT_EQ(DdeConnect(clientInstance, hsz, topic), HCONV{});
      const HDDEDATA data = DdeCreateDataHandle(clientInstance, nullptr, 16, 0, hsz, CF_TEXT, 0);
      EXPECT_TRUE(DdeFreeDataHandle(data));
      EXPECT_TRUE(DdeFreeStringHandle(clientInstance, hsz));
    }
  });
  // There is one loop, so each of the 200 posts delivers once, giving the 200 checked after the
  // join.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(DdePostAdvise(server.instance, HSZ{}, HSZ{}));
  other.join();
  EXPECT_EQ(delivered.load(), 200);
  EXPECT_TRUE(DdeUninitialize(clientInstance));
}

}  // namespace
}  // namespace tavrix
