// The event-stream reader: whole events from pieces cut anywhere.
#include "remote/client/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrix::remote {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// A single parser takes all the pieces, so a line or event split across pieces must be joined from
// the parser's held state; each event is collected as a (name, data) pair.
Events ReadAll(const std::vector<std::string>& pieces) {
  SseParser parser;
  Events got;
  for (const std::string& piece : pieces) {
    parser.Feed(piece, [&](const std::string& name, const std::string& data) {
      got.emplace_back(name, data);
      return true;
    });
  }
  return got;
}

TEST(SseParserTest, EventsOfAStream) {
  struct Case {
    const char* what;
    std::string stream;
    Events events;
  } cases[] = {
      {"named events", "event: OnChangeItem\ndata: {\"a\":1}\n\nevent: dropped\ndata: {\"count\":3}\n\n",
       {{"OnChangeItem", "{\"a\":1}"}, {"dropped", "{\"count\":3}"}}},
      {"no name is message", "data: x\n\n", {{"message", "x"}}},
      {"data lines joined", "event: e\ndata: one\ndata: two\ndata:\n\n", {{"e", "one\ntwo\n"}}},
      {"one space after the colon removed", "data:  two spaces\ndata:none\n\n",
       {{"message", " two spaces\nnone"}}},
      {"comments and unknown fields skipped", ": keep-alive\n\nid: 7\nretry: 10\nfoo\ndata: d\n\n",
       {{"message", "d"}}},
      {"an event without data is not one", "event: lonely\n\ndata: after\n\n", {{"message", "after"}}},
      {"the name does not carry over", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1"}, {"message", "2"}}},
      {"CR LF and CR line ends", "event: a\r\ndata: 1\r\n\r\nevent: b\rdata: 2\r\r", {{"a", "1"}, {"b", "2"}}},
      {"an unfinished event is held back", "event: a\ndata: 1\n\nevent: b\ndata: 2\n", {{"a", "1"}}},
      {"data keeps UTF-8 and colons", "data: {\"t\":\"12:00 \xc2\xb0""C\"}\n\n",
       {{"message", "{\"t\":\"12:00 \xc2\xb0""C\"}"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll({c.stream}), c.events);
    // The same stream cut at every place, and byte by byte.
    for (size_t cut = 1; cut < c.stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(ReadAll({c.stream.substr(0, cut), c.stream.substr(cut)}), c.events);
    }
    std::vector<std::string> bytes;
    // Feeding one byte at a time is the hardest case, because every field, line end and blank line
    // arrives split.
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(ReadAll(bytes), c.events);
  }
}

TEST(SseParserTest, AHandlerThatSaysStopEndsTheReading) {
  SseParser parser;
  int calls = 0;
  // The handler returns true on its first call (calls becomes 1) and false on its second (calls
  // becomes 2).
  auto stopAtSecond = [&](const std::string&, const std::string&) { return ++calls < 2; };
  EXPECT_TRUE(parser.Feed("data: 1\n\n", stopAtSecond));
  // The second Feed holds two events, but after the handler says stop the third event is never
  // delivered, so calls stays at 2 and Feed returns false.
  EXPECT_FALSE(parser.Feed("data: 2\n\ndata: 3\n\n", stopAtSecond));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tavrix::remote
