/*
 * Checks how ReadSystemSettings turns the values under the Tavrix key of a parsed settings file
 * into SystemSettings and configures a CLogger. Settings builds and parses the file text, and
 * ReadFrom reads it into a Read that holds the result code next to the settings. The cases cover
 * which of two priority values wins, defaults for absent or wrongly typed values, the remote
 * listener's values, failures that stop the reading early, and the logger's UDP destination.
 * S_FALSE means a setting outside the listener's fell back to its default; S_OK means they were
 * all present.
 */
#include "host/system_settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

// A settings file whose Tavrix key holds DataPath and the given value lines.
SettingsFile Settings(const std::string& lines, bool withDataPath = true) {
  // Every value line appended below lands under this one key, the only section the text has.
  std::string text = "[HKEY_CLASSES_ROOT\\SoftWare\\Tavrix]\n";
  // Without DataPath, ReadSystemSettings returns E_INVALIDARG before reading anything else, so
  // only the failure cases pass false.
  if (withDataPath) text += "\"DataPath\"=\"/srv/tavrix/project.xml\"\n";
  text += lines;
  SettingsFile f;
  std::string error;
  // A parse failure is reported as a non-fatal expectation carrying the parser's message, and the
  // partly filled file is still returned.
  EXPECT_EQ(SettingsFile::Parse(text, "t.reg", &f, &error), S_OK) << error;
  return f;
}

// Holding the code and the settings together lets one call check either of them.
struct Read {
  HRESULT hr;
  SystemSettings s;
};

Read ReadFrom(const SettingsFile& f, CLogger* logger = nullptr) {
  Read r;
  // r.s starts default constructed, so any field the reader does not set shows its default; most
  // cases pass no logger because they check only the settings.
  r.hr = ReadSystemSettings(&f, "20261209233013", &r.s, logger);
  return r;
}

// A dword ProcessPriorityEx wins over ProcessPriority, and the two number the classes differently:
// 3 is above normal in Ex but realtime in the legacy value, and 1 is below normal against normal.
// With neither value, or with a number out of range (Ex 6, legacy 4), priority stays kHigh.
TEST(SystemSettingsTest, PriorityFromEitherValue) {
  struct Case {
    const char* lines;
    PriorityClass expected;
  } cases[] = {
      {"", PriorityClass::kHigh},
      {"\"ProcessPriorityEx\"=dword:00000003\n\"ProcessPriority\"=dword:00000000\n",
       PriorityClass::kAboveNormal},
      {"\"ProcessPriority\"=dword:00000000\n", PriorityClass::kIdle},
      {"\"ProcessPriority\"=dword:00000001\n", PriorityClass::kNormal},
      {"\"ProcessPriority\"=dword:00000003\n", PriorityClass::kRealtime},
      {"\"ProcessPriorityEx\"=dword:00000001\n", PriorityClass::kBelowNormal},
      // Out of range selects no class: the default stays.
      {"\"ProcessPriorityEx\"=dword:00000006\n", PriorityClass::kHigh},
      {"\"ProcessPriority\"=dword:00000004\n", PriorityClass::kHigh},
      // Ex of another type counts as absent, so the legacy value is read.
      {"\"ProcessPriorityEx\"=\"3\"\n\"ProcessPriority\"=dword:00000001\n", PriorityClass::kNormal},
  };
  for (const Case& c : cases) {
    // Labels any failure with the value lines of the case.
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(ReadFrom(Settings(c.lines)).s.priority, c.expected);
  }
}

// Dword values are hexadecimal, so 00000407 reads as 1031 and 000000c8 as 200.
TEST(SystemSettingsTest, DefaultsAndTypes) {
  Read all = ReadFrom(Settings(
      "\"ProcessPriorityEx\"=dword:00000002\n\"LCID\"=dword:00000407\n\"LogType\"=dword:00000006\n"
      "\"LogLevel\"=dword:00000002\n\"UDPLogParam\"=\"10.1.2.3:700\"\n\"FileName\"=\"/tmp/x.log\"\n"
      "\"NotRepeatError\"=dword:00000001\n\"KivCapture\"=dword:00000000\n"
      "\"DDEEnabled\"=dword:00000001\n\"KivServerEnabled\"=dword:00000005\n"
      "\"CoAPServerEnabled\"=dword:00000001\n\"SamplingTimeOverLogType\"=dword:00000002\n"
      "\"SamplingTimeOverLogDir\"=\"/var/log/tavrix/\"\n\"SamplingTimeOverTime\"=dword:000000c8\n"));
  EXPECT_EQ(all.hr, S_OK);
  EXPECT_EQ(all.s.dataPath, "/srv/tavrix/project.xml");
  EXPECT_EQ(all.s.lcid, 1031u);
  EXPECT_EQ(all.s.logType, 6u);
  EXPECT_EQ(all.s.logLevel, 2u);
  EXPECT_EQ(all.s.udpLogParam, "10.1.2.3:700");
  EXPECT_TRUE(all.s.notRepeatError);
  EXPECT_FALSE(all.s.kivCapture);
  // KivServerEnabled of 5 still reads as true, so any nonzero dword turns a flag on.
  EXPECT_TRUE(all.s.ddeEnabled && all.s.kivServerEnabled && all.s.coapServerEnabled);
  EXPECT_EQ(all.s.samplingTimeOverLogDir, "/var/log/tavrix/");
  EXPECT_EQ(all.s.samplingTimeOverTime, 200u);

  // Absent values, and values of another type, take the defaults; the result says so.
  Read none = ReadFrom(Settings("\"LogType\"=\"4\"\n\"SamplingTimeOverLogDir\"=\"/var/log\"\n"));
  // LogType given as a string counts as absent, and the absent values give S_FALSE rather than a
  // failure.
  EXPECT_EQ(none.hr, S_FALSE);
  EXPECT_EQ(none.s.lcid, LOCALE_USER_DEFAULT);
  EXPECT_EQ(none.s.logType, kLogToEventLog);
  EXPECT_EQ(none.s.logLevel, 1u);
  EXPECT_EQ(none.s.udpLogParam, "127.0.0.1:5196");
  // A missing trailing slash is added to the directory, so /var/log becomes /var/log/.
  EXPECT_EQ(none.s.samplingTimeOverLogDir, "/var/log/");
  EXPECT_EQ(none.s.samplingTimeOverTime, 100u);
  EXPECT_FALSE(none.s.ddeEnabled);
}

TEST(SystemSettingsTest, RemoteListenerSettings) {
  // With no value lines, every listener field takes its default.
  const SystemSettings defaults = ReadFrom(Settings("")).s;
  EXPECT_EQ(defaults.rpcSocket, "/run/tavrix/tavrix.sock");
  EXPECT_EQ(defaults.rpcListen, "");
  EXPECT_EQ(defaults.rpcToken, "");
  EXPECT_EQ(defaults.rpcMaxConnections, 64u);
  EXPECT_EQ(defaults.rpcIdleTimeout, 300u);
  EXPECT_FALSE(defaults.rpcAllowSql);
  EXPECT_EQ(defaults.rpcEventQueue, 10000u);
  EXPECT_EQ(defaults.rpcWebRoot, "");

  // Every other setting present: the absence of the listener's makes no S_FALSE.
  const std::string others =
      "\"LogType\"=dword:00000000\n\"LogLevel\"=dword:00000001\n\"UDPLogParam\"=\"\"\n"
      "\"FileName\"=\"\"\n\"NotRepeatError\"=dword:00000000\n\"KivCapture\"=dword:00000000\n"
      "\"DDEEnabled\"=dword:00000000\n\"KivServerEnabled\"=dword:00000000\n"
      "\"CoAPServerEnabled\"=dword:00000000\n\"SamplingTimeOverLogType\"=dword:00000000\n"
      "\"SamplingTimeOverLogDir\"=\"\"\n\"SamplingTimeOverTime\"=dword:00000064\n"
      "\"ProcessPriorityEx\"=dword:00000002\n\"LCID\"=dword:00000400\n";
  EXPECT_EQ(ReadFrom(Settings(others)).hr, S_OK);

  Read all = ReadFrom(Settings(
      others +
      "\"RpcSocket\"=\"/tmp/t/x.sock\"\n\"RpcListen\"=\"127.0.0.1:8470\"\n"
      "\"RpcToken\"=\"s3cret\"\n\"RpcMaxConnections\"=dword:00000002\n"
      "\"RpcIdleTimeout\"=dword:00000000\n\"RpcAllowSql\"=dword:00000001\n"
      "\"RpcEventQueue\"=dword:00000010\n\"RpcWebRoot\"=\"/srv/www\"\n"));
  EXPECT_EQ(all.hr, S_OK);
  EXPECT_EQ(all.s.rpcSocket, "/tmp/t/x.sock");
  EXPECT_EQ(all.s.rpcListen, "127.0.0.1:8470");
  EXPECT_EQ(all.s.rpcToken, "s3cret");
  EXPECT_EQ(all.s.rpcMaxConnections, 2u);
  // An idle timeout of 0 is kept, while zero connection or queue limits fall back to their
  // defaults.
  EXPECT_EQ(all.s.rpcIdleTimeout, 0u);
  EXPECT_TRUE(all.s.rpcAllowSql);
  // 00000010 is hexadecimal, so the queue limit reads as 16.
  EXPECT_EQ(all.s.rpcEventQueue, 16u);
  EXPECT_EQ(all.s.rpcWebRoot, "/srv/www");

  // Zero limits, an empty socket path and values of another type keep the defaults.
  const SystemSettings odd = ReadFrom(Settings(
      "\"RpcSocket\"=\"\"\n\"RpcMaxConnections\"=dword:00000000\n\"RpcEventQueue\"=dword:00000000\n"
      "\"RpcIdleTimeout\"=\"30\"\n\"RpcAllowSql\"=\"1\"\n\"RpcListen\"=dword:00000001\n")).s;
  EXPECT_EQ(odd.rpcSocket, "/run/tavrix/tavrix.sock");
  EXPECT_EQ(odd.rpcMaxConnections, 64u);
  EXPECT_EQ(odd.rpcEventQueue, 10000u);
  EXPECT_EQ(odd.rpcIdleTimeout, 300u);
  EXPECT_FALSE(odd.rpcAllowSql);
  // RpcListen given as a dword counts as absent and stays empty.
  EXPECT_EQ(odd.rpcListen, "");
}

// A null file and a file without the Tavrix key both give E_FAIL; a DataPath that is absent, empty
// or not a string gives E_INVALIDARG.
TEST(SystemSettingsTest, FailuresStopTheReading) {
  SettingsFile noKey;
  SystemSettings s;
  EXPECT_EQ(ReadSystemSettings(nullptr, "", &s, nullptr), E_FAIL);
  EXPECT_EQ(ReadSystemSettings(&noKey, "", &s, nullptr), E_FAIL);

  for (const char* dataPath : {"", "\"DataPath\"=\"\"\n", "\"DataPath\"=dword:00000001\n"}) {
    CLogger logger;
    // withDataPath is false, so the case's own line is the only DataPath the file holds.
    Read r = ReadFrom(Settings(std::string(dataPath) + "\"LogType\"=dword:00000000\n", false),
                      &logger);
    EXPECT_EQ(r.hr, E_INVALIDARG) << dataPath;
    EXPECT_EQ(r.s.logType, kLogToEventLog);  // nothing after DataPath was read
    EXPECT_EQ(logger.type(), kLogToDebugger);  // the logger keeps its defaults
  }

  CLogger logger;
  // LogType 5 needs a destination in SysLogParam; this one is refused, and the refusal stops the
  // reading before FileName, which leaves fileName empty and the logger unconfigured.
  Read bad = ReadFrom(Settings("\"LogType\"=dword:00000005\n\"SysLogParam\"=\"Conn=TCP:1.2.3.4\"\n"
                               "\"FileName\"=\"/tmp/x.log\"\n"),
                      &logger);
  EXPECT_EQ(bad.hr, E_INVALIDARG);
  EXPECT_EQ(bad.s.fileName, "");
  EXPECT_EQ(logger.type(), kLogToDebugger);
  // A SysLogParam without an address gives its own error code instead of E_INVALIDARG.
  EXPECT_EQ(ReadFrom(Settings("\"LogType\"=dword:00000005\n\"SysLogParam\"=\"CodePage=932\"\n")).hr,
            TVX_E_SYSLOG_NO_ADDRESS);
}

TEST(SystemSettingsTest, ConfiguresTheLoggerAndTheUdpDestination) {
  struct Case {
    const char* line;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"", "127.0.0.1", 5196},
      {"\"UDPLogParam\"=\"\"\n", "127.0.0.1", 5196},
      {"\"UDPLogParam\"=\"10.0.0.9\"\n", "127.0.0.1", 5196},
      {"\"UDPLogParam\"=\"10.0.0.9:70000\"\n", "127.0.0.1", 5196},
      {"\"UDPLogParam\"=\"10.0.0.9:5000\"\n", "10.0.0.9", 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CLogger logger;
    Read r = ReadFrom(Settings(std::string(c.line) + "\"LogType\"=dword:00000006\n"
                                                     "\"LogLevel\"=dword:00000002\n"),
                      &logger);
    EXPECT_TRUE(r.hr.succeeded());
    EXPECT_EQ(logger.type(), kLogToMemory);
    EXPECT_EQ(logger.level(), 2u);
    // inet_pton writes the address in network byte order, the form that address() is compared in.
    in_addr expected{};
    ASSERT_EQ(inet_pton(AF_INET, c.address, &expected), 1);
    EXPECT_EQ(logger.moduleUdpClient().address(), expected.s_addr);
    EXPECT_EQ(logger.moduleUdpClient().port(), c.port);
  }
  // SetLogLevel takes no logger, so the level 2 set by these cases reaches past them; 1 puts back
  // the default level seen in DefaultsAndTypes.
  SetLogLevel(1);
}

}  // namespace
}  // namespace tavrix
